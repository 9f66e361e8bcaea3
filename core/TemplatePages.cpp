#include "core/TemplatePages.h"

#include "core/DataWeb.h"
#include "core/RecordWriter.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

constexpr std::string_view kAdminStart = "{ADMIN START}";
constexpr std::string_view kAdminEnd = "{ADMIN END}";

}  // namespace

void AdminBlocks(TDM& DM, std::vector<std::string>& Lines)
{
    db::TQuery& users = DM.TableUsers;
    const bool administrator =
        HasCurrentRow(users) && platform::Trim(users.FieldByName("USERTYPE").AsString()) == "Administrator";
    if (administrator) {
        for (std::string& line : Lines) {
            line = platform::ReplaceAll(std::move(line), kAdminStart, "");
            line = platform::ReplaceAll(std::move(line), kAdminEnd, "");
        }
        return;
    }
    bool inBlock = false;
    for (std::string& line : Lines) {
        if (inBlock) {
            const bool closes = line.find(kAdminEnd) != std::string::npos;
            line.clear();
            inBlock = !closes;
        } else if (line.find(kAdminStart) != std::string::npos) {
            line.clear();
            inBlock = true;  // a block never closes on the line that opened it
        }
    }
}

std::string FullContactName(TDM& DM, TFillState& State)
{
    std::string keyName;
    db::TQuery* record = GetTableDetails(DM, State.Args.MainTableName, keyName);
    if (State.Args.Unique_id.empty() && record && !keyName.empty()) {
        DM.CheckTableOpen(*record);
        if (record->Locate(platform::UpperCase(keyName), State.Args.LocalID) && !State.Args.LocalID.empty())
            State.Args.Unique_id = platform::Trim(record->FieldByName("UNIQUE_ID").AsString());
    }
    if (State.Args.Unique_id.empty())
        return {};
    db::TQuery& contacts = DM.CheckTableOpen(DM.TableCustomer);
    // A key that names no contact shows no name, never the name of the row the query happened to be on.
    if (!contacts.Locate("UNIQUE_ID", State.Args.Unique_id))
        return {};
    return EscapeTemplateValue(platform::Trim(contacts.FieldByName("NAME").AsString()) + " " +
                               platform::Trim(contacts.FieldByName("SURNAME").AsString()));
}

}  // namespace core
