#pragma once
// The hand-shake between the mail start of the page engine and the POP3 collector: section "Control" of the data
// root's Tessaly.ini holds Comment ("Done": no run under way; "Non yet": a run was started) and Status (progress
// text), and the collector holds an exclusive lock on "Tessaly.ini.run" beside it for its whole run, so that a
// run that died without writing "Done" can be told from one that is still going.
//
// The collector's side:
//
//   core::TMailRunLock run(core::MailHandshakeFile(dataRoot));   // first thing: blocks until held
//   ... fetch every site's mail ...
//   core::SetIniFileValue(core::MailHandshakeFile(dataRoot), "Comment", core::kMailDone);  // on every way out
//   // the run lock goes when `run` does (or when the process ends, however it ends)
//
// Take the lock with TMailRunLock (a blocking lock): the mail start probes it for an instant and waits, holding
// the hand-shake file's write lock, until the collector it started holds it. Keep it until "Done" is written.
#include <string>

namespace core {

inline constexpr const char* kMailDone = "Done";
inline constexpr const char* kMailRunning = "Non yet";

// dataRoot (with or without a trailing "/") + "Tessaly.ini".
std::string MailHandshakeFile(const std::string& dataRoot);
// handshakeFile + ".run": the file the collector locks while it runs.
std::string MailRunLockFile(const std::string& handshakeFile);

// Holds the run lock of a hand-shake file until destroyed. Throws std::runtime_error when the lock file cannot be
// opened or locked. The descriptor is not inherited by programs the holder starts.
class TMailRunLock {
public:
    explicit TMailRunLock(const std::string& handshakeFile);
    ~TMailRunLock();
    TMailRunLock(const TMailRunLock&) = delete;
    TMailRunLock& operator=(const TMailRunLock&) = delete;

private:
    int m_fd = -1;
};

// True while some process holds the run lock of the hand-shake file.
bool MailRunAlive(const std::string& handshakeFile);

}  // namespace core
