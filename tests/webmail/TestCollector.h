#pragma once
// The web mail tests' suites on a private data root, and sallowby's line server and workers in the test process, on a free loopback port that the registry names for the
// page engine's client, with its main thread of its own. Destroying it stops the collector.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mailcollect/ServerControl.h"
#include "platform/Registry.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/MainLoop.h"

namespace webmailtest {

class TTestCollector {
public:
    explicit TTestCollector(const std::string& dataRoot)
    {
        platform::RegWriteString(platform::kControlKey, "MailTimeout", "5");
        platform::RegWriteString(platform::kControlKey, "MailServiceWait", "20");
        mailcollect::TServerControlEvents events;
        events.MainThread = [this](std::function<void()> fn) { m_loop.Post(std::move(fn)); };
        m_control = std::make_unique<mailcollect::TServerControl>(dataRoot, events);
        m_control->Start("127.0.0.1", 0);
        platform::RegWriteString(platform::kControlKey, "MailServicePort", std::to_string(m_control->Port()));
    }

private:
    testutil::TMainLoop m_loop;
    std::unique_ptr<mailcollect::TServerControl> m_control;
};

// A suite on one private data root (made by the suite's SetUpTestSuite), with statements on its site database.
class TMailSiteSuite : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }
    static void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(s_root->SiteDatabase(), sql, values);
    }
    static std::string Value(const std::string& sql) { return testutil::SelectText(s_root->SiteDatabase(), sql); }

    static inline pageenginetest::TSiteRoot* s_root = nullptr;
};

}  // namespace webmailtest
