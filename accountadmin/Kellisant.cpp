// libkellisant.so: the account and web-server administration library as an automation server.
// DllRegisterServer (comhost regsvr) writes the class AuthCRM into the registry stand-in.
#include "accountadmin/AuthCRM.h"

TESSALY_AUTOMATION_EXPORTS(accountadmin::AuthCRMClass, accountadmin::IISNamespaceClass)
