#pragma once
// Where the POP3 run (mailcollect/Collector.h) stores one account's new messages: the run hands over each message
// as it reads it and goes on reading the next, while the store writes it and commits its row.
//
// Threads of the store work behind the run. Two writers write each message to a file of its own,
// Email/Accounts/<ACCOUNTID>/<key>.eml under a new key. The store's own thread takes every file written so far and,
// while their data is made durable (the files, then the account folder's entries, and at the first time the
// folders above it that the run made), inserts their rows, and commits them once their files are durable; then it
// takes the files written meanwhile. Only these files and folders are flushed, not the whole file system, whatever
// else is written to it meanwhile. So a committed row always names a file that is on the disk,
// and a killed run leaves only files that no row names, which the account's next run removes before it starts; the
// server keeps every message, so the next run fetches those again under new keys.
//
//   TMessageStore store(folder, newFolders, hooks);
//   for (each new message) store.Add(raw, row);  // throws when an earlier message could not be stored
//   store.Finish();                              // everything handed over is committed, or this throws
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace mailcollect {

// The values of a message's EMAIL row; the key is the store's.
struct TStoredRow {
    std::string key, from, to, subject, udl;
    platform::TDateTime date = 0;
    int attachment = 0, size = 0;
};

// What the store does to the database, each called on the store's thread only.
struct TStoreHooks {
    std::function<void(const TStoredRow&)> insert;  // inserts one row, uncommitted
    std::function<void()> commit;                   // commits what was inserted, keeping the transaction open
    std::function<void()> rollback;                 // drops what was inserted since the last commit
    std::function<void(const char* step)> step;     // after each "file" named, "row" inserted and "commit"
};

class TMessageStore {
public:
    // The messages handed over and not written yet are held to about this many bytes: Add waits past it.
    static constexpr std::size_t kWaitingBytes = 32u << 20;

    // folder: the account folder, made already; newFolders: the folders whose new entries lead to it, when the
    // run made it.
    TMessageStore(std::string folder, std::vector<std::string> newFolders, TStoreHooks hooks);
    ~TMessageStore();  // as Finish, without the failure
    TMessageStore(const TMessageStore&) = delete;
    TMessageStore& operator=(const TMessageStore&) = delete;

    // Hands over a message: its bytes as the server sent them and its row. Throws the failure of an earlier
    // message: the account ends there, and what was stored before it stays. Not after Finish.
    void Add(std::string raw, TStoredRow row);
    // Waits until every message handed over is written and its row committed; throws the first failure, and so
    // does every call of the store from then on.
    void Finish();

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_impl;
};

}  // namespace mailcollect
