// Record deletion, deletion of a contact's stored file, and the contact export, with their members.
#include "pageengine/RecordActions.h"

#include "core/Caller.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/RecordOwners.h"
#include "core/RecordWriter.h"
#include "pageengine/Builders.h"
#include "pageengine/FilePaths.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

namespace fs = std::filesystem;

const char* const kCrLf = "\r\n";

// Both values are JSON-escaped before they are placed inside the quotes.
std::string DeleteReply(const std::string& localId, const std::string& table)
{
    return "{\"replyCode\":202,\"replyText\":\"Ok\",\"local_id\":\"" + platform::JsonString(localId) +
           "\",\"operation\":\"Delete\",\"TheTable\":\"" + platform::JsonString(table) + "\"}";
}

// A contact's stored file: <site>/Communications/<contact>/Files/<name>. A missing file is no error.
void DeleteContactFile(const std::string& site, const std::string& contact, const std::string& name)
{
    // Both names must pass IsPlainPathName before they are joined into a path.
    for (const std::string* part : {&contact, &name}) {
        if (!IsPlainPathName(*part))
            throw platform::EComError(platform::E_INVALIDARG, "'" + *part + "' is not a file of a contact");
    }
    const std::string path = GetDiskPath(site, "/Communications/" + contact + "/Files/" + name);
    std::error_code error;
    // symlink_status examines a link itself, not its target, so a link is removed as a link. A
    // failed status also counts as not existing and returns quietly.
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) return;
    if (fs::is_directory(status))
        throw platform::EComError(platform::E_INVALIDARG, "'" + name + "' is not a file of a contact");
    // fs::remove returns false without an error when the entry has already gone. Only a set error
    // code is reported.
    if (!fs::remove(path, error) && error)
        throw platform::EComError(platform::E_FAIL, "The file " + name + " could not be deleted: " + error.message());
}

// The sections of an export, in order: option name and table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSections = {{
    {"expbasic", "ADDRBOOK"},
    {"expevents", "EVENTS"},
    {"exptasks", "TASKPAD"},
    {"expnotes", "NOTES"},
    {"expissues", "ISSUES"},
    {"expcalls", "CALLS"},
    {"expoppor", "OPPOR"},
}};

// Each value is followed by a comma, so every header and row line ends with one. For example, a"b
// becomes "a""b",.
std::string Quoted(const std::string& value) { return "\"" + platform::ReplaceAll(value, "\"", "\"\"") + "\","; }

void WriteHeader(db::TQuery& query, std::vector<std::string>& lines)
{
    std::string line;
    for (const std::string& name : query.FieldNames()) line += Quoted(name);
    lines.push_back(line);
}

void WriteRow(db::TQuery& query, std::vector<std::string>& lines)
{
    std::string line;
    for (std::size_t i = 0; i < query.FieldCount(); ++i) line += Quoted(query.Field(i).AsBlob());
    lines.push_back(line);
}

// One section: the contact's rows of the section's table, when its option was posted and it has any.
void WriteTable(core::TDM& DM, db::TQuery& query, std::vector<std::string>& lines, const std::string& site,
                std::string_view option, std::string_view table, const std::string& key, const std::string& MyVar)
{
    (void)site;
    // The option is found as a plain substring of MyVar, anywhere in it.
    if (MyVar.find(option) == std::string::npos) return;
    // A section of a module the caller may not view is left out.
    if (!core::MayViewTable(DM.Caller, std::string(table))) return;
    DM.QueryOpen(query, "SELECT * FROM " + std::string(table) + " WHERE UNIQUE_ID = ?", {key});
    // A table without rows for the contact adds no lines at all, not even the TABLE line.
    if (query.Eof()) {
        query.Close();
        return;
    }
    // The statement as it reads the rows, with the key written in.
    lines.push_back("TABLE:" +
                    platform::UpperCase("SELECT * FROM " + std::string(table) + " WHERE UNIQUE_ID = '" +
                                        platform::ReplaceAll(key, "'", "''") + "'") +
                    kCrLf);
    // A header or row that fails to write is logged and left out, and the section goes on.
    try {
        WriteHeader(query, lines);
    } catch (const std::exception& error) {
        core::LogIgnoredError("Contact export header of " + std::string(table), error.what());
    }
    for (; !query.Eof(); query.Next()) {
        try {
            WriteRow(query, lines);
        } catch (const std::exception& error) {
            core::LogIgnoredError("Contact export row of " + std::string(table), error.what());
        }
    }
    // The empty line ends the section.
    lines.emplace_back();
    query.Close();
}

