#pragma once
// What a call costs in statements that return rows (each a round trip through a server).
#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/db/Engine.h"

namespace testutil {

// The fewest cursors this thread opened in one of calls runs of work: a run that reads again what the call frame
// keeps with an attachment (its first call on it) does not count.
template <typename TWork>
std::uint64_t FewestStatements(TWork&& work, int calls = 3)
{
    std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
    for (int call = 0; call < calls; ++call) {
        const std::uint64_t before = db::detail::CursorsOpened();
        work();
        fewest = std::min(fewest, db::detail::CursorsOpened() - before);
    }
    return fewest;
}

}  // namespace testutil
