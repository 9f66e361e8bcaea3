// libstavrel.so: the site administration as an automation server. DllRegisterServer (comhost regsvr) writes the
// class WebGlob into the registry stand-in.
#include "siteadmin/WebGlob.h"

TESSALY_AUTOMATION_EXPORTS(siteadmin::WebGlobClass)
