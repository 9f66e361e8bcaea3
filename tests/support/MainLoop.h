#pragma once
// A program's main thread for tests of code that posts work to it: runs what is posted, in order, on a thread of
// its own until the object goes.
#include "platform/TaskThread.h"

namespace testutil {

using TMainLoop = platform::TTaskThread;

}  // namespace testutil
