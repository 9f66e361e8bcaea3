#pragma once
// The statements a page runs besides its own, as a bare side runs them: the session's (with its user) on the site,
// and on the master database the translations of its captions in one statement. A page's answer holds what it reads, so it belongs to the least work the page cannot do
// without. (The regional settings of the page's language are not among them: the call frame keeps a language's
// locale for a minute, and runs no statement for it on the calls in between.)
#include <string>
#include <vector>

#include "bench/support/RawFirebird.h"

namespace benchutil {

// The statement the call frame runs for the session a call names: the session with its user's row.
inline void RunSession(TRawFirebird& site, const std::string& session)
{
    site.Run("SELECT S.SESSIONID AS SESSION_ID, S.USERID AS SESSION_USERID, S.ISCONTACT AS SESSION_ISCONTACT, "
             "S.LASTSEEN AS SESSION_LASTSEEN, U.* FROM SESSIONS S LEFT JOIN USERS U ON S.ISCONTACT = 0 AND "
             "U.USERID = S.USERID WHERE S.SESSIONID = ?",
             {session});
}

// The English captions' translations, as the page's own look-up asks for them.
inline void RunCaptions(TRawFirebird& master, const std::vector<std::string>& captions)
{
    std::string marks;
    for (std::size_t i = 0; i < captions.size(); ++i) marks += i ? ",?" : "?";
    master.Run("SELECT ENGLISH, IIF(CHAR_LENGTH(ENGLISH) <= 8000, CAST(ENGLISH AS VARCHAR(8000)), NULL), "
               "IIF(CHAR_LENGTH(ENGLISH) > 8000, ENGLISH, NULL) FROM LANGUAGE WHERE ENGLISH IN (" +
                   marks + ")",
               captions);
}

}  // namespace benchutil
