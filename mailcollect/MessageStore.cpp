// The store of one account's new messages (mailcollect/MessageStore.h).
#include "mailcollect/MessageStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Helpers.h"
#include "platform/Files.h"

namespace mailcollect {
namespace {

constexpr std::size_t kFlushThreads = 16;  // message files flushed at the same time
// Message files written at the same time: the file system makes one file of a folder at a time, but writes their
// data meanwhile.
constexpr int kWriters = 2;
constexpr int kKeyTries = 100;  // new keys tried for a file whose name is taken

// Makes what was written to the file at path durable: its data (fdatasync) or, for a folder, its entries (fsync).
// A descriptor of its own does: the page cache holds the file's data, not the data of the descriptor that wrote it.
void Flush(const std::string& path, bool folder)
{
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(platform::ErrnoText("cannot open", path));
    const bool ok = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!ok) {
        errno = savedErrno;
        throw std::runtime_error(platform::ErrnoText("cannot flush", path));
    }
}

// Makes the data of the files durable. Several threads first start the writing out of every file and then wait
// for the files one by one: the disk then writes many files at once, where one after the other each file waits for
// a write (and a flush of the disk's cache) of its own, many times as long. The first failure is thrown once every
// flush has ended.
void FlushFiles(const std::vector<std::string>& paths)
{
    std::atomic<std::size_t> nextStart{0}, nextFlush{0};
    std::mutex mutex;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::size_t i; (i = nextStart++) < paths.size();) {
            const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;                                // the flush below reports it
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // only a start: the flush below makes it durable
            ::close(fd);
        }
        for (std::size_t i; (i = nextFlush++) < paths.size();) {
            try {
                Flush(paths[i], false);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < std::min(kFlushThreads, paths.size()); ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // no thread to spare: the flushes take longer on fewer
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

// Writes the bytes to a new file of the folder named by a new key; answers the key.
// The file is new (O_EXCL): a name taken already, by a file of another process, is passed over for the next key.
// Nobody reads the file before a committed row names it, so it is written in place: a killed run leaves it
// half-written under a name no row holds.
std::string WriteNewFile(const std::string& folder, const std::string& bytes)
{
    for (int tries = 0; tries < kKeyTries; ++tries) {
        std::string key = core::NewUnique_id();
        const std::string path = folder + "/" + key + ".eml";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) throw std::runtime_error(platform::ErrnoText("cannot write", path));
        bool ok = platform::WriteAll(fd, bytes);
        int savedErrno = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            savedErrno = errno;
        }
        if (!ok) {
            errno = savedErrno;
            std::string message = platform::ErrnoText("cannot write", path);
            ::unlink(path.c_str());
            throw std::runtime_error(message);
        }
        return key;
    }
    throw std::runtime_error("cannot write a message file in " + folder + ": every new name was taken");
}

}  // namespace

struct TMessageStore::TImpl {
    struct TWaiting {
        std::string raw;
        TStoredRow row;
    };

    std::string folder;
    std::vector<std::string> newFolders;  // flushed once, with the first files
    TStoreHooks hooks;

    std::mutex mutex;
    std::condition_variable handedOver;  // the writers: a message handed over, the end, or a failure
    std::condition_variable written;     // the store: a file written, or the writers' end
    std::condition_variable room;        // Add: the waiting bytes below the bound, or a failure
    std::deque<TWaiting> waiting;
    std::size_t waitingBytes = 0;
    std::vector<TStoredRow> ready;  // rows of files written, not taken by the store yet
    bool closing = false;
    int writersLeft = kWriters;
    bool writerDone = false;      // every writer has ended
    std::exception_ptr failure;   // the first
    std::size_t uncommitted = 0;  // rows inserted and not committed (the store's thread alone)
    std::vector<std::thread> writers;
    std::thread store;

    void Fail(std::exception_ptr e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::move(e);
        handedOver.notify_all();
        room.notify_all();
    }

