#pragma once
// Low-level file writing shared by the code that keeps its own files (log files, settings files).
#include <string>
#include <string_view>

namespace platform {

// Writes all of data to the open file fd, going on after short writes and interrupts. False, with errno set by
// the failing write, when the data cannot be written; the caller reports it with its own error type.
bool WriteAll(int fd, std::string_view data);

// "<what> <path>: <system text of errno>", the message of a failed file operation.
std::string ErrnoText(std::string_view what, std::string_view path);

}  // namespace platform
