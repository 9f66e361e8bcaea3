#pragma once
// Posted values of a dialog as the pages send them: items joined by U+00FF.
#include <string>
#include <vector>

namespace dialogtest {

inline const std::string kSep = "\xC3\xBF";

inline std::string Vars(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : kSep) + item;
    return text;
}

}  // namespace dialogtest