    void Write()
    {
        for (;;) {
            TWaiting item;
            {
                std::unique_lock<std::mutex> lock(mutex);
                handedOver.wait(lock, [this] { return closing || failure || !waiting.empty(); });
                if (failure || waiting.empty()) break;
                item = std::move(waiting.front());
                waiting.pop_front();
            }
            const std::size_t bytes = item.raw.size();
            try {
                item.row.key = WriteNewFile(folder, item.raw);
            } catch (...) {
                Fail(std::current_exception());
                break;
            }
            item.raw = std::string();
            if (hooks.step) hooks.step("file");
            std::lock_guard<std::mutex> lock(mutex);
            waitingBytes -= bytes;
            ready.push_back(std::move(item.row));
            written.notify_one();
            room.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        writerDone = --writersLeft == 0;
        written.notify_one();
    }

    // Takes the rows of every file written so far and stores them, until the writers end. A failure of its own
    // ends it; rows whose files were written before a writer failed are stored.
    void Store()
    {
        try {
            for (;;) {
                std::vector<TStoredRow> rows;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    written.wait(lock, [this] { return writerDone || !ready.empty(); });
                    rows.swap(ready);
                }
                if (rows.empty()) return;  // the writers have ended
                StoreRows(rows);
            }
        } catch (...) {
            Fail(std::current_exception());  // the files of uncommitted rows stay under keys no row names; the
                                             // next run fetches their messages again
        }
    }

    void Commit()
    {
        if (uncommitted == 0) return;
        hooks.commit();
        uncommitted = 0;
        if (hooks.step) hooks.step("commit");
    }

    // Inserts the rows while their files' data and the entries that name them are made durable on threads of
    // their own, and commits them once both are done. The writers go on meanwhile: the files they write during a
    // commit go in the next, so the last commit, which the run waits for, writes only the last rows' pages (one
    // commit for all rows at the end waited several times as long). When the files could not be made durable their
    // rows are dropped; the rows inserted before an insert failed are committed.
    void StoreRows(const std::vector<TStoredRow>& rows)
    {
        std::vector<std::string> files;
        files.reserve(rows.size());
        for (const TStoredRow& row : rows) files.push_back(folder + "/" + row.key + ".eml");
        std::exception_ptr flushFailure;
        const auto flush = [&] {
            try {
                FlushFiles(files);
                Flush(folder, true);
                for (const std::string& above : std::exchange(newFolders, {})) Flush(above, true);
            } catch (...) {
                flushFailure = std::current_exception();
            }
        };
        std::thread flusher;
        try {
            flusher = std::thread(flush);
        } catch (const std::system_error&) {
            flush();  // no thread to spare: first the flush, then the rows
        }
        std::exception_ptr insertFailure;
        try {
            for (const TStoredRow& row : rows) {
                hooks.insert(row);
                ++uncommitted;
                if (hooks.step) hooks.step("row");
            }
        } catch (...) {
            insertFailure = std::current_exception();
        }
        if (flusher.joinable()) flusher.join();
        if (flushFailure) {
            if (uncommitted > 0) hooks.rollback();
            uncommitted = 0;
            std::rethrow_exception(flushFailure);
        }
        Commit();
        if (insertFailure) std::rethrow_exception(insertFailure);
    }

    void Close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            handedOver.notify_all();
        }
        for (std::thread& writer : writers)
            if (writer.joinable()) writer.join();
        if (store.joinable()) store.join();
    }
};

TMessageStore::TMessageStore(std::string folder, std::vector<std::string> newFolders, TStoreHooks hooks)
    : m_impl(std::make_unique<TImpl>())
{
    m_impl->folder = std::move(folder);
    m_impl->newFolders = std::move(newFolders);
    m_impl->hooks = std::move(hooks);
    try {
        for (int i = 0; i < kWriters; ++i) m_impl->writers.emplace_back([impl = m_impl.get()] { impl->Write(); });
        m_impl->store = std::thread([impl = m_impl.get()] { impl->Store(); });
    } catch (...) {
        m_impl->Close();
        throw;
    }
}

TMessageStore::~TMessageStore() { m_impl->Close(); }

void TMessageStore::Add(std::string raw, TStoredRow row)
{
    TImpl& impl = *m_impl;
    std::unique_lock<std::mutex> lock(impl.mutex);
    impl.room.wait(lock, [&] {
        return impl.failure || impl.waitingBytes == 0 || impl.waitingBytes + raw.size() <= kWaitingBytes;
    });
    if (impl.failure) std::rethrow_exception(impl.failure);
    impl.waitingBytes += raw.size();
    impl.waiting.push_back({std::move(raw), std::move(row)});
    impl.handedOver.notify_one();
}

void TMessageStore::Finish()
{
    m_impl->Close();
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (m_impl->failure) std::rethrow_exception(m_impl->failure);
}

}  // namespace mailcollect
