// The store of an account's new messages, with hooks in place of the database: what it commits, and when.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Helpers.h"
#include "mailcollect/MessageStore.h"
#include "platform/DateTime.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

using mailcollect::TMessageStore;
using mailcollect::TStoredRow;

std::string Raw(int n) { return "Subject: m" + std::to_string(n) + "\r\n\r\n" + std::string(100 + n, 'x') + "\r\n"; }

// The hooks' side: what was inserted, committed and rolled back, checking at each commit that every row it commits
// names a file holding the whole message it was handed over with.
struct TDatabaseSide {
    std::string folder;
    std::map<std::string, std::string> sent;  // subject -> message
    int failAtInsert = 0;                     // the insert that throws (1-based), 0: none
    std::string refused;                      // the subject of that insert
    std::mutex mutex;
    std::vector<TStoredRow> uncommitted;
    std::vector<std::string> committed;  // subjects
    int inserts = 0, rollbacks = 0, wholeAtCommit = 0, brokenAtCommit = 0;

    mailcollect::TStoreHooks Hooks()
    {
        mailcollect::TStoreHooks hooks;
        hooks.insert = [this](const TStoredRow& row) {
            std::lock_guard<std::mutex> lock(mutex);
            if (++inserts == failAtInsert) {
                refused = row.subject;
                throw std::runtime_error("insert refused");
            }
            uncommitted.push_back(row);
        };
        hooks.commit = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            for (const TStoredRow& row : uncommitted) {
                const std::string path = folder + "/" + row.key + ".eml";
                const bool whole = std::filesystem::exists(path) && testutil::ReadText(path) == sent[row.subject];
                ++(whole ? wholeAtCommit : brokenAtCommit);
                committed.push_back(row.subject);
            }
            uncommitted.clear();
        };
        hooks.rollback = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++rollbacks;
            uncommitted.clear();
        };
        return hooks;
    }

    void Add(TMessageStore& store, int n)
    {
        const std::string raw = Raw(n), subject = "m" + std::to_string(n);
        {
            std::lock_guard<std::mutex> lock(mutex);
            sent[subject] = raw;
        }
        TStoredRow row;
        row.subject = subject;
        store.Add(raw, row);
    }
};

TEST(MessageStore, EveryRowIsCommittedOnceAndNamesItsWholeFile)
{
    testutil::TTempDir dir;
    TDatabaseSide side;
    side.folder = dir.Path().string();
    std::vector<std::string> steps;
    std::mutex stepsMutex;
    mailcollect::TStoreHooks hooks = side.Hooks();
    hooks.step = [&](const char* step) {
        std::lock_guard<std::mutex> lock(stepsMutex);
        steps.push_back(step);
    };
    {
        TMessageStore store(side.folder, {}, hooks);
        for (int n = 1; n <= 300; ++n) side.Add(store, n);
        store.Finish();
    }
    EXPECT_EQ(side.committed.size(), 300u);
    EXPECT_EQ(std::set<std::string>(side.committed.begin(), side.committed.end()).size(), 300u);
    EXPECT_EQ(side.wholeAtCommit, 300);
    EXPECT_EQ(side.brokenAtCommit, 0);
    EXPECT_EQ(side.rollbacks, 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 300);
    std::map<std::string, int> counts;
    for (const std::string& step : steps) ++counts[step];
    EXPECT_EQ(counts["file"], 300);
    EXPECT_EQ(counts["row"], 300);
    EXPECT_GE(counts["commit"], 1);
    EXPECT_EQ(steps.back(), "commit");
}

// A failure ends the account: a refused insert keeps the rows inserted before it (committed once their files are on
// the disk); a file that cannot be made durable drops every uncommitted row, whose file may not be there. Either way
// no committed row names a file that is not whole, and the store takes no more messages.
TEST(MessageStore, AFailureEndsTheStoreAndNoRowNamesAMissingFile)
{
    for (const bool vanishingFile : {false, true}) {
        testutil::TTempDir dir;
        TDatabaseSide side;
        side.folder = dir.Path().string();
        side.failAtInsert = vanishingFile ? 0 : 3;
        mailcollect::TStoreHooks hooks = side.Hooks();
        std::mutex removing;
        hooks.step = [&](const char* step) {
            // The third message's file is removed before the store can take it: a writer names each file (this
            // step) before it hands the file's row to the store, so the step of the writer that wrote it, if no
            // step before, finds it whole. Counting steps would not do: the third step of all may come after that
            // file was flushed and its row committed.
            if (!vanishingFile || std::string(step) != "file") return;
            std::lock_guard<std::mutex> lock(removing);
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
                if (testutil::ReadText(entry.path().string()) == Raw(3)) std::filesystem::remove(entry.path());
        };
        TMessageStore store(side.folder, {}, hooks);
        for (int n = 1; n <= 3; ++n) side.Add(store, n);
        EXPECT_THROW(store.Finish(), std::runtime_error) << vanishingFile;
        EXPECT_EQ(side.brokenAtCommit, 0) << vanishingFile;
        const std::string lost = vanishingFile ? "m3" : side.refused;
        EXPECT_EQ(std::count(side.committed.begin(), side.committed.end(), lost), 0) << vanishingFile;
        if (vanishingFile)
            EXPECT_GE(side.rollbacks, 1);
        else
            EXPECT_EQ(side.committed.size(), 2u);
        EXPECT_THROW(side.Add(store, 4), std::runtime_error) << vanishingFile;
    }
}

// A message file is made new: a file that holds the name of the next key already (written by another process of the
// store) is left as it is, and the message goes under the key after it.
TEST(MessageStore, AFileOfTheSameNameIsNeverOverwritten)
{
    testutil::TTempDir dir;
    const platform::TDateTime now = platform::EncodeDateTime(2026, 3, 4, 5, 6, 7, 8);
    platform::SetNowForTests([now] { return now; });
    core::SetUnique_idSlotForTests(7);
    const std::string taken = core::FormatUnique_id(now, 70);
    testutil::WriteText(dir.File(taken + ".eml"), "another message");
    TDatabaseSide side;
    side.folder = dir.Path().string();
    {
        TMessageStore store(side.folder, {}, side.Hooks());
        side.Add(store, 1);
        store.Finish();
    }
    core::SetUnique_idSlotForTests(-1);
    platform::ResetNow();
    EXPECT_EQ(testutil::ReadText(dir.File(taken + ".eml")), "another message");
    ASSERT_EQ(side.committed, (std::vector<std::string>{"m1"}));
    EXPECT_EQ(side.wholeAtCommit, 1);
    EXPECT_EQ(testutil::ReadText(dir.File(core::FormatUnique_id(now, 71) + ".eml")), Raw(1));
}

}  // namespace
