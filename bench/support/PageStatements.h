#pragma once
// The statement a page runs on the master database besides its own, as a bare side runs it: the translations of its
// captions in one statement. A page's answer holds what it reads, so it belongs to the least work the page cannot do
// without. (The regional settings of the page's language are not among them: the call frame keeps a language's
// locale for a minute, and runs no statement for it on the calls in between.)
#include <string>
#include <vector>

#include "bench/support/RawFirebird.h"

namespace benchutil {

// The English captions' translations, as the page's own look-up asks for them.
inline void RunCaptions(TRawFirebird& master, const std::vector<std::string>& captions)
{
    std::string marks;
    for (std::size_t i = 0; i < captions.size(); ++i) marks += i ? ",?" : "?";
    master.Run("SELECT ENGLISH, IIF(CHAR_LENGTH(ENGLISH) <= 8000, CAST(ENGLISH AS VARCHAR(8000)), NULL), "
               "IIF(CHAR_LENGTH(ENGLISH) > 8000, ENGLISH, NULL) FROM LANGUAGE WHERE ENGLISH IN (" + marks + ")",
               captions);
}

}  // namespace benchutil
