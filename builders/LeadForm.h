#pragma once
// Web-to-lead forms: the code of a site's form for a public web page, and a posted form stored as a lead.
#include <string>
#include <vector>

namespace core {
class TDM;
}

namespace builders {

// The HTML code of the WEBTOLEAD form WebID, posting to MyServer's WebToLeadForm.asp; false when no form has that
// id. Every stored value is escaped for its place in the visitor's page.
bool GetLeadForm(core::TDM& DM, const std::string& WebID, const std::string& MyServer, std::string& Result);

// The value of the first item of MyList that begins with TheRes and "=" (names are case-sensitive); "" when none.
std::string GetVarCustResult(const std::vector<std::string>& MyList, const std::string& TheRes);

// Stores a posted form (items name=value separated by U+00FF) as a new contact with the status "Lead". The post's
// "webid" must name a WEBTOLEAD row, else nothing is stored and the call fails. Values are cut to their column
// sizes in characters, ill-formed UTF-8 replaced; a database error stores nothing.
void PostLeadFormFinal(core::TDM& DM, const std::string& MyVar);

}  // namespace builders
