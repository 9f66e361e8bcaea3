/*
 * Checks TLogToFile: which lines reach the file and how they are decorated, opening and keeping
 * files open, path resolution, size-based rotation into numbered archives, the hooks, locking
 * across threads, the process-wide logger and secret redaction. Most tests point LogFileName at a
 * temporary folder and read the whole file back after each WriteToLogFile call. As called here,
 * WriteToLogFile takes the text, the number of blank lines before it, a file name that replaces
 * LogFileName when not empty, a tag, whether to keep the file open, and the number of blank lines
 * after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/LogToFile.h"
#include "platform/DateTime.h"
#include "platform/Paths.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testutil::ReadText;

TEST(LogToFile, WritesNonBlankLinesWithTheirDecorations)
{
    testutil::TTempDir dir;
    const std::string file = dir.File("Log.Txt");
    // Each case sets options on a fresh logger, writes one text and compares the whole file. Blank
    // lines are dropped, "All" in any case always passes, and other tags pass only if LogTags
    // lists them, compared without regard to case.
    struct Case {
        const char* name;
        std::function<void(core::TLogToFile&)> setUp;
        std::string text;
        const char* tag;
        int before, after;
        std::string expected;
    } cases[] = {
        {"plain", [](core::TLogToFile&) {}, "abc", "All", 0, 0, "abc\n"},
        {"blank middle line", [](core::TLogToFile&) {}, "one\r\n   \r\ntwo", "All", 0, 0, "one\ntwo\n"},
        {"tag not listed", [](core::TLogToFile&) {}, "x", "Debug", 0, 0, ""},
        {"tag all in any case", [](core::TLogToFile&) {}, "x", "all", 0, 0, "x\n"},
        {"tag listed", [](core::TLogToFile& l) { l.LogTags = {"DEBUG"}; }, "x", "debug", 0, 0, "x\n"},
        {"separator only",
         [](core::TLogToFile& l) {
             // With only the separator switched on, it is still written before the text.
             l.IncSeparator = true;
             l.Separator = "  ";
         },
         "abc", "All", 0, 0, "  abc\n"},
        {"all decorations",
         [](core::TLogToFile& l) {
             // Each line is written as prefix, date-time, separator, then text, and every line of
             // a multi-line text is decorated separately.
             l.IncPrefix = l.IncDateTime = l.IncSeparator = true;
             l.Prefix = "[S1]";
             l.Separator = " - ";
             l.DateTimeFormatStr = "yyyy-mm-dd hh:nn";
         },
         "a\nb", "All", 0, 0, "[S1]2013-04-02 14:05 - a\n[S1]2013-04-02 14:05 - b\n"},
        {"empty format is c",
         [](core::TLogToFile& l) {
             // An empty format falls back to the "c" format: the date with the day first, then the
             // time to the second.
             l.IncDateTime = true;
             l.DateTimeFormatStr = "";
         },
         "a", "All", 0, 0, "02/04/2013 14:05:09a\n"},
        {"suffix has no effect",
         [](core::TLogToFile& l) {
             // IncSuffix and Suffix are accepted but never written.
             l.IncSuffix = true;
             l.Suffix = "!";
         },
         "a", "All", 0, 0, "a\n"},
        {"space around", [](core::TLogToFile&) {}, "a", "All", 2, 1, "\n\na\n\n"},
        {"inactive", [](core::TLogToFile& l) { l.LoggingActive = false; }, "a", "All", 1, 1, ""},
    };
    // A fixed clock makes the date-time decorations predictable for every case.
    platform::SetNowForTests([] { return platform::EncodeDateTime(2013, 4, 2, 14, 5, 9, 123); });
    for (const auto& c : cases) {
        fs::remove(file);
        core::TLogToFile logger;
        logger.LogFileName = file;
        c.setUp(logger);
        // The file argument is empty, so LogFileName is used.
        logger.WriteToLogFile(c.text, c.before, "", c.tag, false, c.after);
        EXPECT_EQ(ReadText(file), c.expected) << c.name;
        // A write without the keep-open flag closes its file again.
        EXPECT_EQ(logger.OpenFileCount(), 0u) << c.name;
    }
    platform::ResetNow();
}

TEST(LogToFile, OpensAppendsOrEmptiesFiles)
{
    testutil::TTempDir dir;
    const std::string file = dir.File("Log.Txt");
    std::ofstream(file) << "old\n";
    core::TLogToFile logger;
    // The existing text is kept because the file is opened for appending unless
    // OverwriteExistingFile is set.
    logger.WriteToLogFile("new", 0, file);
    EXPECT_EQ(ReadText(file), "old\nnew\n");

    // Keep-open leaves the file in the logger's list, and the next keep-open write reuses that
    // entry instead of opening a second one.
    logger.WriteToLogFile("kept open", 0, file, "All", true);
    EXPECT_EQ(logger.OpenFileCount(), 1u);
    EXPECT_EQ(logger.CreateLogFile(file), 0);  // found in the list, not opened twice
    logger.WriteToLogFile("again", 0, file, "All", true);
    EXPECT_EQ(logger.OpenFileCount(), 1u);
    // ClearLogFileList closes the listed files, and the file's contents show that both kept-open
    // writes reached it.
    logger.ClearLogFileList();
    EXPECT_EQ(logger.OpenFileCount(), 0u);
    EXPECT_EQ(ReadText(file), "old\nnew\nkept open\nagain\n");

    // With overwrite on, the next open truncates the file before writing.
    logger.OverwriteExistingFile = true;
    logger.WriteToLogFile("fresh", 0, file);
    EXPECT_EQ(ReadText(file), "fresh\n");

    // A file that cannot be opened is an error to the caller and leaves the list as it was.
    EXPECT_THROW(logger.WriteToLogFile("x", 0, dir.File("no/such/folder/Log.Txt")), core::ELogError);
    EXPECT_EQ(logger.CreateLogFile(dir.File("no/such/folder/Log.Txt")), -1);
    EXPECT_EQ(logger.OpenFileCount(), 0u);

    core::TLogToFile cleared;
    cleared.LogFileName = file;
    cleared.ClearonCreate = true;
    // Loaded with ClearonCreate empties the file at LogFileName at once, without any write.
    cleared.Loaded();
    EXPECT_EQ(ReadText(file), "");
}

TEST(LogToFile, FullPathNames)
{
    core::TLogToFile logger;
    const std::string exe = platform::ExecutableFolder();
    // With no argument and no LogFileName, LogFile.Txt in the executable folder is used. A
    // relative argument also resolves there, not beside LogFileName, and absolute names are kept
    // as they are.
    EXPECT_EQ(logger.GetFullPathName(""), exe + "/LogFile.Txt");
    logger.LogFileName = "/var/log/x/Site.Txt";
    EXPECT_EQ(logger.GetFullPathName(""), "/var/log/x/Site.Txt");
    EXPECT_EQ(logger.GetFullPathName("Other.Txt"), exe + "/Other.Txt");
    EXPECT_EQ(logger.GetFullPathName("/tmp/a.log"), "/tmp/a.log");
}

TEST(LogToFile, RotatesIntoNumberedArchives)
{
    testutil::TTempDir dir;
    const std::string file = dir.File("Log.Site.Txt");
    core::TLogToFile logger;
    logger.LogFileName = file;
    logger.MaxSize = 10;
    logger.MaxHistory = 2;
    // Log.Site.Txt rotates to Log1.Txt, Log2.Txt and so on in the same folder.
    const auto archive = [&](int n) { return dir.File("Log" + std::to_string(n) + ".Txt"); };

    logger.WriteToLogFile("123456789");  // 10 bytes: equal is not enough
    EXPECT_TRUE(fs::exists(file));
    // Now 12 bytes, above MaxSize, so the whole file, including this line, becomes archive 1. No
    // live file exists until the next write.
    logger.WriteToLogFile("A");  // past 10 bytes: becomes archive 1
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(ReadText(archive(1)), "123456789\nA\n");
    logger.WriteToLogFile("next file");  // the next write starts a new file
    EXPECT_EQ(ReadText(file), "next file\n");

    // Each of these texts is over 10 bytes, so every write rotates: older archives shift up by one
    // and the newest becomes 1. "second archive" was appended to "next file" before that file
    // moved, which is why both sit in archive 3.
    for (const char* text : {"second archive", "third archive", "fourth archive"}) logger.WriteToLogFile(text);
    EXPECT_EQ(ReadText(archive(1)), "fourth archive\n");
    EXPECT_EQ(ReadText(archive(2)), "third archive\n");
    EXPECT_EQ(ReadText(archive(3)), "next file\nsecond archive\n");  // MaxHistory + 1 is the oldest kept
    EXPECT_FALSE(fs::exists(archive(4)));

    // A file kept open is closed before it moves, so the next write does not go into the archive.
    logger.WriteToLogFile("open and long", 0, "", "All", true);
    // The over-size write rotated the kept-open file, so it was closed and dropped from the list.
    EXPECT_EQ(logger.OpenFileCount(), 0u);
    logger.WriteToLogFile("new");
    EXPECT_EQ(ReadText(file), "new\n");
    EXPECT_EQ(ReadText(archive(1)), "open and long\n");

    // With ArchiveActive off the file grows past MaxSize. Below, MaxHistory 0 stops rotation as
    // well.
    logger.ArchiveActive = false;
    logger.WriteToLogFile("too long to stay");
    EXPECT_EQ(ReadText(file), "new\ntoo long to stay\n");
    logger.ArchiveActive = true;
    logger.MaxHistory = 0;  // nothing moves
    logger.WriteToLogFile("x");
    EXPECT_TRUE(fs::exists(file));
}

TEST(LogToFile, EventsSeeTheRedactedTextAndFullName)
{
    testutil::TTempDir dir;
    core::TLogToFile logger;
    logger.LogFileName = dir.File("Log.Txt");
    std::vector<std::string> calls;
    logger.OnBeforeWriteToLog = [&](const std::string& text, int before, int after, const std::string& name) {
        calls.push_back("before " + text + " " + std::to_string(before) + std::to_string(after) + " " + name);
    };
    logger.OnAfterWriteToLog = [&](const std::string& text, int, int, const std::string&) {
        calls.push_back("after " + text + " " + ReadText(dir.File("Log.Txt")));
    };
    // Redaction happens before either hook sees the text. The before hook also gets the before and
    // after counts and the full file name. The after hook runs once the file holds one blank line,
    // the line itself and two more blank lines.
    logger.WriteToLogFile("login password=hunter2", 1, "", "All", false, 2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "before login password=*** 12 " + dir.File("Log.Txt"));
    EXPECT_EQ(calls[1], "after login password=*** \nlogin password=***\n\n\n");
}

TEST(LogToFile, TwoThreadsRepointingOneLoggerNeverSwapFiles)
{
    testutil::TTempDir dir;
    core::TLogToFile logger;
    constexpr int kWrites = 100;
    std::atomic<int> ready{0};
    const auto site = [&](const std::string& name) {
        // Each thread waits until both are running, so their loops overlap.
        ++ready;
        while (ready < 2) std::this_thread::yield();
        for (int k = 0; k < kWrites; ++k) {
            // The lock is held across re-pointing, sleeping and writing, so the other thread
            // cannot change LogFileName or Prefix in between. Each file must then hold only its
            // own entries, in order.
            auto lock = logger.Lock();
            logger.LogFileName = dir.File(name + ".Txt");
            logger.IncPrefix = true;
            logger.Prefix = name + " ";
            // Give the other thread every chance to re-point the logger in between.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            logger.WriteToLogFile("entry " + std::to_string(k) + " of " + name);
        }
    };
    std::thread a(site, "SiteA");
    std::thread b(site, "SiteB");
    a.join();
    b.join();
    for (const std::string name : {"SiteA", "SiteB"}) {
        std::istringstream lines(ReadText(dir.File(name + ".Txt")));
        int count = 0;
        // count is both the line index and the expected entry number, so lost, swapped or
        // reordered lines all fail.
        for (std::string line; std::getline(lines, line); ++count)
            ASSERT_EQ(line, name + " entry " + std::to_string(count) + " of " + name);
        EXPECT_EQ(count, kWrites) << name;
    }
}

TEST(LogToFile, ProcessLoggerDefaults)
{
    core::TLogToFile& logger = core::ProcessLogger();
    // The shared logger is locked so no other code changes it while its defaults are read.
    auto lock = logger.Lock();
    EXPECT_EQ(&logger, &core::ProcessLogger());
    // LogLogFile.Txt in the executable folder, with MaxSize 5000000 and MaxHistory 5.
    EXPECT_EQ(logger.LogFileName, platform::ExecutableFolder() + "/LogLogFile.Txt");
    EXPECT_EQ(logger.MaxSize, 5000000);
    EXPECT_EQ(logger.MaxHistory, 5);
    EXPECT_TRUE(logger.LoggingActive);
    EXPECT_FALSE(logger.OverwriteExistingFile);
    EXPECT_TRUE(logger.LogTags.empty());
}

TEST(LogToFile, RedactsSecrets)
{
    // The value after a secret-looking key such as password, pwd, DatabasePassword or
    // ClientSecret, joined by = or :, is masked up to the next &, ; or line end, or inside quotes,
    // including an escaped quote. The upper-case PASS command is masked too. Empty values,
    // lower-case prose, words that merely contain "pass", and a key with no separator stay
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"user=anna&password=hunter2&next=1", "user=anna&password=***&next=1"},
        {"Server=db;User=SYSDBA;DatabasePassword=plovertin;Role=x",
         "Server=db;User=SYSDBA;DatabasePassword=***;Role=x"},
        {"PASSWORD: my secret words", "PASSWORD: ***"},
        {"C: PASS s3cret", "C: PASS ***"},
        {"USER anna\r\nPASS s3cret\r\nSTAT", "USER anna\r\nPASS ***\r\nSTAT"},
        {"{\"password\":\"a\\\"b\",\"user\":\"x\"}", "{\"password\":\"***\",\"user\":\"x\"}"},
        {"{\"Password\": \"a b\", \"user\": \"x\"}", "{\"Password\": \"***\", \"user\": \"x\"}"},
        {"smtp_pwd = 'x y' done", "smtp_pwd = '***' done"},
        {"ClientSecret=abc", "ClientSecret=***"},
        {"password=", "password="},
        {"pass the salt", "pass the salt"},  // lower case words are text, not a command
        {"Password changed for user 7", "Password changed for user 7"},
        {"passport=123 compass=north", "passport=123 compass=north"},
        {"a\npwd=1\nb", "a\npwd=***\nb"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(core::RedactSecrets(in), out) << in;
}
