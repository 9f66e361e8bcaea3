#pragma once
// The page pieces the site administration members put around their answers: the page head with its styles, the
// head of the site list, and the table and page ends.
#include <string>

namespace siteadmin {

// The page head up to the body's font tag. BaseTarget and JavaHead are markup of ours placed as they are; with
// bDisableLinks the link colours are left out.
std::string GetStyle(const std::string& BaseTarget, const std::string& Margins, bool bDisableLinks,
                     const std::string& Onload, const std::string& JavaHead, const std::string& bgColor);
// The head of the site list page (scripts and style rules), without a body tag.
std::string GetStyle3();
std::string GetStartTable();
std::string GetEndTable();
std::string GetEndPage();

}  // namespace siteadmin
