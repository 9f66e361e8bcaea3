// The system members of the page engine: the data root for the script pages, a greeting test, three members
// that answer an empty text, and the test of the outside xBase engine. None builds a data module.
#include <string>

#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/Automation.h"
#include "platform/Registry.h"

namespace pageengine {

namespace {

// The class id of the outside xBase engine's class Brevik100.
const char* const kBrevik100Clsid = "{639F6118-E95F-498B-A2DD-8F2F5BC2CCA3}";

// Runs the engine's first method with one command text; a failing command throws EComError.
void RunXBaseCommand(const platform::TComObject& engine, const std::string& command)
{
    const auto& members = engine.ClassInfo().members;
    if (members.empty())
        throw platform::EComError(platform::DISP_E_MEMBERNOTFOUND, "the xBase engine has no method");
    engine.Invoke(members.front().dispid, {platform::Variant(command)});
}

// "Dit het weer gewerk" when the xBase engine runs the test commands, "Error" when anything fails.
// The default folder of the test is the data root.
std::string GetDidIvoData()
{
    try {
        platform::TComObject engine;  // released when it goes out of scope, on every path
        if (platform::Failed(platform::TryCreateObject(kBrevik100Clsid, engine)))
            return "Error";
        RunXBaseCommand(engine, "set default to \"" + DataRoot() + "\"");
        RunXBaseCommand(engine, "set sysformats on");
        RunXBaseCommand(engine, "set point to \".\"");
        RunXBaseCommand(engine, "set sysformats off");
        RunXBaseCommand(engine, "set deleted on");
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
