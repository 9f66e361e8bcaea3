// The fragments of the phone front end: a module's records as a list view (events, tasks, notes, issues, calls,
// campaigns, opportunities, mail accounts, folders and messages), the contact search, a dialog page filled from a
// template of the Mobi folder, the saving of a contact edited on the phone, the sender list of a mail form and the
// footer bar.
//
// Every value reaches SQL bound; tables, date and key columns come only from the type table below. Values from the
// database, a mail or the request are escaped where they land; the list markup is written as the pages expect it.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "builders/uLoadGrids.h"
#include "core/Caller.h"
#include "core/DataWeb.h"
#include "core/FieldValues.h"
#include "core/FuncsWeb.h"
#include "core/PostedValues.h"
#include "core/RecordOwners.h"
#include "core/RecordWriter.h"
#include "core/SelectLists.h"
#include "core/TemplateEngine.h"
#include "core/Translate.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/DateTime.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace builders {

namespace {

using platform::HtmlText;

// The four shapes a list takes. Records are module rows shown with their contact. Email is one
// folder's messages, split by day. Folders is an account's folders with message counts. Accounts
// is the visible POP3 accounts.
enum class TListKind { Records, Email, Folders, Accounts };

// One type word of the module lists.
struct TMobType {
    // Matched exactly and with case against the request's TheType (FindMobType uses ==), so
    // "events" finds no entry.
    std::string_view word;
    TListKind kind;
    // Named in the SQL text of a Records list, and passed to core::ModuleOfTable to pick the
    // module whose view right the caller needs.
    std::string_view table;
    std::string_view query;       // the data module's query component
    // Records and Email lists sort by it newest first and show it on each row; only Accounts and
    // Folders leave it empty, and they never read it.
    std::string_view dateColumn;  // "" for none
    // The two lines of a row's third part, joined by GetCombiFields; an empty name drops its line.
    std::string_view column1, column2;
    // The key each row's links carry as local_id. For Folders it is ACCOUNTID, so every folder
    // link carries its account.
    std::string_view idColumn;
    std::string_view page;  // after the prefix
};

// Tasks and TaskPad, and Oppor and Opportunities, list the same table with the same columns under
// two words. FindMobType returns the first entry whose word matches.
const TMobType kMobTypes[] = {
    {"Events", TListKind::Records, "EVENTS", "TableEvents", "FSTART", "CAPTION", "", "EVENTID",
     "DialogGet.asp?Dialog=Calendar\\Details.htm"},
    {"Tasks", TListKind::Records, "TASKPAD", "TableTasks", "DUEDATE", "SUBJECT", "", "TASK_ID",
     "DialogGet.asp?Dialog=Tasks\\Details.htm"},
    {"TaskPad", TListKind::Records, "TASKPAD", "TableTasks", "DUEDATE", "SUBJECT", "", "TASK_ID",
     "DialogGet.asp?Dialog=Tasks\\Details.htm"},
    {"Notes", TListKind::Records, "NOTES", "TableNotes", "FTIMESTAMP", "SUBJECT", "THETYPE", "NOTE_ID",
     "DialogGet.asp?Dialog=Notes\\Details.htm"},
    {"Issues", TListKind::Records, "ISSUES", "TableIssues", "SUBMITTED", "ISSUENAME", "STATUS", "ISSUE_ID",
     "DialogGet.asp?Dialog=Issues\\Details.htm"},
    {"Calls", TListKind::Records, "CALLS", "TableCalls", "FTIMESTAMP", "SUBJECT", "THETYPE", "CALL_ID",
     "DialogGet.asp?Dialog=Calls\\Details.htm"},
    {"Campaigns", TListKind::Records, "CAMPAIGNS", "TableCampaigns", "CREATEDATE", "CAMPAIGN", "", "CAMP_ID",
     "DialogGet.asp?Dialog=Campaigns\\Details.htm"},
    {"Emails", TListKind::Email, "EMAIL", "TableEmail", "SND", "SBJ", "", "UNIQ_EMAIL",
     "DialogGet.asp?Dialog=Emails\\Details.htm"},
    {"Accounts", TListKind::Accounts, "ACCOUNTS", "TableAccounts", "", "", "", "ACCOUNTID",
     "SearchFoldersResults.asp?"},
    {"Folders", TListKind::Folders, "EMAILFOLDERS", "TableEmailFolders", "", "", "", "ACCOUNTID",
     "SearchTableResults.asp?TheType=Emails"},
    {"Oppor", TListKind::Records, "OPPOR", "TableOppor", "CREATEDATE", "OPPORNAME", "", "OPPOR_ID",
     "DialogGet.asp?Dialog=Opportunities\\Details.htm"},
    {"Opportunities", TListKind::Records, "OPPOR", "TableOppor", "CREATEDATE", "OPPORNAME", "", "OPPOR_ID",
     "DialogGet.asp?Dialog=Opportunities\\Details.htm"},
};

// Linear search over kMobTypes. An unknown word gives nullptr, which MobGetTableSearchResultsFinal
// turns into the "No data found" text rather than an error.
const TMobType* FindMobType(const std::string& word)
{
    for (const TMobType& type : kMobTypes)
        if (type.word == word) return &type;
    return nullptr;
}

// A statement's condition with its values.
struct TCondition {
    // SQL fragment with one ? per entry of values, in the same order; joining two conditions must
    // append both the text and the values in that order, as OpenList does.
    std::string text;
    core::TSqlParams values;
};

// "&nbsp;" for an empty part.
std::string FormatEmptyField(const std::string& html) { return html.empty() ? "&nbsp;" : html; }

// A value in a link: URL-encoded, then as an attribute value.
std::string LinkValue(const std::string& value) { return platform::HtmlAttr(platform::UrlComponent(value)); }

// MR_MS, NAME and SURNAME of the contact row, each trimmed and followed by a blank where not empty.
std::string FormatCustomerLink(db::TQuery& contact)
{
    // Each part keeps a trailing blank. For example, MR_MS "Mr", NAME " Ann " and SURNAME "" give
    // "Mr Ann ".
    std::string name;
    // Without a current row (no contact with that key), name stays empty and the result is
    // "&nbsp;".
    if (core::HasCurrentRow(contact))
        for (const char* column : {"MR_MS", "NAME", "SURNAME"}) {
            const std::string part = platform::Trim(contact.FieldByName(column).AsString());
            if (!part.empty()) name += part + " ";
        }
    return FormatEmptyField(HtmlText(name));
}

// The first column's text, then "<br>" (when the first gave text) and the second's.
std::string GetCombiFields(db::TQuery& row, std::string_view column1, std::string_view column2)
{
    // Each value is escaped on its own while "<br>" is added raw as markup. For example, SUBJECT
    // "Call back" and THETYPE "Phone" give "Call back<br>Phone"; an empty first column gives just
    // "Phone".
    std::string html = column1.empty() ? "" : HtmlText(row.FieldByName(std::string(column1)).AsString());
    if (!column2.empty()) {
        if (!html.empty()) html += "<br>";
        html += HtmlText(row.FieldByName(std::string(column2)).AsString());
    }
    return html;
}

// The unread and the total count of a folder's messages.
void GetEmailCount(core::TDM& DM, const std::string& accountId, const std::string& folderId, long long& unread,
                   long long& total)
{
    db::TQuery count(DM.IBDatabase1, DM.IBTransaction1);
    // A message counts as unread when RED is anything but 1, NULL included. Field 0 is the count
    // of all the folder's messages and field 1 the unread sum.
    core::QueryOpen(count,
                    "SELECT COUNT(*), SUM(CASE WHEN RED <> 1 OR RED IS NULL THEN 1 ELSE 0 END) FROM EMAIL "
                    "WHERE ACCOUNTID = ? AND FOLDERID = ?",
                    {accountId, folderId});
    total = count.Field(0).AsInt64();
    unread = count.Field(1).AsInt64();
}

// "(USERID IN (?, ...) OR USERID IS NULL)" for the visible users, else the user's own and unowned rows.
TCondition UserFilter(core::TDM& DM, const std::string& userId, bool all)
{
    TCondition condition;
    if (!all) {
        // Own rows plus rows with no owner; the one bound value is the user.
        condition.text = "(USERID = ? OR USERID IS NULL)";
        condition.values.emplace_back(userId);
        return condition;
    }
    // One ? per visible user, each ID bound in the same order. For example, users A and B give
    // "(USERID IN (?, ?) OR USERID IS NULL)" with the values A, B.
    std::string marks;
    for (const std::string& id : core::VisibleUsers(DM, userId)) {
        marks += marks.empty() ? "?" : ", ?";
        condition.values.emplace_back(id);
    }
    condition.text = "(USERID IN (" + marks + ") OR USERID IS NULL)";
    return condition;
}

// The mail accounts of the visible users.
std::vector<std::string> GetMyAccounts(core::TDM& DM, const std::string& userId)
{
    // With all set, this covers the accounts of every user core::VisibleUsers returns, plus
    // accounts with no USERID.
    const TCondition users = UserFilter(DM, userId, true);
    db::TQuery query(DM.IBDatabase1, DM.IBTransaction1);
    core::QueryOpen(query, "SELECT ACCOUNTID FROM ACCOUNTS WHERE " + users.text, users.values);
    std::vector<std::string> ids;
    // Only the keys; OpenList checks against them whether a Folders or Email list may open, and an
    // Accounts list uses them as its IN list.
    for (; !query.Eof(); query.Next()) ids.push_back(query.Field(0).AsString());
    return ids;
}

// The issue filter: narrows the whole list.
TCondition IssueFilter(const std::string& searchOn, const std::string& userId)
{
    // Each condition starts with " AND " because it is appended to the user or contact filter. Any
    // SearchOn other than the three words adds nothing.
    if (searchOn == "MYISSUES") return {" AND USERID = ?", {userId}};
    if (searchOn == "NEWISSUES") return {" AND STATUS = ?", {"New"}};
    // Takes no bound value: the empty-string test is in the SQL text itself.
    if (searchOn == "UNASSIGNED") return {" AND (USERID IS NULL OR USERID = '')", {}};
    return {};
}

// The request's arguments, filled by brace order in MobGetTableSearchResultsFinal (Unique_ID,
// Language, Folder, UserID, SearchOn, LocalID), so that call and this member order must change
// together.
struct TListRequest {
    // Its meaning depends on the kind: the contact for Records, the account for Folders, the
    // folder for Email.
    std::string recordKey;
    std::string language;
    std::string folder;
    std::string userId;
    // "ALL" widens Records to the visible users, "unread" narrows Email, and MYISSUES, NEWISSUES
    // and UNASSIGNED filter Issues.
    std::string searchOn;
    // The account of an Email list.
    std::string localId;
};

// What the rows of one list share while it is written.
struct TListState {
    // Both type and request are references, so the state must not outlive the objects
    // MobGetTableList passes in.
    const TMobType& type;
    const TListRequest& request;
    std::string page;        // the page each row links to
    std::string deleteText;  // "Delete record", translated
    std::string emailAccountId;
    platform::TDateTime previousDay;  // of the last mail row, for the day dividers
    // Joined in order by WrapList; a divider that OpenList writes comes first.
    std::vector<std::string> lines;
};

// The link of one row, the key it links with, and its date (not for accounts and folders).
struct TRowLink {
    // link2 is set only for Folders, as the second anchor of a folder row. date stays empty for
    // Accounts and Folders.
    std::string localId, link, link2, date;
};

// Opens query on the rows of the list, after the divider line the list starts with; false when the caller may not
// see what the list would show (an account that is not one of the visible users').
bool OpenList(core::TDM& DM, TListState& list, const std::vector<std::string>& accounts, db::TQuery& query)
{
    const TMobType& type = list.type;
    const TListRequest& request = list.request;
    // Membership in the caller's visible accounts decides whether a Folders or Email list may open
    // at all.
    auto visibleAccount = [&accounts](const std::string& id) {
        return std::find(accounts.begin(), accounts.end(), id) != accounts.end();
    };
    switch (type.kind) {
    case TListKind::Folders: {
        // For Folders, recordKey is the account.
        if (!visibleAccount(request.recordKey)) return false;
        db::TQuery account(DM.IBDatabase1, DM.IBTransaction1);
        core::QueryOpen(account, "SELECT NAME FROM ACCOUNTS WHERE ACCOUNTID = ?", {request.recordKey});
        // The account name is escaped; if no account row is found, the divider is empty.
        list.lines.push_back("<li data-role=\"list-divider\">" +
                             HtmlText(account.Eof() ? "" : account.Field(0).AsString()) + "</li>");
        DM.QueryOpen(query, "SELECT * FROM EMAILFOLDERS WHERE ACCOUNTID = ?", {request.recordKey});
        break;
    }
    case TListKind::Email: {
        // For Email, localId is the account and recordKey the folder.
        if (!visibleAccount(request.localId)) return false;
        db::TQuery account(DM.IBDatabase1, DM.IBTransaction1);
        core::QueryOpen(account, "SELECT ACCOUNTID, NAME FROM ACCOUNTS WHERE ACCOUNTID = ?", {request.localId});
        // The key is read back from the account row, and is empty when none is found. Every delete
        // link of the list carries it.
        list.emailAccountId = account.Eof() ? "" : account.Field(0).AsString();
        const std::string accountName = account.Eof() ? "" : account.Field(1).AsString();
        db::TQuery folder(DM.IBDatabase1, DM.IBTransaction1);
        core::QueryOpen(folder, "SELECT FOLDERNAME FROM EMAILFOLDERS WHERE ACCOUNTID = ? AND FOLDERID = ?",
                        {request.localId, request.recordKey});
        list.lines.push_back("<li data-role=\"list-divider\">" + HtmlText(accountName) + " - " +
                             HtmlText(folder.Eof() ? "" : folder.Field(0).AsString()) + "</li>");
        // Only the exact word "unread" narrows the list. Newest first, so each day's messages sit
        // together under the one divider WriteListRow writes when the day changes.
        DM.QueryOpen(query,
                     "SELECT * FROM EMAIL WHERE ACCOUNTID = ? AND FOLDERID = ?" +
                         std::string(request.searchOn == "unread" ? " AND (RED <> 1 OR RED IS NULL)" : "") +
                         " ORDER BY " + std::string(type.dateColumn) + " DESC",
                     {request.localId, request.recordKey});
        break;
    }
    case TListKind::Accounts: {
        // Without a visible account there is nothing to list (the other users' accounts stay theirs).
        if (accounts.empty()) return false;
        // The same pattern as UserFilter: one ? per visible account, with each key bound in order.
        std::string marks;
        core::TSqlParams values;
        for (const std::string& id : accounts) {
            marks += marks.empty() ? "?" : ", ?";
            values.emplace_back(id);
        }
        // MAILTYPE's value is bound last, after the account keys, matching where its ? stands in
        // the statement.
        values.emplace_back("POP3");
        DM.QueryOpen(query,
                     "SELECT * FROM ACCOUNTS WHERE ACCOUNTID IN (" + marks + ") AND MAILTYPE = ? ORDER BY NAME DESC",
                     values);
        break;
    }
    case TListKind::Records: {
        // The issue filter applies only to the ISSUES table; other tables get an empty condition.
        const TCondition issues = type.table == "ISSUES" ? IssueFilter(request.searchOn, request.userId) : TCondition{};
        TCondition where;
        // An empty key or the literal "undefined" falls through to the user filter. Otherwise the
        // list is that one contact's records, after the contact passes core::RequireRecordVisible.
        if (!request.recordKey.empty() && request.recordKey != "undefined") {
            core::RequireRecordVisible(DM, "ADDRBOOK", request.recordKey);
            where = {"UNIQUE_ID = ?", {request.recordKey}};  // the records of one contact
        } else {
            where = UserFilter(DM, request.userId, request.searchOn == "ALL");
        }
        where.text += issues.text;
        where.values.insert(where.values.end(), issues.values.begin(), issues.values.end());
        // The table and the date column come from kMobTypes, and values are bound. For example,
        // Notes with SearchOn "ALL" and two visible users gives "SELECT * FROM NOTES WHERE (USERID
        // IN (?, ?) OR USERID IS NULL) ORDER BY FTIMESTAMP DESC".
        DM.QueryOpen(query,
                     "SELECT * FROM " + std::string(type.table) + " WHERE " + where.text + " ORDER BY " +
                         std::string(type.dateColumn) + " DESC",
                     where.values);
        break;
    }
    }
    // True means the query is open, possibly with no rows.
    return true;
}

// Builds the anchors of one row. idValue is the row's idColumn value, handed to the detail and
// delete targets as local_id.
TRowLink RowLink(core::TDM& DM, const TListState& list, db::TQuery& query, const std::string& idValue)
{
    TRowLink row;
    switch (list.type.kind) {
    case TListKind::Accounts:
        // The accounts page already ends with "?", so accountid follows without "&".
        row.localId = query.FieldByName("ACCOUNTID").AsString();
        row.link =
            "<a data-ajax=\"false\" class=mOver2 href=\"" + list.page + "accountid=" + LinkValue(row.localId) + "\"  >";
        break;
    case TListKind::Folders: {
        row.localId = query.FieldByName("FOLDERID").AsString();
        // In a folder link, unique_id is the folder and local_id the account. That is the pair an
        // Email list reads as recordKey and localId.
        const std::string target =
            list.page + "&unique_id=" + LinkValue(row.localId) + "&local_id=" + LinkValue(idValue);
        // Two anchors to the same target: the first asks for unread messages, the second for all
        // of them.
        row.link = "<a data-ajax=\"false\"  href=\"" + target + "&filter=unread\">";
        row.link2 = "<a data-ajax=\"false\" href=\"" + target + "&filter=all\">";
        break;
    }
    default:
        // Records and Email rows: the date column is formatted by core::FormatCompleteDate.
        // UNIQUE_ID becomes localId, which MobGetTableList looks up in ADDRBOOK.
        row.date = core::FormatCompleteDate(DM, query.FieldByName(std::string(list.type.dateColumn)).AsDateTime());
        row.localId = query.FieldByName("UNIQUE_ID").AsString();
        // The two anchor openings differ only in spacing.
        row.link = std::string(list.type.kind == TListKind::Email ? "<a data-ajax=\"false\" href=\""
                                                                  : "<a data-ajax=\"false\"  href=\"") +
                   list.page + "&unique_id=" + LinkValue(row.localId) + "&local_id=" + LinkValue(idValue) + "\">";
        break;
    }
    return row;
}

// The lines of the row query stands on; contact is on the row's contact.
void WriteListRow(core::TDM& DM, TListState& list, db::TQuery& query, db::TQuery& contact, const TRowLink& row,
                  const std::string& idValue)
{
    switch (list.type.kind) {
    case TListKind::Folders: {
        // One count query per folder row.
        long long unread = 0, total = 0;
        GetEmailCount(DM, query.FieldByName("ACCOUNTID").AsString(), row.localId, unread, total);
        // The counts show as "unread - total", for example "3 - 12". link2 follows as a second
        // anchor with no text, the list view's split button.
        list.lines.push_back("<li>" + row.link + "<span class=\"ui-li-count\">" + std::to_string(unread) + " - " +
                             std::to_string(total) + "</span><h3>" +
                             HtmlText(query.FieldByName("FOLDERNAME").AsString()) + "</h3></a>" + row.link2 +
                             "</a></li>");
        break;
    }
    case TListKind::Accounts:
        list.lines.push_back("<li>" + row.link + "<h3>" + HtmlText(query.FieldByName("NAME").AsString()) +
                             "</h3></a></li>");
        break;
    case TListKind::Email: {
        // DateOf drops the time, so all of a day's messages compare equal.
        const platform::TDateTime day =
            platform::DateOf(query.FieldByName(std::string(list.type.dateColumn)).AsDateTime());
        // A divider is written whenever the day differs from the previous row's. The start value
        // set in MobGetTableList is a day far in the past, so the first row opens a divider unless
        // its mail is from that very day.
        if (day != list.previousDay) {
            list.lines.push_back("<li data-role=\"list-divider\">" + HtmlText(core::FormatCompleteDayOnly(DM, day)) +
                                 "</li>");
            list.previousDay = day;
        }
        // The first test wins: unread (RED not 1) shows the closed icon, then a reply shows the
        // sent icon, else the opened one. For example, RED 1 with REPLIED 1 gives MailOpenSent.
        const char* icon =
            query.FieldByName("RED").AsInteger() != 1       ? "<img src=\"./images/MailClosed.png\" align=left />"
            : query.FieldByName("REPLIED").AsInteger() == 1 ? "<img src=\"./images/MailOpenSent.png\" align=left />"
                                                            : "<img src=\"./images/MailOpened.png\" align=left />";
        // A mail row is pushed as four pieces, which WrapList joins with nothing between them.
        list.lines.push_back("<li>");
        list.lines.push_back(row.link + "<span>" + icon + "</span><h3>" +
                             FormatEmptyField(HtmlText(query.FieldByName("MFROM").AsString())) + "</h3><p>" +
                             FormatEmptyField(HtmlText(row.date)) + "</p><p>" +
                             FormatEmptyField(GetCombiFields(query, list.type.column1, list.type.column2)) + "</p>");
        // The delete target carries the folder as folderid, the message key (UNIQ_EMAIL) as
        // myrand, and the account read in OpenList.
        list.lines.push_back("</a><a data-ajax=\"false\"  href= \"./DeleteTheRecord.asp?thetype=email&folderid=" +
                             LinkValue(list.request.recordKey) + "&myrand=" + LinkValue(idValue) +
                             "&accountid=" + LinkValue(list.emailAccountId) + "\">" + list.deleteText);
        list.lines.push_back("</a></li>");
        break;
    }
    case TListKind::Records:
        // A heading with the row's contact name, then its date and combined fields, then a delete
        // link whose thetype is the type word as requested (for example "Notes").
        list.lines.push_back("<li>" + row.link + "<h3>" + FormatCustomerLink(contact) + "</h3><p>" +
                             FormatEmptyField(HtmlText(row.date)) + "</p><p>" +
                             FormatEmptyField(GetCombiFields(query, list.type.column1, list.type.column2)) +
                             "</p></a><a data-ajax=\"false\"  href= \"./DeleteTheRecord.asp?thetype=" +
                             LinkValue(std::string(list.type.word)) + "&local_id=" + LinkValue(idValue) + "\">" +
                             list.deleteText + "</a></li>");
        break;
    }
}

// The list's lines in the list view of its kind.
std::string WrapList(const TMobType& type, const std::vector<std::string>& lines)
{
    // Lines are joined with no separator.
    std::string html;
    for (const std::string& line : lines) html += line;
    // The Email and Records lists use the delete split icon. The Folders list does not, since its
    // split anchor opens all messages.
    switch (type.kind) {
    case TListKind::Email:
        return "<ul data-role=\"listview\"  data-split-icon=\"delete\" data-split-theme=\"d\">" + html + "</ul >";
    case TListKind::Folders: return "<ul data-role=\"listview\"  data-split-theme=\"d\">" + html + "</ul >";
    default: return "<ul data-role=\"listview\"  data-split-icon=\"delete\"  data-split-theme=\"d\">" + html + "</ul >";
    }
}

// The list's markup, or "" when OpenList refuses or the query returns no rows.
std::string MobGetTableList(core::TDM& DM, const TMobType& type, const TListRequest& request)
{
    // Only a Folder of exactly "../../" gives "../"; any other value gives "./".
    const std::string prefix = request.folder == "../../" ? "../" : "./";
    // Aggregate order is type, request, page, deleteText, emailAccountId, previousDay, lines; the
    // fields must be given in that order.
    TListState list{type,
                    request,
                    prefix + std::string(type.page),
                    HtmlText(core::GetTransString(DM, "Delete record", request.language)),
                    {},
                    platform::Date() - 1000,
                    {}};
    // The accounts are read for every kind, though only Folders, Email and Accounts consult them.
    const std::vector<std::string> accounts = GetMyAccounts(DM, request.userId);
    // A shared query component of the data module named by type.query; it is closed before
    // returning.
    db::TQuery& query = *DM.QueryByName(std::string(type.query));
    // The caller turns "" into the "No data found" text.
    if (!OpenList(DM, list, accounts, query)) return "";

    // The contact of each row: one statement, run again per row.
    db::TQuery contact(DM.IBDatabase1, DM.IBTransaction1);
    // Prepared once; for each row it is closed, given the row's localId and opened again.
    contact.SetSQL("SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = :NEWVAR");
    contact.Prepare();
    bool listed = false;
    // listed counts data rows only, so a divider alone does not make the list non-empty.
    for (; !query.Eof(); query.Next()) {
        listed = true;
        const std::string idValue = query.FieldByName(std::string(type.idColumn)).AsString();
        const TRowLink row = RowLink(DM, list, query, idValue);
        // The contact query must be closed before its parameter changes and it reopens.
        contact.Close();
        contact.ParamByName("NEWVAR").SetAsString(row.localId);
        contact.Open();
        WriteListRow(DM, list, query, contact, row, idValue);
    }
    contact.Close();
    query.Close();
    // Even after OpenList wrote a divider, a list with no rows gives "", so an empty folder shows
    // "No data found" instead of a bare header.
    if (!listed) return "";
    return WrapList(type, list.lines);
}

// ---- Members

std::string MobGetTableSearchResultsFinal(core::TDM& DM, const std::string& TheType, const std::string& Unique_ID,
                                          const std::string& Language, const std::string& Folder,
                                          const std::string& UserID, const std::string& SearchOn,
                                          const std::string& LocalID)
{
    std::string list;
    // An unknown TheType skips straight to the no-data text.
    if (const TMobType* type = FindMobType(TheType)) {
        // A module's records, for a caller who may view that module, as its grid.
        DM.Caller.Require(core::TRight::View, core::ModuleOfTable(std::string(type->table)));
        // Brace order follows TListRequest's members.
        list = MobGetTableList(DM, *type, {Unique_ID, Language, Folder, UserID, SearchOn, LocalID});
    }
    if (list.empty()) list = HtmlText(core::GetTransString(DM, "No data found", Language));
    return list;
}

std::string MobGetAddrSearchResultsFinal(core::TDM& DM, const std::string& SearchOn, const std::string& SearchFor,
                                         const std::string& Language, const std::string& UserID)
{
    // Only the column ColumnOf returns for SearchOn enters the SQL text; the request's word itself
    // never does.
    const std::string column = ColumnOf(DM, "ADDRBOOK", SearchOn, "the address book", "SearchOn");
    db::TQuery& query = DM.TableCustomer;
    // An empty search lists the user's contacts by that column, skipping the row keyed 'EMPTY'.
    // Both branches return at most 51 rows and fill DM.TableCustomer.
    if (SearchFor.empty())
        DM.QueryOpen(query,
                     "SELECT * FROM ADDRBOOK WHERE UNIQUE_ID <> 'EMPTY' AND USERID = ? ORDER BY UPPER(" + column +
                         ") ROWS 51",
                     {UserID});
    else
        // The engine folds the letters of every script, as the grid search does (the text as typed, not ours).
        DM.QueryOpen(query,
                     "SELECT * FROM ADDRBOOK WHERE UPPER(" + column +
                         ") STARTING WITH UPPER(?) AND USERID = ? "
                         "ORDER BY UPPER(" +
                         column + ") ROWS 51",
                     {SearchFor, UserID});
    // With no match, a translated paragraph replaces the list.
    if (query.Eof()) return "<p>" + HtmlText(core::GetTransString(DM, "No Contacts found", Language)) + "</p>";
    std::string html;
    for (; !query.Eof(); query.Next()) {
        // Each contact links to the address book details with its key, and shows its name, company
        // and phone; empty parts become "&nbsp;".
        html += "<li><a data-ajax=\"false\" href=\"../DialogGet.asp?Dialog=ABook\\Details.htm&unique_id=" +
                LinkValue(query.FieldByName("UNIQUE_ID").AsString()) + "\"><h3>" + FormatCustomerLink(query) +
                "</h3><p>" + FormatEmptyField(HtmlText(query.FieldByName("COMPANY").AsString())) + "</p><p>" +
                FormatEmptyField(HtmlText(query.FieldByName("PHONE").AsString())) + "</p></a></li>";
    }
    query.Close();
    return "<div class=\"content-primary\"><ul data-role=\"listview\">" + html + "</ul ></div>";
}

// The second record a dialog file opens, by the start of its name.
// The owner of the record is checked by the table and column named last: a message belongs to its account's owner.
struct TDialogRecord {
    // Compared with the start of the lowercased HTMLFile.
    std::string_view prefix;
    std::string_view query;
    std::string_view sql;
    std::string_view ownedTable;
    std::string_view ownedKey;
};
// Order matters, since the first prefix that matches wins; "calendar" and "event" both open
// EVENTS. For an email, the row's ACCOUNTID is checked against ACCOUNTS.
const TDialogRecord kDialogRecords[] = {
    {"note", "TableNotes", "SELECT * FROM NOTES WHERE NOTE_ID = ?", "NOTES", "NOTE_ID"},
    {"task", "TableTasks", "SELECT * FROM TASKPAD WHERE TASK_ID = ?", "TASKPAD", "TASK_ID"},
    {"call", "TableCalls", "SELECT * FROM CALLS WHERE CALL_ID = ?", "CALLS", "CALL_ID"},
    {"issue", "TableIssues", "SELECT * FROM ISSUES WHERE ISSUE_ID = ?", "ISSUES", "ISSUE_ID"},
    {"oppor", "TableOppor", "SELECT * FROM OPPOR WHERE OPPOR_ID = ?", "OPPOR", "OPPOR_ID"},
    {"calendar", "TableEvents", "SELECT * FROM EVENTS WHERE EVENTID = ?", "EVENTS", "EVENTID"},
    {"event", "TableEvents", "SELECT * FROM EVENTS WHERE EVENTID = ?", "EVENTS", "EVENTID"},
    {"email", "TableEmail", "SELECT * FROM EMAIL WHERE UNIQ_EMAIL = ?", "ACCOUNTS", "ACCOUNTID"},
};

// The file is resolved under Mobi, the contact is checked and opened, then at most one second
// record is opened and checked by the file name's prefix, and the template is parsed with those
// queries open.
std::string MobGetDialogFinal(core::TDM& DM, const std::string& HTMLFile, const std::string& MyVars,
                              const std::string& Unique_ID, const std::string& Local_id, const std::string& TheAction,
                              const std::string& MainTable, const std::string& Skin, const std::string& Language,
                              const std::string& UserID)
{
    // Only files of the Mobi folder (its subfolders too).
    std::string file;
    try {
        // ResolveFilePath keeps the file under the Mobi root; its EPathError is rethrown as
        // E_INVALIDARG with the path message appended.
        file = platform::ResolveFilePath(platform::ResolvePath(pageengine::DataRoot(), "Mobi"), HTMLFile);
    } catch (const platform::EPathError& error) {
        throw platform::EComError(platform::E_INVALIDARG,
                                  "HTMLFile: '" + HTMLFile + "' is no file of Mobi (" + error.what() + ")");
    }
    // The contact is checked before it or any other record is opened.
    core::RequireRecordVisible(DM, "ADDRBOOK", Unique_ID);
    DM.QueryOpen(DM.TableCustomer, "SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?", {Unique_ID});
    // For example, "Notes\Details.htm" lowercases to "notes\details.htm", which starts with "note"
    // and opens the NOTES row keyed by Local_id.
    const std::string lower = platform::LowerCase(HTMLFile);
    for (const TDialogRecord& record : kDialogRecords) {
        // rfind at position 0 tests only whether lower starts with the prefix.
        if (lower.rfind(record.prefix, 0) != 0) continue;
        db::TQuery& query = *DM.QueryByName(std::string(record.query));
        DM.QueryOpen(query, std::string(record.sql), {Local_id});
        // The row the dialog shows.
        if (core::HasCurrentRow(query))
            core::RequireRecordVisible(DM, std::string(record.ownedTable),
                                       query.FieldByName(std::string(record.ownedKey)).AsString());
        // Stops at the first match, so at most one record is opened.
        break;
    }
    // Header and Operation both take TheAction.
    core::TParseArgs args;
    args.Header = TheAction;
    args.Operation = TheAction;
    args.Unique_id = Unique_ID;
    args.MainTableName = MainTable;
    args.Skin = Skin;
    args.Language = Language;
    args.userID = UserID;
    args.MyVars = MyVars;
    args.LocalID = Local_id;
    std::vector<std::string> lines;
    core::ParseFile(DM, file, lines, args);
    std::string text;
    // Lines are joined with CRLF, then trimmed, which drops the last CRLF.
    for (const std::string& line : lines) text += line + "\r\n";
    return platform::Trim(text);
}

// The contact is written from MyVars: either the row Unique_ID names, opened for editing, or a new
// row.
std::string MobSetDialogFinal(core::TDM& DM, const std::string& HTMLFile, const std::string& MyVars,
                              const std::string& Unique_ID)
{
    // A key names the contact to change, which must exist and be the caller's to see; without one, a new contact.
    const bool editing = !platform::Trim(Unique_ID).empty() && Unique_ID != "undefined";
    // An edit needs write use of the contact.
    if (editing) core::RequireRecordVisible(DM, "ADDRBOOK", Unique_ID, core::TRecordUse::Write);
    db::TQuery& contact = DM.TableCustomer;
    // Opened even for a new contact; Append then adds the row to this query.
    DM.QueryOpen(contact, "SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?", {Unique_ID});
    std::string separator;
    if (editing) {
        contact.Edit();
        // Edits pass " => " to core::UpdateField; a new contact passes an empty separator.
        separator = " => ";
    } else {
        contact.Append();
        // Runs right after Append, before any field is written.
        core::DoTableCustomerAfterAppend(DM);
    }
    std::string changes;
    bool anyChange = false;
    std::size_t start = 0;
    // Splits MyVars on core::kVarSeparator. The <= reads the piece after the last separator, or
    // the whole string when there is none. For example, "a" SEP "b" yields "a" then "b", after
    // which start passes the size and the loop ends.
    while (start <= MyVars.size()) {
        std::size_t end = MyVars.find(core::kVarSeparator, start);
        if (end == std::string::npos) end = MyVars.size();
        const std::string line = MyVars.substr(start, end - start);
        start = end + core::kVarSeparator.size();
        std::string table, field, value;
        core::ParseFields(line, table, field, value);
        // Pieces without a table, such as an empty MyVars, are skipped.
        if (table.empty()) continue;
        // Only the contact row is written, and never its key.
        const std::string word = platform::LowerCase(table);
        // Only the tables "customer" or "addrbook", in any case, are written; the UNIQUE_ID field
        // never is.
        if ((word != "customer" && word != "addrbook") || platform::SameText(field, "UNIQUE_ID")) continue;
        // Giving the contact to a user requires that user to pass core::RequireOwnerVisible.
        if (platform::SameText(field, "USERID"))
            core::RequireOwnerVisible(DM, value, "the user the contact is given to");
        // The echo escapes each part.
        changes +=
            "Table:" + HtmlText(table) + "&nbsp;Field:" + HtmlText(field) + "&nbsp;Value:" + HtmlText(value) + "<br>";
        bool changed = false;
        std::string note;
        // Every accepted field is written through the "customer" table name, whichever of the two
        // words was sent; changed reports whether this field changed.
        core::UpdateField(DM, "customer", field, value, separator, changed, note);
        anyChange = anyChange || changed;
    }
    // A new contact is always posted. An edit is posted only when some field changed, and is
    // otherwise cancelled.
    if (!editing || anyChange)
        contact.Post();
    else
        contact.Cancel();
    contact.Close();
    return HtmlText(HTMLFile) + "---Unique_id:" + HtmlText(Unique_ID) + " --- " + changes;
}

// Builds the "fromfield" sender list for a mail form.
std::string GetMobEmailFromListFinal(core::TDM& DM, const std::string& Default, const std::string& UserID)
{
    // Only the accounts this user owns, not those of the visible users. They are opened on
    // DM.TableAccounts just before core::GetEmailAccountsFinal builds the list.
    DM.QueryOpen(DM.TableAccounts, "SELECT * FROM ACCOUNTS WHERE USERID = ?", {UserID});
    return core::GetEmailAccountsFinal(DM, "fromfield", Default, "EMAIL");
}

// Each registration binds a builder name to a lambda that reads its arguments by name from the
// call.
const pageengine::TBuilderRegistration kTableSearch("MobGetTableSearchResults", [](pageengine::TCall& call) {
    return MobGetTableSearchResultsFinal(call.DM(), call.Arg("TheType"), call.Arg("Unique_ID"), call.Arg("Language"),
                                         call.Arg("Folder"), call.Arg("UserID"), call.Arg("SearchOn"),
                                         call.Arg("LocalID"));
});

const pageengine::TBuilderRegistration kAddrSearch("MobGetAddrSearchResults", [](pageengine::TCall& call) {
    return MobGetAddrSearchResultsFinal(call.DM(), call.Arg("SearchOn"), call.Arg("SearchFor"), call.Arg("Language"),
                                        call.Arg("UserID"));
});

const pageengine::TBuilderRegistration kGetDialog("MobGetDialog", [](pageengine::TCall& call) {
    // MainTable is derived from HTMLFile by core::GetMainTable, not taken from the request.
    return MobGetDialogFinal(call.DM(), call.Arg("HTMLFile"), call.Arg("MyVars"), call.Arg("Unique_ID"),
                             call.Arg("Local_id"), call.Arg("TheAction"), core::GetMainTable(call.Arg("HTMLFile")),
                             call.Arg("Skin"), call.Arg("Language"), call.Arg("UserID"));
});

const pageengine::TBuilderRegistration kSetDialog("MobSetDialog", [](pageengine::TCall& call) {
    return MobSetDialogFinal(call.DM(), call.Arg("HTMLFile"), call.Arg("MyVars"), call.Arg("Unique_ID"));
});

const pageengine::TBuilderRegistration kEmailFrom("GetMobEmailFromList", [](pageengine::TCall& call) {
    return GetMobEmailFromListFinal(call.DM(), call.Arg("Default"), call.Arg("UserID"));
});

const pageengine::TBuilderRegistration kFooter("MobGetFooterButtons", [](pageengine::TCall& call) {
    // The footer uses the global data module from DMGlob and takes only the language.
    return core::GetMobiButtonsGlob(call.DMGlob(), call.Arg("Language"));
});

}  // namespace

}  // namespace builders