const TBuilderRegistration kDeleteRecord("DeleteRecord", [](TCall& call) {
    return DeleteRecordAjaxFinal(call.DM(), call.Arg("TheTable"), call.Arg("LocalID"), call.Arg("DataFromPath"),
                                 call.Arg("ounique_id"));
});

// This differs from DeleteRecord only in which argument supplies the order key, which
// DeleteRecordAjaxFinal ignores.
const TBuilderRegistration kDeleteRecordAjax("DeleteRecordAjax", [](TCall& call) {
    return DeleteRecordAjaxFinal(call.DM(), call.Arg("TheTable"), call.Arg("LocalID"), call.Arg("DataFromPath"),
                                 call.Arg("Unique_ID"));
});

const TBuilderRegistration kDeleteAddrItem("DeleteAddrItem", [](TCall& call) {
    const std::string& type = call.Arg("TheType");
    // The type is matched without regard to case. "files" deletes a stored file, after write
    // access to the contact is required, and answers an empty text. Any other type is used as a
    // table word with locId as the key.
    if (platform::LowerCase(type) == "files") {
        core::RequireRecordVisible(call.DM(), "ADDRBOOK", call.Arg("Unique_ID"), core::TRecordUse::Write);
        DeleteContactFile(call.Arg("DataFromPath"), call.Arg("Unique_ID"), call.Arg("locId"));
        return std::string();
    }
    return DeleteRecordAjaxFinal(call.DM(), type, call.Arg("locId"), call.Arg("DataFromPath"), "");
});

const TBuilderRegistration kDownloadCSVContact("DownloadCSVContact", [](TCall& call) {
    // The contact itself must be visible before any section is read. Each section's table is then
    // checked in WriteTable.
    core::RequireRecordVisible(call.DM(), "ADDRBOOK", call.Arg("Unique_ID"));
    return ExportIndividual(call.Arg("DataFromPath"), call.DM(), call.Arg("MyVar"), call.Arg("Unique_ID"));
});

}  // namespace

std::string DeleteRecordAjaxFinal(core::TDM& DM, const std::string& TheTable, const std::string& LocalID,
                                  const std::string& site, const std::string& orderKey)
{
    (void)site;
    (void)orderKey;
    db::TQuery* query = DM.GetTheTable(TheTable);
    // An unknown word gives a null query and the failure text. DeleteRecord receives the name in
    // upper case, while the reply echoes the word as given.
    if (!query || !core::DeleteRecord(DM, *query, LocalID, platform::UpperCase(TheTable))) return kNotDeleted;
    return DeleteReply(LocalID, TheTable);
}

std::string ExportIndividual(const std::string& site, core::TDM& DM, const std::string& MyVar,
                             const std::string& Unique_ID)
{
    std::vector<std::string> lines;
    // Sections are written in kSections order, all through the shared DM.Query3.
    for (const auto& [option, table] : kSections)
        WriteTable(DM, DM.Query3, lines, site, option, table, Unique_ID, MyVar);
    std::string text;
    // CR LF is placed only between lines. The text still ends with CR LF because the last section
    // closes with an empty line.
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? kCrLf : "") + lines[i];
    return text;
}

}  // namespace pageengine
