#pragma once
// Who may read a site's private file under "/Fennary/". The host reaches no database, so it asks the page engine,
// through a class of its own beside DIRUzez (platform::kFileAccessProgId, which no host answers over HTTP), with the
// file's path below the data root and the session the request carries. platform/PrivateFiles.h tells from the path
// which site the file is of and what names its owner; the rule:
//
//   - a live session of the file's site, else 401;
//   - a user's folder or mail folder tree: a caller who may see that user's records (core/RecordOwners.h);
//   - a contact's folder, an order's invoice, a mail account's files: a caller who may reach that record (a contact
//     its own record); a key that names no record counts as an owner nobody can name;
//   - the shared library: a user with the right to view documents (RDOCS);
//   - the site's templates and global images: any user of the site;
//   - anything else of the site: a caller who sees every user's records (an administrator, ALLUSERACC);
//
// else 403, and 403 while the site is suspended; 404 for a site that does not exist.
//
//     pageengine::MayReadFile("Addrbooks/Acme/Temp/K1.pdf", "")             -> 401
//     pageengine::MayReadFile("Addrbooks/Acme/Temp/K1.pdf", ownerSession)   -> 200
#include <string>

#include "platform/Automation.h"

namespace pageengine {

// The HTTP status for the file (200, 401, 403, 404): 200 for a path that is no site's. Throws EComError
// E_INVALIDARG for a session id no session can have, and the mapped failure of a database error (ToComError).
int MayReadFile(const std::string& path, const std::string& sessionId);

// The class the host creates by platform::kFileAccessProgId: MayReadFile(Path, SessionID) as an I4.
const platform::TClassDef& FileAccessClass();

}  // namespace pageengine
