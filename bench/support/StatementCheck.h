#pragma once
// Whether a bare side still stands for the member it is timed against: the statements a member call of this process
// runs (cursors it opens, the fewest of three calls, so that a value the frame reads again once in a while does not
// count) against those its bare side runs. A difference is printed beside the ratios: the member's work changed and
// its bare side must follow.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "platform/db/Engine.h"

namespace benchutil {

// True when member opens `statements` cursors a call; else says so on standard output.
inline bool CheckStatements(const std::string& label, const std::function<void()>& member, std::uint64_t statements)
{
    std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
    for (int call = 0; call < 3; ++call) {
        const std::uint64_t before = db::detail::CursorsOpened();
        member();
        fewest = std::min(fewest, db::detail::CursorsOpened() - before);
    }
    if (fewest == statements) return true;
    std::printf("%s runs %llu statements a call, its bare side %llu: the bare side no longer stands for it\n",
                label.c_str(), static_cast<unsigned long long>(fewest), static_cast<unsigned long long>(statements));
    std::fflush(stdout);
    return false;
}

}  // namespace benchutil
