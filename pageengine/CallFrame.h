#pragma once
// The life of one member call of the page engine: the site data module built from the site name, the builder,
// DoYourThing, the result encoding, and the data module freed in every case; the mapping of errors to the COM
// failure of the class.
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pageengine/Builders.h"
#include "pageengine/MemberTable.h"
#include "platform/ComError.h"

#include "core/FuncsWeb.h"
#include "core/Helpers.h"

namespace pageengine {

// COM identities of the page engine (its ProgID, kProgId, is in pageengine/MemberTable.h).
inline constexpr const char* kClsid = "{6318AD03-3CB0-4647-AD9E-63C1B7EF8382}";
inline constexpr const char* kInterfaceId = "{F19862C6-41F1-4D52-8E11-6FD83A58EF83}";
inline constexpr const char* kTypeLibId = "{71CA2D80-079F-483E-8CE1-FAC69C1938D7}";
inline constexpr const char* kClassDescription = "DIRUzez Object";

// The site-name rule lives in core (the collectors and the site administration use it too).
using core::IsSiteFolderName;

// The data root: the registry value DataPath with "/" appended ("" when missing).
std::string DataRoot();

// The folder of a site under <data root>Addrbooks/, found without regard to case, ending in "/"; "" when the
// name is not a site folder name, the data root is not set, or the folder does not exist. Touches nothing.
std::string FindSiteFolder(const std::string& dataFromPath);

// Builds the site data module of a call, connected, with the locale of Language and its standing queries open;
// nullptr when the site name is blank, hostile or names no site folder.
std::unique_ptr<core::TDM> CreateDatamod(const std::string& Language, const std::string& DataFromPath,
                                         const std::string& Tables, const std::string& SessionID);
// Releases the form, closes the data module (commits what the call wrote), frees it and calls SetComplete on the
// call's object context. All of it happens also when closing fails; the first error is then raised.
void FreeDatamod(std::unique_ptr<core::TDM> dm, std::unique_ptr<TCallForm> form = {});
// Closes a master data module (rolling back what was not committed) and frees it. Never raises.
std::unique_ptr<core::TDMGlob> CreateGlobDatamod();
void FreeGlobDatamod(std::unique_ptr<core::TDMGlob> dmGlob);

// The final pass of a member's result lives with the other web helpers.
using core::DoYourThing;

// The text as the member's encoding gives it to the caller. On Linux both encodings are the UTF-8 bytes.
std::string EncodeResult(std::string text, platform::TResultEncoding encoding);

// The COM failure of the class for an error that left a member: its own code when it is an EComError with a
// negative code, else E_UNEXPECTED; the message as description; source kProgId; interface kInterfaceId.
platform::EComError ToComError(std::exception_ptr error);

// Runs one member call: the frame around the member's builder. args are the member's arguments in parameter
// order (missing ones are empty). Throws EComError on failure: E_NOTIMPL "not implemented" for a member
// without a builder, the mapped error of anything else.
std::string RunMember(const TMemberInfo& member, std::vector<std::string> args);
std::string RunMember(std::string_view member, std::vector<std::string> args);

}  // namespace pageengine
