// liblunetta.so: the page engine as an automation server. Loading the library registers nothing by itself;
// DllRegisterServer (comhost regsvr) writes the class DIRUzez into the registry stand-in.
#include "pageengine/DIRUzez.h"

TESSALY_AUTOMATION_EXPORTS(pageengine::DIRUzezClass)
