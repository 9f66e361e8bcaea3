// A stand-in for the outside xBase engine (class id of Brevik100), for the test of GetDidIvo: its first method
// appends each command to the file named by TESSALY_XBASE_LOG and fails the command named by TESSALY_XBASE_FAIL.
#include <stdlib.h>

#include <fstream>
#include <string>

#include "platform/Automation.h"

namespace {

class TFakeXBase {
public:
    platform::Variant Command(const std::string& command)
    {
        if (const char* log = ::getenv("TESSALY_XBASE_LOG")) std::ofstream(log, std::ios::app) << command << "\n";
        const char* fail = ::getenv("TESSALY_XBASE_FAIL");
        if (fail != nullptr && command == fail) throw platform::EComError(platform::E_FAIL, "command failed");
        return platform::Variant(true);
    }
    std::string Unused() { return {}; }
};

const platform::TClassDef& FakeXBaseClass()
{
    static const auto cls =
        platform::TAutoClass<TFakeXBase>("TessalyTest.Brevik100", "{639F6118-E95F-498B-A2DD-8F2F5BC2CCA3}",
                                         "{639F6118-E95F-498B-A2DD-8F2F5BC2CCA4}", platform::TThreadingModel::Apartment,
                                         "xBase test engine")
            .Member(1, "Command", {"Command"}, &TFakeXBase::Command)
            .Member(2, "Unused", {}, &TFakeXBase::Unused);
    return cls;
}

}  // namespace

TESSALY_AUTOMATION_EXPORTS(FakeXBaseClass)
