#pragma once
// The test mail servers of tools/mail-sandbox for a benchmark, one per program: on the ports of TESSALY_BENCH_PORTS
// when it is set (bench/support/Placement.h), else on free loopback ports.
#include "bench/support/Placement.h"
#include "tests/support/MailSandbox.h"

namespace benchutil {

inline testutil::TMailSandbox& MailSandbox()
{
    static testutil::TMailSandbox sandbox(NextPorts(testutil::TMailSandbox::kPorts));
    return sandbox;
}

}  // namespace benchutil
