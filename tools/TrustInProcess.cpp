// Linked into the test and benchmark programs that call members in-process: a call there without a live session
// acts as the system itself, as a tool of the machine does. The tests of sessions and rights turn it off again
// (pageengine::TrustInProcessCallers(false)). The host and the libraries never link this.
#include "pageengine/Sessions.h"

namespace {
const bool kTrusted = (pageengine::TrustInProcessCallers(true), true);
}
