/*
 * Implements the collector's run lock as an exclusive flock on the ".run" file beside the
 * hand-shake file, plus a probe that reports whether any process holds it without taking it.
 */
#include "core/MailHandshake.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "core/Helpers.h"
#include "platform/Files.h"

namespace core {

std::string MailHandshakeFile(const std::string& dataRoot) { return AddBackSlash(dataRoot) + "Tessaly.ini"; }

std::string MailRunLockFile(const std::string& handshakeFile) { return handshakeFile + ".run"; }

TMailRunLock::TMailRunLock(const std::string& handshakeFile)
{
    const std::string path = MailRunLockFile(handshakeFile);
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) throw std::runtime_error(platform::ErrnoText("cannot open the run lock", path));
    // Blocks until the lock is held and retries when a signal interrupts the wait. The message is
    // built before close so that close cannot change the errno it reports.
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const std::string message = platform::ErrnoText("cannot lock", path);
            ::close(m_fd);
            throw std::runtime_error(message);
        }
    }
}

TMailRunLock::~TMailRunLock()
{
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}

bool MailRunAlive(const std::string& handshakeFile)
{
    const std::string path = MailRunLockFile(handshakeFile);
    // Opened read-only and without O_CREAT, so probing never creates the file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // never made: no collector has run
    bool held = false;
    // If the probe gets the lock, nobody holds it, and it is released at once. Only EWOULDBLOCK
    // counts as held; any other failure reports false.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::flock(fd, LOCK_UN);
    else
        held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace core
