// liblunetta.so: the page engine as an automation server. Loading the library registers nothing by itself;
// DllRegisterServer (comhost regsvr) writes its classes into the registry stand-in: DIRUzez, and the file access the
// host asks before it serves a site's private file (pageengine/FileAccess.h).
#include "pageengine/DIRUzez.h"
#include "pageengine/FileAccess.h"

TESSALY_AUTOMATION_EXPORTS(pageengine::DIRUzezClass, pageengine::FileAccessClass)
