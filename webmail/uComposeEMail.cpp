/*
 * Serves the compose page: it fills dialog templates, lists the message template files as script
 * data, and manages the user's send-attachment folder (a table with delete links, copying a site
 * file in, deleting one file or all of them). Callers pass in the site folder and the data root.
 * FileNames gives the sorted file names that both the template list and the attachment table walk.
 * Every input that becomes part of a path is checked as a plain name first, and AddAttachmentFinal
 * compares resolved paths with the site folder before it copies anything.
 */
#include "webmail/uComposeEMail.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "core/DataWeb.h"
#include "core/FieldValues.h"
#include "core/FuncsWeb.h"
#include "core/Helpers.h"
#include "core/RecordOwners.h"
#include "core/SendEmail.h"
#include "core/TemplateEngine.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "platform/Strings.h"
#include "webmail/uLoadEMail.h"

namespace webmail {
namespace fs = std::filesystem;

namespace {

// The names of the files directly in folder, sorted.
std::vector<std::string> FileNames(const std::string& folder)
{
    // With the error_code overload, a missing or unreadable folder gives an end iterator instead
    // of throwing, so the list is just empty. Only entries that core::MyFilter accepts are kept.
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (core::MyFilter(entry)) names.push_back(entry.path().filename().string());
    // Sorting fixes the order, so the template list and the attachment table come out the same on
    // every call, whatever order the directory gives.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string GetEMailDialogFinal(core::TDM& DM, const std::string& dataRoot, const std::string& DialogName,
                                const std::string& EventID, const std::string& Skin, const std::string& Language)
{
    // DialogName is used in the "PageEMail/<name>.htm" path, so it is rejected before any path is
    // built from it.
    if (!core::IsSiteFolderName(DialogName))
        throw platform::EComError(platform::E_INVALIDARG, "DialogName: '" + DialogName + "' is not a dialog name");
    // The visibility check runs before the EVENTS query, so the template engine can only read a
    // visible event from TableEvents. The query must be open before ParseFile runs.
    core::RequireRecordVisible(DM, "EVENTS", EventID);
    DM.QueryOpen(DM.TableEvents, "SELECT * FROM EVENTS WHERE EVENTID = ?", {EventID});
    core::TParseArgs args;
    args.Language = Language;
    args.Skin = Skin;
    args.MainTableName = core::GetMainTable(DialogName);
    std::vector<std::string> lines;
    core::ParseFile(DM, core::AddBackSlash(dataRoot) + "PageEMail/" + DialogName + ".htm", lines, args);
    return platform::Trim(core::StripCRLF(lines));
}

std::string GetEmailTemplatesFinal(const std::string& templatesFolder, const std::string& webFolder)
{
    // A site without a templates folder has no templates: the empty list.
    std::error_code error;
    // With an error_code, is_directory returns false on any failure, so an unreadable folder is
    // treated like a missing one and gives the empty list.
    const bool folder = fs::is_directory(templatesFolder, error);
    const std::string& base = webFolder;
    std::vector<std::string> lines{"template_templates : ["};
    // A "," goes before every item except the first. For files a and b this gives "{" ... "}",
    // ",", "{" ... "}".
    bool first = true;
    for (const std::string& name : folder ? FileNames(templatesFolder) : std::vector<std::string>()) {
        if (!first) lines.push_back(",");
        first = false;
        lines.push_back("{");
        lines.push_back("title : \"" + platform::JsString(name) + "\",");
        // webFolder is prefixed as it stands, with no separator added, so the caller must supply
        // the trailing "/".
        lines.push_back("src : \"" + platform::JsString(base + name) + "\",");
        lines.push_back("description : \"" + platform::JsString(base + name) + "\"");
        lines.push_back("}");
    }
    lines.push_back("],");
    // With no folder or no files the answer is only "template_templates : [" and "]," on separate
    // lines.
    return platform::JoinLines(lines);
}

std::string GetEmailAttachSendFinal(core::TDM& DM, const std::string& UserID)
{
    // The folder is made for a user of the site only.
    KnownKey(MailSiteOf(DM, {}), core::TSiteKey::User, UserID, "UserID");
    // KnownKey has already accepted UserID, so this call, which passes true unlike the add and
    // delete paths, only runs for a user of the site.
    const std::string folder = core::SendAttachFolder(DM.SiteFolder(), UserID, true);
    std::string rows;
    for (const std::string& name : FileNames(folder)) {
        // Files that core::IsSendAttachmentName rejects are left out, so the table can be empty
        // even when the folder holds files.
        if (!core::IsSendAttachmentName(name)) continue;
        // The name is escaped once per context: HtmlText for the cell, and UrlComponent then
        // HtmlAttr for the query value inside the href attribute.
        rows += "<tr><td>" + platform::HtmlText(name) +
                "</td><td><a data-ajax=\"false\" href=\"./DialogAttach.asp?action=delete&filename=" +
                platform::HtmlAttr(platform::UrlComponent(name)) +
                "\"><img src=\"../images/DeleteOld.gif\">&nbsp;Delete</a></td></tr>";
    }
    // No rows gives "" rather than an empty table.
    return rows.empty() ? std::string() : "<table>" + rows + "</table>";
}

std::string AddAttachmentFinal(const std::string& siteFolder, const std::string& UserID, const std::string& source)
{
    // Compared where links lead: a link inside the site may point elsewhere.
    std::error_code error;
    // weakly_canonical resolves links and ".." in the existing part of each path. The trailing "/"
    // keeps "/sites/a" from matching "/sites/ab/x".
    const std::string site = fs::weakly_canonical(siteFolder, error).string() + "/";
    const std::string real = fs::weakly_canonical(source, error).string();
    // A source such as "<site>/../other/x" resolves outside the prefix and is refused before
    // anything is copied.
    if (error || real.compare(0, site.size(), site) != 0)
        throw platform::EComError(platform::E_INVALIDARG,
                                  "Filename: only a file of the site's own folder can be attached");
    // The check runs on the resolved path, so a link counts by its target. Directories and missing
    // files are refused.
    if (!fs::is_regular_file(real, error))
        throw platform::EComError(platform::E_INVALIDARG,
                                  "Filename: '" + fs::path(source).filename().string() + "' is not a file to attach");
    // The source as given and its resolved target are both checked, so a link cannot get past the
    // check by its own name or by the name of its target.
    if (platform::IsPrivateFile(source) || platform::IsPrivateFile(real))
        throw platform::EComError(platform::E_INVALIDARG,
                                  "Filename: '" + fs::path(source).filename().string() + "' cannot be attached");
    const std::string folder = core::SendAttachFolder(siteFolder, UserID, false);
    // The target takes the file name of source, not of real, so a link is copied under the link's
    // own name.
    const std::string target = folder + "/" + fs::path(source).filename().string();
    // An attachment of the same name is replaced in one step, never left half copied.
    std::string copyError;
    // A failed copy is only logged. The answer below is returned either way.
    if (!platform::CopyFileSafely(real, target, false, copyError)) core::LogIgnoredError("AddAttachment", copyError);
    // For example "<source><br><folder>/a.pdf".
    return source + "<br>" + target;
}

void DeleteAttachSendFileFinal(const std::string& siteFolder, const std::string& UserID, const std::string& Filename)
{
    // Filename must be one plain name before it is resolved inside the folder.
    if (!core::IsSiteFolderName(Filename))
        throw platform::EComError(platform::E_INVALIDARG, "Filename: '" + Filename + "' is not a file name");
    const std::string folder = core::SendAttachFolder(siteFolder, UserID, false);
    const std::string file = platform::ResolveFilePath(folder, Filename);
    std::error_code error;
    // symlink_status does not follow links, so a link is removed itself rather than its target.
    // Directories are left alone, and a missing file does nothing.
    const fs::file_status status = fs::symlink_status(file, error);
    if (fs::exists(status) && !fs::is_directory(status)) fs::remove(file, error);
}

void DeleteSendAttachFinal(const std::string& siteFolder, const std::string& UserID)
{
    const std::string folder = core::SendAttachFolder(siteFolder, UserID, false);
    std::error_code error;
    // Files are deleted only when the folder exists, and the folder is never made here.
    if (fs::is_directory(folder, error)) core::DeleteAllFilesFromDir(folder);
}

}  // namespace webmail
