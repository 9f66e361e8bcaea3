/*
 * Writes and installs files so that a reader sees either the old or the whole new content. New
 * content goes to a temporary "<name>.tmp<pid>_<salt>" in the same folder and is switched in by
 * rename, or by link when an existing target must be kept, with the file and then its folder
 * synced when durability is asked for. TFileLock serialises writers through a separate
 * "<path>.lock" file. RepairInterruptedReplace cleans up after a run that stopped midway: it
 * restores a ".bak" copy and removes the temporaries of processes that no longer exist as well as
 * named half-made files. Failures return false, with a message in error built from errno.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

// Repeats short writes until all bytes are out and retries on EINTR; on false, errno still holds
// the write error.
bool WriteAll(int fd, std::string_view data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ErrnoText(std::string_view what, std::string_view path)
{
    // errno is read first, because building the string may call code that changes it.
    const int error = errno;
    std::string text(what);
    text += ' ';
    text += path;
    text += ": ";
    text += std::strerror(error);
    return text;
}

TFileLock::~TFileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

bool TFileLock::Lock(const std::string& path, int lockMode, std::string& error)
{
    // A separate lock file is locked rather than path itself, because ReplaceFile renames a new
    // inode over path and a lock on the old one would no longer guard anything.
    const std::string lockPath = path + ".lock";
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, lockMode);
    if (m_fd < 0) {
        error = ErrnoText("cannot open lock file", lockPath);
        return false;
    }
    // Blocks until the exclusive lock is granted, retrying calls cut short by a signal; on failure
    // m_fd returns to -1, so the destructor does nothing.
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = ErrnoText("cannot lock", lockPath);
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
    }
    return true;
}

bool ReplaceFile(const std::string& path, std::string_view content, int newMode, std::string& error, bool flush)
{
    unsigned short salt = 0;
    // If getrandom fails the salt is 0 and the pid alone keeps names of different processes apart;
    // O_EXCL then refuses a name that already exists.
    if (::getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) salt = 0;
    const std::string tempPath = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(salt);
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newMode);
    if (fd < 0) {
        error = ErrnoText("cannot create", tempPath);
        return false;
    }
    // fchmod bypasses the umask that filtered open's mode and keeps an existing file's mode: a
    // target of 0600 stays 0600 even when newMode is 0644.
    struct stat st {};
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(newMode));
    bool ok = true;
    if (!WriteAll(fd, content)) {
        error = ErrnoText("cannot write", tempPath);
        ok = false;
    } else if (flush && ::fsync(fd) != 0) {
        error = ErrnoText("cannot flush", tempPath);
        ok = false;
    }
    ::close(fd);
    // The temporary file sits in the target's folder, so rename replaces the target in one step
    // and readers never see a partial file.
    if (ok && ::rename(tempPath.c_str(), path.c_str()) != 0) {
        error = ErrnoText("cannot replace", path);
        ok = false;
    }
    // On any failure the temporary file is removed and the target is left untouched.
    if (!ok) ::unlink(tempPath.c_str());
    // Syncing the folder makes the rename itself durable; its result does not change the answer.
    if (ok && flush) SyncFolderOf(path);
    return ok;
}

namespace {

bool SyncFd(int fd)
{
    while (::fsync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    // "a/b" gives "a", "/x" gives "/", and "x" gives ".".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat counts a dangling symbolic link as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool SyncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = SyncFd(fd);
    // errno is restored after close, so a caller's ErrnoText reports why fsync failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool SyncFolderOf(const std::string& path)
{
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = SyncFd(fd);
    ::close(fd);
    return ok;
}

namespace {

// Syncs made and switches it in under target in one step: a rename over target, or (replace false) a link that
// refuses an existing target, then the removal of made. The folder is synced after.
bool SwitchIn(const std::string& made, const std::string& target, bool replace, std::string& error)
{
    if (!SyncFile(made)) {
        error = ErrnoText("cannot flush", made);
        return false;
    }
    // link fails with EEXIST when target exists, which is how InstallNewFile refuses to overwrite;
    // on failure made is left for the caller to remove.
    if ((replace ? ::rename(made.c_str(), target.c_str()) : ::link(made.c_str(), target.c_str())) != 0) {
        error = ErrnoText("cannot put in place", target);
        return false;
    }
    if (!replace) ::unlink(made.c_str());
    SyncFolderOf(target);
    return true;
}

}  // namespace

bool InstallFile(const std::string& made, const std::string& target, std::string& error)
{
    return SwitchIn(made, target, true, error);
}

bool InstallNewFile(const std::string& made, const std::string& target, std::string& error)
{
    return SwitchIn(made, target, false, error);
}

bool CopyFileSafely(const std::string& from, const std::string& target, bool keepExisting, std::string& error)
{
    // The early check saves a copy, but another process can still create target before the link,
    // which is handled below.
    if (keepExisting && Exists(target)) return true;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = ErrnoText("cannot open", from);
        return false;
    }
    struct stat st {};
    ::fstat(in, &st);
    unsigned short salt = 0;
    if (::getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) salt = 0;
    const std::string temp = target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(salt);
    // The copy takes the source's permission bits.
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        error = ErrnoText("cannot create", temp);
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = ErrnoText("cannot read", from);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) {
            error = ErrnoText("cannot write", temp);
            ok = false;
            break;
        }
    }
    ::close(in);
    ::close(out);
    if (ok) {
        ok = keepExisting ? InstallNewFile(temp, target, error) : InstallFile(temp, target, error);
        // errno still holds link's EEXIST: target appeared meanwhile, so that file is kept and the
        // copy is dropped as a success.
        if (!ok && keepExisting && errno == EEXIST) {
            ok = true;  // made meanwhile by someone else: it stays
            ::unlink(temp.c_str());
        }
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::vector<std::string> RepairInterruptedReplace(const std::string& target, const std::vector<std::string>& halfMade)
{
    std::vector<std::string> done;
    const std::string setAside = target + ".bak";
    if (Exists(setAside)) {
        // A set-aside copy is put back only when the target is missing; when both exist it is only
        // reported.
        if (!Exists(target)) {
            if (::rename(setAside.c_str(), target.c_str()) == 0) {
                SyncFolderOf(target);
                done.push_back(target + ": missing, its set-aside copy " + setAside + " was put back");
            } else {
                done.push_back(ErrnoText("cannot put back", setAside));
            }
        } else {
            done.push_back(setAside + " is kept beside " + target +
                           " (an earlier copy; remove it by hand once checked)");
        }
    }
    // The temporary files of ReplaceFile and CopyFileSafely ("<name>.tmp<pid>_<salt>") of a process that is gone.
    std::vector<std::string> names = halfMade;
    names.push_back(target);
    for (const std::string& name : names) {
        if (name.empty()) continue;
        const std::string folder = FolderOf(name);
        // With no slash, find_last_of gives npos and npos + 1 is 0, so the whole name becomes the
        // prefix, matching FolderOf's ".".
        const std::string prefix = name.substr(name.find_last_of('/') + 1) + ".tmp";
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string entryName = entry->d_name;
            if (entryName.compare(0, prefix.size(), prefix) != 0) continue;
            // strtol stops at the "_", so "data.ini.tmp4242_17" gives 4242; a name with no number
            // gives 0 and is skipped.
            const long pid = std::strtol(entryName.c_str() + prefix.size(), nullptr, 10);
            // Only ESRCH proves the process is gone; a live one, or one this process may not
            // signal, keeps its file. The running process's own temporaries are therefore never
            // removed.
            if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
            const std::string stale = folder + "/" + entryName;
            if (::unlink(stale.c_str()) == 0) done.push_back(stale + ": left by an interrupted copy, removed");
        }
        ::closedir(dir);
    }
    // Half-made files are removed outright, without a process check.
    for (const std::string& file : halfMade) {
        if (file.empty() || !Exists(file)) continue;
        if (::unlink(file.c_str()) == 0)
            done.push_back(file + ": left half made by an interrupted run, removed");
        else
            done.push_back(ErrnoText("cannot remove the half-made", file));
    }
    return done;
}

bool FileHolds(const std::string& path, std::string_view content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A missing or non-regular file, or one whose size differs, is false without reading; an empty
    // file matches empty content.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == content.size();
    char buffer[16384];
    size_t done = 0;
    while (same && done < content.size()) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, content.size() - done));
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 before the end means the file shrank while being read, so it no longer
        // matches.
        if (n <= 0 || std::memcmp(buffer, content.data() + done, static_cast<size_t>(n)) != 0)
            same = false;
        else
            done += static_cast<size_t>(n);
    }
    ::close(fd);
    return same;
}

}  // namespace platform
