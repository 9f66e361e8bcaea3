// The system members of the page engine: the data root for the script pages, a greeting test, three members
// that answer an empty text, and the test of the outside xBase engine. None builds a data module.
#include <string>

#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/Automation.h"
#include "platform/Registry.h"
#include "platform/xbase/Client.h"

namespace pageengine {

namespace {

// The class id of the outside xBase engine's class Brevik100.
const char* const kBrevik100Clsid = "{639F6118-E95F-498B-A2DD-8F2F5BC2CCA3}";

// "Dit het weer gewerk" when the xBase engine runs the test commands, "Error" when anything fails.
// The default folder of the test is the data root.
std::string GetDidIvoData()
{
    try {
        platform::TComObject engine;  // released when it goes out of scope, on every path
        if (platform::Failed(platform::TryCreateObject(kBrevik100Clsid, engine))) return "Error";
        xbase::RunCommand(engine, "set default to \"" + DataRoot() + "\"");
        xbase::RunCommand(engine, "set sysformats on");
        xbase::RunCommand(engine, "set point to \".\"");
        xbase::RunCommand(engine, "set sysformats off");
        xbase::RunCommand(engine, "set deleted on");
        return "Dit het weer gewerk";
    } catch (...) {
        return "Error";
    }
}

const TBuilderRegistration kGetINSTALLDIR("GetINSTALLDIR", [](TCall&) {
    return platform::RegReadString(platform::kControlKey, "DataPath");
});

const TBuilderRegistration kGetServerGroups("GetServerGroups", [](TCall&) { return std::string(); });

const TBuilderRegistration kGetTest("GetTest", [](TCall& call) { return "Your name is " + call.Arg("TheName"); });

const TBuilderRegistration kLoadJSONSample("LoadJSONSample", [](TCall&) { return std::string(); });

const TBuilderRegistration kGetLogSourcesUsed("GetLogSourcesUsed", [](TCall&) { return std::string(); });

const TBuilderRegistration kGetDidIvo("GetDidIvo", [](TCall&) { return GetDidIvoData(); });

}  // namespace

}  // namespace pageengine
