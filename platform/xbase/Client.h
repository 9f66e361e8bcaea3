#pragma once
// Calling an xBase engine object: its first method runs one command text; a failing command throws EComError.
#include <string>

#include "platform/Automation.h"

namespace xbase {

inline void RunCommand(const platform::TComObject& engine, const std::string& command)
{
    const auto& members = engine.ClassInfo().members;
    if (members.empty()) throw platform::EComError(platform::DISP_E_MEMBERNOTFOUND, "the xBase engine has no method");
    engine.Invoke(members.front().dispid, {platform::Variant(command)});
}

}  // namespace xbase
