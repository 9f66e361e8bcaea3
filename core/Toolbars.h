#pragma once
// The toolbar at the top of a page: the active TOOLBARS rows of one bar in groups of buttons, the view buttons of
// the issue, task and opportunity pages, and the fixed groups every toolbar ends with (quick messages, users,
// theme, local time). Captions are translated; text from the database is escaped for where it lands.
#include <string>
#include <vector>

namespace core {

class TDM;

// One button cell of a fixed tool group, appended to lines when canInsert and canView are both true; column then
// counts on and returns to 0 after lastColumn. caption is an English text ("In&nbsp;Progress" is looked up as
// "In Progress"); image is a file name under "../../Images/Small/"; action a call of the page's script.
void WriteToolOption(TDM& dm, const std::string& language, std::vector<std::string>& lines, int lastColumn,
                     bool canInsert, bool canView, int& column, const std::string& caption, const std::string& image,
                     const std::string& action);

// The HTML of the toolbar toolbarName for the user userID, in language: its lines, each followed by CR LF.
// The user's USERTYPE decides whether the group "Administration" is shown, and the user's view and insert rights
// whether the view buttons are; a userID with no USERS row has neither.
std::string GetToolbarFinal(TDM& dm, const std::string& toolbarName, const std::string& userID,
                            const std::string& language);

}  // namespace core
