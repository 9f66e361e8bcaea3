#pragma once
// The statements a page runs on the master database besides its own, as a bare side runs them: the regional
// settings of its language (the call frame's), and the translations of its captions in one statement. A page's
// answer holds what they read, so they belong to the least work the page cannot do without.
#include <string>
#include <vector>

#include "bench/support/RawFirebird.h"

namespace benchutil {

inline void RunLocale(TRawFirebird& master, const std::string& language = "ENGLISH")
{
    master.Run("SELECT * FROM LOCALE WHERE LINKEDTO = ?", {language});
}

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
