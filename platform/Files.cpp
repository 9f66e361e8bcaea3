#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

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
    const std::string lockPath = path + ".lock";
    m_fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, lockMode);
    if (m_fd < 0) {
        error = ErrnoText("cannot open lock file", lockPath);
        return false;
    }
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
    if (::getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) salt = 0;
    const std::string tempPath = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(salt);
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newMode);
    if (fd < 0) {
        error = ErrnoText("cannot create", tempPath);
        return false;
    }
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
    if (ok && ::rename(tempPath.c_str(), path.c_str()) != 0) {
        error = ErrnoText("cannot replace", path);
        ok = false;
    }
    if (!ok) ::unlink(tempPath.c_str());
    return ok;
}

bool FileHolds(const std::string& path, std::string_view content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == content.size();
    char buffer[16384];
    size_t done = 0;
    while (same && done < content.size()) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, content.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || std::memcmp(buffer, content.data() + done, static_cast<size_t>(n)) != 0) same = false;
        else done += static_cast<size_t>(n);
    }
    ::close(fd);
    return same;
}

}  // namespace platform
