#pragma once
// Starting the POP3 collector for new mail (ReceiveEmail) and its progress (EmailStatus), through the hand-shake
// of core/MailHandshake.h. The collector is the program the setting MailCollectorProgram names (under the Control
// key), else "brannock" beside the running program; never a program inside the data root.
#include <chrono>

namespace pageengine {

struct TMailStartTiming {
    std::chrono::milliseconds pollInterval{1000};  // between the ten reads of Comment after a start
    std::chrono::milliseconds startWait{5000};     // at most, for the started collector to take its run lock
};

// Test seam: the waits of the mail start (the defaults above when never set).
void SetMailStartTimingForTests(const TMailStartTiming& timing);

}  // namespace pageengine
