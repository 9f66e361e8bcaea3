#pragma once
// comhost end to end: the program run against the test library, and `comhost serve` on a free loopback port.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ComhostProcess.h"
#include "tests/support/FileText.h"

namespace comhosttest {

namespace fs = std::filesystem;

using testutil::ReadText;
using testutil::TRun;

// A temporary folder with a registry file of its own in which the test library is registered.
class ComHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("comhost-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ::setenv("TESSALY_REGISTRY", (m_dir / "registry.ini").c_str(), 1);
        const TRun reg = Run({"regsvr", COMTEST_LIBRARY});
        ASSERT_EQ(reg.rc, 0) << reg.err;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    TRun Run(const std::vector<std::string>& args)
    {
        return testutil::RunProgram(COMHOST_PROGRAM, args, m_dir / "stderr.txt");
    }

    fs::path m_dir;
};

// The built comhost serving on a free loopback port.
class TServer : public testutil::TServer {
public:
    TServer(const std::vector<std::string>& args, const fs::path& logFile)
        : testutil::TServer(COMHOST_PROGRAM, args, logFile)
    {}
};

// Resident memory of a process in KiB (VmRSS), 0 when it cannot be read.
inline long ResidentKiB(pid_t pid)
{
    const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

}  // namespace comhosttest
