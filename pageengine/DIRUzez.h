#pragma once
// The page engine's class DIRUzez (ProgID Lunetta.DIRUzez) on the automation layer: one member per row of the
// member table, each running the call frame around its builder.
#include "platform/Automation.h"

namespace pageengine {

// The instance of one object. It holds nothing between calls: every call builds and frees what it needs.
class TDIRUzez {};

const platform::TClassDef& DIRUzezClass();

}  // namespace pageengine
