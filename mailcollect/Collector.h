#pragma once
// The POP3 collection run of brannock and the manual actions of its window, without widgets: the window
// (TfrmMain) shows what the events report and forwards its actions here.
//
// A run walks every site of the master database and every active POP3 account of the site, and stores each
// message whose UIDL the site does not hold yet for the same mailbox (server, port and login): its file
// Email/Accounts/<ACCOUNTID>/<key>.eml and its EMAIL row, the row committed only once the file is on the disk
// (mailcollect/MessageStore.h), while the run reads the next messages. A killed run loses and doubles nothing:
// the next run fetches the uncommitted messages again under new keys, and removes at the account's start every
// message file that no row names.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mailcollect {

// What the window is given of outside text is bounded, so that what it lays out and paints for each message is
// too: a header cell at most kShownBytes, a status or memo line at most kShownLineBytes, each cut text followed by
// "... (N bytes)".
inline constexpr size_t kShownBytes = 256;
inline constexpr size_t kShownLineBytes = 1024;
std::string ShownText(const std::string& text, size_t limit = kShownBytes);

// A row of the header list (its texts cut by ShownText).
struct THeaderRow {
    std::string subject;
    std::string sender;
    std::string date;  // short date format
    std::uint32_t size = 0;
    std::string messageId;
    std::string uid;
    unsigned number = 0;    // the message number on the server
    std::string accountId;  // the account whose mailbox the number is of
};

struct TRetrievedPart {
    std::string fileName;
    std::string contentType;
};

// What "Retrieve" shows.
struct TRetrieved {
    std::string from, to, cc, subject, date, receiptTo, organization;
    int priority = 0;  // X-Priority + 1
    std::string text;  // the text parts
    std::vector<TRetrievedPart> attachments;
};

struct TCollectorEvents {
    std::function<void(const std::string&)> Status;              // the third panel of the status bar
    std::function<void(int count, const std::string&)> Status2;  // the second status bar: count and size text
    std::function<void(const std::string&)> MemoLine;            // the status memo
    std::function<void()> MemoCleared;
    std::function<void(const THeaderRow&)> HeaderAdded;
    std::function<void()> HeadersCleared;
    std::function<void(bool)> ConnectedChanged;  // the manual actions become available or not
    std::function<void()> ProcessMessages;       // lets the window handle its events between messages
    // Test seam: called after each step ("file" when a message file has its name, "row" after its INSERT,
    // "commit" after a batch commit) with the count of that step so far in the run.
    std::function<void(const char* step, int count)> AfterStep;
    // Called on a watch thread of its own when opening a database has not returned within the setting
    // DatabaseTimeout (seconds, default 60), with a line that says so: the embedded engine shares its lock files
    // with every process of the machine, and one that keeps them held stops the run for good. brannock logs the
    // line and ends; without a handler the line is only written to the log file.
    std::function<void(const std::string&)> DatabaseStuck;
    // Where status lines are also written (the core file logger); empty: nowhere.
    std::string logFile;
};

class TCollector {
public:
    // dataRoot ends with "/".
    TCollector(std::string dataRoot, TCollectorEvents events);
    ~TCollector();
    TCollector(const TCollector&) = delete;
    TCollector& operator=(const TCollector&) = delete;

    // The collection run (CheckMailExecute). Never throws: failures are logged and end the site or account they
    // happen in. Writes Comment=Done into Tessaly.ini at the end, whatever happened.
    void CheckMailExecute();
    // Ends the run after the current message (SIGTERM, SIGINT); safe to call from a signal handler.
    void RequestStop();

    // Manual actions: only while an account is connected during a run, and only on rows of that account (else they
    // do nothing / return false).
    bool Connected() const;
    const std::vector<THeaderRow>& Headers() const { return m_headers; }
    bool Retrieve(size_t row, TRetrieved& result);
    void Delete(size_t row);
    void SelectAllForDeletion();
    void Purge();  // disconnects (the server deletes what was marked) and runs again when the run ends
    void Disconnect();
    // Saves attachment `index` of the message last retrieved; the window asks the file name (default:
    // DefaultAttachmentPath).
    void SaveAttachment(size_t index, const std::string& fileName);
    std::string DefaultAttachmentPath(size_t index) const;

    // Status lines also go here (the window's memo and, without a display, the log file).
    void Log(const std::string& text);
    // The log file alone (no event): safe from any thread.
    void LogToFile(const std::string& text);

private:
    bool TakesRow(size_t row) const;  // connected, and the row is of the connected account
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
    std::vector<THeaderRow> m_headers;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_activeSocket{-1};
    friend struct TImpl;
};

// The folder Attach beside the program (FormCreate makes it).
std::string AttachFolder();

}  // namespace mailcollect
