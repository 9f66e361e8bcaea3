/*
 * Lays out the page engine's interface members as one constant table and answers lookups on it.
 * Each row gives a member's dispid, name, parameters in order, result kind, result parameter,
 * encoding, answer kind, frame flags and gate, and two compile-time checks hold the row count and
 * require a gate on every row. On first use the rows become a vector of TMemberInfo, whose frame
 * flags are split into a data module and a DoYourThing switch. FindMember searches that vector by
 * name ignoring case, FindMemberByDispid by dispid, and MemberRows hands out the raw rows with
 * their flags unsplit.
 */
#include "pageengine/MemberTable.h"

#include <strings.h>

#include <algorithm>
#include <iterator>

namespace pageengine {

namespace {

// Case-blind equality of two views that need not end in a null. The size test comes first, so
// strncasecmp reads exactly a.size() bytes of each and never runs past the shorter one. For
// example "getyear" matches "GetYear", but "GetYear" does not match "GetYearMonthVertical" because
// the lengths differ.
bool SameText(std::string_view a, std::string_view b)
{
    // && stops early, so strncasecmp is only reached when both views have the same length; with
    // two empty views it compares zero bytes and the answer is true.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The page engine's own facts of a member (platform::TMemberRow::flags): which data module the call frame builds
// for the call, and whether the result passes DoYourThing.
enum TFrameFlag : unsigned { kNoModule = 0, kSiteModule = 1, kMasterModule = 2, kDoYourThing = 4 };

// The columns, short: the result kind, the interface's encoding column (U or W) and what the answer is.
constexpr auto kText = platform::TResultType::Text;
// Used only for GetEmailView and GetHTML; every other row returns kText.
constexpr auto kVariant = platform::TResultType::Variant;
// U and W name the encoding column in one letter so that each row stays on one line; the per-row
// choice is copied untouched into TMemberInfo::encoding.
constexpr auto U = platform::TResultEncoding::Utf8Bytes;
constexpr auto W = platform::TResultEncoding::Text;
// Plain is the text answer kind, named apart from kText, which is the result kind of the row, not
// the kind of answer.
constexpr auto Plain = platform::TAnswerKind::Text;
// Picked by most of the dialog and calendar rows that return a whole staff page, as against a
// fragment (Html) or data (Json, Xml).
constexpr auto StaffPage = platform::TAnswerKind::StaffPage;
constexpr auto Html = platform::TAnswerKind::Html;
constexpr auto Json = platform::TAnswerKind::Json;
constexpr auto Xml = platform::TAnswerKind::Xml;

// Who may call: a module's right, any session, administrators, the contact portal, or public with its reason
// (platform/MemberRows.h). A grid or dialog that serves many tables names the parameter that names its table.
constexpr platform::TGate View(std::string_view module) { return platform::Needs(platform::TGateAction::View, module); }
// Returns the gate for the Insert right on one named module, for example Insert("Email") on
// SendEmail and AddAttachment; constexpr so that the rows using it stay constants.
constexpr platform::TGate Insert(std::string_view module)
{
    // The module is passed through as a string_view, so every argument here must be a literal that
    // outlives the table; all the rows pass literals.
    return platform::Needs(platform::TGateAction::Insert, module);
}
// Modify right on one module, for example Modify("Calendar") on updateCalendar and Modify("Docs")
// on CreateFolder and DeleteLibraryFile.
constexpr platform::TGate Modify(std::string_view module)
{
    return platform::Needs(platform::TGateAction::Modify, module);
}
// A gate whose module is not fixed in the row: it names the call parameter that carries the table,
// with the action to check on it. DeleteRecord and DeleteRecordAjax use ("TheTable", Delete), and
// LoadJSONPage uses ("LocalTablename", View).
constexpr platform::TGate Table(std::string_view parameter, platform::TGateAction action)
{
    // The parameter name given here should match one of the row's own parameters; nothing in this
    // file checks that it does.
    return platform::TableNamedBy(parameter, action);
}
// A public gate with its reason text, such as "a fixed text" or "the login itself"; the reason is
// kept in the gate as given.
constexpr platform::TGate Pub(std::string_view reason) { return platform::Public(reason); }
// A gate object shared by the rows open to any session (GetUserList, DialogSet, GetHTML and
// others).
constexpr platform::TGate Any = platform::AnySession();
// Shared administrator gate, used for the maintain dialogs and the manager JSON pages and for
// GetDidIvo.
constexpr platform::TGate Adm = platform::Administrators();
// Only StayLoggedIn uses the contact portal gate.
constexpr platform::TGate Portal = platform::ContactPortal();

// dispid, member, parameters in order, result kind, result parameter, encoding, answer, data module and DoYourThing,
// gate
// clang-format off
constexpr platform::TMemberRow kMembers[] = {
    {201, "LoadAddressbook", {"DataFromPath", "SessionID", "Language"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Addrbook")},
    {202, "LoadAddrTopTabs", {"DataFromPath", "Unique_ID", "SessionID", "Language"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Addrbook")},
    {203, "LoadAddrBotTabs", {"DataFromPath", "Unique_ID", "SessionID", "Language"}, kText, "Text", U, Plain, kSiteModule | kDoYourThing, View("Addrbook")},
    {204, "GetYear", {"DataFromPath", "Year", "Skin", "Language", "SessionID", "Users"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {205, "GetMonth", {"DataFromPath", "Year", "Month", "Skin", "Language", "SessionID", "Users"}, kText, "Text", W, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {206, "GetWeek", {"DataFromPath", "Year", "Month", "Day", "Skin", "Language", "SessionID", "Users"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {207, "GetDay", {"DataFromPath", "Year", "Month", "Day", "Skin", "Language", "SessionID", "Users"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {208, "GetYearMonthVertical", {"DataFromPath", "Year", "Month", "Skin", "Language", "SessionID", "Users"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {209, "GetCalendars", {"DataFromPath", "Skin", "Language", "SessionID", "Users", "UserID"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {210, "SetCalendarActive", {"DataFromPath", "Calid", "Skin", "Language", "SessionID", "Users", "UserID"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {211, "GetCalEventToEdit", {"DataFromPath", "EventID", "Skin", "Language", "SessionID"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {212, "GetCalendarDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID", "User", "Users", "Year", "Month", "Day", "hrs", "minutes"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {213, "GetAddressDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Addrbook")},
    {214, "GetAtaGlanceDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID"}, kText, "Text", W, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {215, "GetHomeDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID"}, kText, "Text", W, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {216, "GetEMailDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID"}, kText, "Text", W, StaffPage, kSiteModule | kDoYourThing, View("Email")},
    {218, "GetINSTALLDIR", {"SessionID"}, kText, "Text", W, Plain, kNoModule, Pub("the data root, which names no site")},
    {219, "GetCalendarItems", {"DataFromPath", "Skin", "Language", "SessionID"}, kText, "Text", W, Xml, kSiteModule, View("Calendar")},
    {220, "LoadAddressbookPage", {"DataFromPath", "SessionID", "Language"}, kText, "Text", U, StaffPage, kSiteModule, View("Addrbook")},
    {221, "LoadAddressbookJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "TheName", "TheSurname", "TheCompany", "Users", "Language"}, kText, "Text", U, Json, kSiteModule, View("Addrbook")},
    {222, "GetUserList", {"DataFromPath", "SessionID", "Language"}, kText, "Text", U, Html, kSiteModule, Any},
    {223, "GetEventsGrid", {"DataFromPath", "SessionID", "Language"}, kText, "Text", W, Html, kSiteModule, View("Calendar")},
    {224, "GetJournalsGrid", {"DataFromPath", "SessionID", "Language"}, kText, "Text", W, Html, kSiteModule, View("Notes")},
    {225, "GetOrdersGrid", {"DataFromPath", "SessionID", "Language"}, kText, "Text", W, Html, kSiteModule, View("Sales")},
    {226, "GetEmailsGrid", {"DataFromPath", "SessionID", "Language"}, kText, "Text", W, Html, kSiteModule, View("Email")},
    {227, "GetTasksGrid", {"DataFromPath", "SessionID", "Language"}, kText, "Text", W, Html, kSiteModule, View("Tasks")},
    {228, "LoadEmailJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "TheFolder", "Unique_ID", "SessionID", "Users", "AccountID", "UserID", "Language"}, kText, "Text", U, Json, kSiteModule, View("Email")},
    {229, "LoadOrdersJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "Language"}, kText, "Text", W, Json, kSiteModule, View("Sales")},
    {231, "LoadCompanyLibraryJSONPage", {"DataFromPath", "SortIndex", "SortColumn", "PageStart", "RowsPerPage", "SessionID", "Language"}, kText, "Text", W, Json, kSiteModule, View("Addrbook")},
    {232, "LoatAtAGlanceJSONPage", {"DataFromPath", "SortIndex", "SortColumn", "PageStart", "RowsPerPage", "SessionID", "Language"}, kText, "Text", W, Json, kSiteModule, View("Addrbook")},
    {234, "LoadEventsJSONPageSmall", {"DataFromPath", "SortIndex", "SortColumn", "PageStart", "RowsPerPage", "SessionID", "Language"}, kText, "Text", W, Json, kSiteModule, View("Calendar")},
    {235, "LoadNewsFeedsJSONPage", {"DataFromPath", "SortIndex", "SortColumn", "PageStart", "RowsPerPage", "SessionID", "Language"}, kText, "Text", W, Json, kSiteModule | kDoYourThing, View("Addrbook")},
    {236, "GetEmailView", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "SessionID", "UserID", "Language"}, kVariant, "Text", U, Html, kSiteModule | kDoYourThing, View("Email")},
    {237, "SaveDialogValues", {"DataFromPath", "TheValues", "TheAction", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule, Any},
    {238, "GetMaintainDialog", {"DataFromPath", "DialogName", "TheTable", "TheAction", "TheValue", "SessionID", "Language"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, Adm},
    {239, "IsValidPassword", {"DataFromPath", "Username", "MyPassword", "IP", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule, Pub("the login itself")},
    {240, "IsValidProfAdmin", {"DataFromPath", "Username", "Password", "IP", "SessionID"}, kText, "Text", W, Plain, kNoModule, Pub("the fixed administrator login")},
    {241, "GetServerGroups", {"ServerGrp", "StartAt", "ShowCount", "EditType", "Groups", "SessionID"}, kText, "Text", W, Plain, kNoModule, Pub("a fixed text")},
    {242, "GetEmailFolders", {"DataFromPath", "UserID", "Language", "SessionID"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, View("Email")},
    {243, "GetAddrRightBottom", {"DataFromPath", "Unique_ID", "SessionID", "Language"}, kText, "Text", U, Plain, kSiteModule | kDoYourThing, View("Addrbook")},
    {244, "GetEmailMsg", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "SessionID", "UserID", "Language"}, kText, "Text", U, Html, kSiteModule, View("Email")},
    {245, "GetEmailDetails", {"DataFromPath", "uniq_email", "EMailFolder", "Language", "SessionID", "DialogType", "Unique_ID", "UserID"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Email")},
    {246, "MobGetAddrSearchResults", {"DataFromPath", "SearchOn", "SearchFor", "SessionID", "Language", "UserID"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Addrbook")},
    {247, "MobGetDialog", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "Local_id", "TheAction", "Skin", "Language", "SessionID", "UserID"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, Any},
    {248, "MobSetDialog", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "SessionID", "Language"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, Modify("Addrbook")},
    {250, "LoadIssueManagerJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "Unique_ID", "SessionID", "Language"}, kText, "Text", W, Json, kSiteModule | kDoYourThing, View("Issues")},
    {251, "GetReportsMenu", {"DataFromPath", "SessionID", "Language"}, kText, "Text", W, StaffPage, kSiteModule | kDoYourThing, View("Reports")},
    {252, "GetEmailViewSubj", {"DataFromPath", "uniq_email", "EMailFolder", "SessionID", "DialogType", "UserID", "Language", "AccountID"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Email")},
    {254, "DialogSet", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "LocalID", "TheType", "Operation", "SessionID", "UserID", "Language"}, kText, "Text", U, Json, kSiteModule | kDoYourThing, Any},
    {255, "GetMapLink", {"DataFromPath", "Unique_ID", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule | kDoYourThing, View("Addrbook")},
    {256, "LoadEventsJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "Unique_ID", "SessionID", "Users", "Language"}, kText, "Text", W, Json, kNoModule, View("Calendar")},
    {258, "DeleteRecord", {"DataFromPath", "TheTable", "MyVars", "Unique_ID", "ounique_id", "LocalID", "SessionID", "ReloadURL"}, kText, "Text", W, Plain, kSiteModule, Table("TheTable", platform::TGateAction::Delete)},
    {259, "GetUpdateMaintain", {"DataFromPath", "DialogName", "TheTable", "TheAction", "TheValue", "TheNewValue", "SessionID", "Language"}, kText, "TheText", W, Plain, kSiteModule | kDoYourThing, Adm},
    {261, "UserLogout", {"DataFromPath", "User", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule, Pub("ends only the session it names, of its own user")},
    {265, "LoadRoleManagerJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "Language"}, kText, "Text", W, Json, kSiteModule | kDoYourThing, Adm},
    {266, "FrameSetGet", {"DataFromPath", "FrameSet", "UserID", "SessionID", "ModifyFrames", "Language"}, kText, "Text", W, StaffPage, kSiteModule | kDoYourThing, Any},
    {267, "LoadCustomManagerJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "Language"}, kText, "Text", W, Json, kSiteModule | kDoYourThing, Adm},
    {268, "GetWeekNew", {"DataFromPath", "Year", "Month", "Day", "Skin", "Language", "SessionID"}, kText, "Text", W, StaffPage, kSiteModule | kDoYourThing, View("Calendar")},
    {269, "GetHTML", {"Tables", "DataFromPath", "HTMLFile", "UserID", "Skin", "Language", "SessionID"}, kVariant, "Text", U, StaffPage, kSiteModule | kDoYourThing, Any},
    {270, "LoadLanguageManagerJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "Language"}, kText, "Text", W, Json, kSiteModule | kDoYourThing, Adm},
    {271, "Translate", {"DataFromPath", "Language", "LangString", "SessionID"}, kText, "Text", U, Plain, kMasterModule | kDoYourThing, Pub("captions of the login page; new texts are kept only for a live session")},
    {272, "GetToolbar", {"DataFromPath", "Toolbarname", "Skin", "Language", "UserID", "SessionID"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, Any},
    {273, "TranslateNoSplit", {"DataFromPath", "Language", "LangString", "SessionID"}, kText, "Text", U, Plain, kSiteModule | kDoYourThing, Pub("captions of the login page; new texts are kept only for a live session")},
    {274, "SendEmail", {"DataFromPath", "UserID", "Unique_ID", "Language", "FromField", "ToField", "Subject", "Contents", "SessionID", "TheAction", "OldEmail"}, kText, "Text", W, Plain, kSiteModule | kDoYourThing, Insert("Email")},
    {275, "GetEmailSource", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule | kDoYourThing, View("Email")},
    {276, "IsValidSession", {"DataFromPath", "UserID", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule, Pub("answers whether the session it names is live")},
    {277, "GetTest", {"TheName"}, kText, "Text", W, Plain, kNoModule, Pub("a fixed text")},
    {278, "LoadJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "Unique_ID", "Session_ID", "Local_id", "Operation", "LocalTablename", "Users", "Status", "IdStatus", "TransFilter", "ounique_id", "Language", "ContactType"}, kText, "Text", U, Json, kSiteModule | kDoYourThing, Table("LocalTablename", platform::TGateAction::View)},
    {217, "MobGetTableSearchResults", {"DataFromPath", "TheType", "Unique_ID", "SessionID", "Language", "Folder", "UserID", "SearchOn", "LocalID"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, Any},
    {230, "DialogSetGet", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "LocalID", "TheType", "Operation", "Skin", "Language", "SessionID", "UserID"}, kText, "Text", U, Html, kDoYourThing, Any},
    {233, "GetMyUsers", {"DataFromPath", "Skin", "Language", "SessionID", "LoggedIn", "Users"}, kText, "Text", U, Html, kSiteModule, Any},
    {249, "GetUsersUsed", {"DataFromPath", "SessionID", "Language"}, kText, "Text", U, Plain, kSiteModule, Any},
    {257, "GetPhotoPath", {"DataFromPath", "UniqueID", "SessionID"}, kText, "Text", W, Plain, kNoModule, View("Addrbook")},
    {260, "GetImgPath", {"DataFromPath", "Unique_ID", "Session_ID"}, kText, "Text", W, Plain, kNoModule, View("Addrbook")},
    {262, "GetFilesPath", {"DataFromPath", "Unique_ID", "Session_ID"}, kText, "Text", W, Plain, kNoModule, View("Addrbook")},
    {263, "LoadAddrTab", {"DataFromPath", "Unique_ID", "TheType", "SessionID", "UserID", "Language", "Issue_id"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Addrbook")},
    {264, "DownloadCSVContact", {"DataFromPath", "MyVar", "Unique_ID", "SessionID", "Language"}, kText, "Text", U, Plain, kSiteModule | kDoYourThing, View("Addrbook")},
    {279, "LoadAddrbookTab", {"DataFromPath", "Unique_ID", "TheType", "SessionID", "UserID", "Language"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Addrbook")},
    {280, "ReceiveEmail", {"DataFromPath", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule, View("Email")},
    {281, "LoadJSONSample", {}, kText, "Text", W, Json, kNoModule, Pub("a fixed sample")},
    {282, "LoadJSONEventsData", {"DataFromPath", "SessionID", "calStart", "calEnd", "MyVar", "UserID", "Language", "Users"}, kText, "Text", U, Json, kSiteModule | kDoYourThing, View("Calendar")},
    {284, "LoadEventsSources", {"DataFromPath", "SessionID", "calStart", "calEnd", "UserID", "Language", "Users"}, kText, "Text", U, Json, kSiteModule | kDoYourThing, View("Calendar")},
    {285, "LoadDraggableEvents", {"DataFromPath", "SessionID", "Language"}, kText, "Text", U, Json, kSiteModule | kDoYourThing, View("Calendar")},
    {286, "LoadDraggableContacts", {"DataFromPath", "SessionID", "Language"}, kText, "Text", U, Json, kSiteModule | kDoYourThing, View("Addrbook")},
    {283, "updateCalendar", {"DataFromPath", "id", "title", "dayDelta", "minuteDelta", "SessionID", "Action", "UserID", "Language"}, kText, "Text", W, Plain, kSiteModule, Modify("Calendar")},
    {287, "DeleteRecordAjax", {"DataFromPath", "TheTable", "MyVars", "Unique_ID", "LocalID", "SessionID"}, kText, "Text", W, Json, kSiteModule, Table("TheTable", platform::TGateAction::Delete)},
    {288, "LoadCalendarSettings", {"DataFromPath", "SessionID", "UserID", "Language"}, kText, "Text", U, Plain, kSiteModule | kDoYourThing, View("Calendar")},
    {289, "GetSubscribeCalendars", {"DataFromPath", "MyVars", "UserID", "SessionID", "Language"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Calendar")},
    {290, "GetUsers", {"DataFromPath", "MyVar", "UserID", "SessionID", "Language"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, Any},
    {291, "GetMessages", {"DataFromPath", "MyVars", "UserID", "SessionID", "Language"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, Any},
    {292, "GetMessage", {"DataFromPath", "MyVars", "UserID", "SessionID", "MsgNum", "Language"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, Any},
    {293, "DeleteMessageAjax", {"DataFromPath", "msgid", "UserID", "SessionID"}, kText, "Text", W, Plain, kSiteModule, Any},
    {294, "GetGoogleCalendars", {"DataFromPath", "SessionID", "UserID", "calStart", "calEnd", "Language"}, kText, "Text", U, Json, kSiteModule, View("Calendar")},
    {295, "StayLoggedIn", {"DataFromPath", "SessionID", "Username", "IP"}, kText, "Text", U, Plain, kSiteModule | kDoYourThing, Portal},
    {296, "GetEmailAttach", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "SessionID", "UserID", "Language"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Email")},
    {297, "ParseEmail", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "UserID", "SessionID", "AccountID", "Language"}, kText, "Text", U, Plain, kSiteModule | kDoYourThing, View("Email")},
    {298, "GetEmailAttachSend", {"DataFromPath", "UserID", "SessionID", "Language"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Email")},
    {299, "GetFilesAttachPath", {"DataFromPath", "UserID"}, kText, "Text", W, Plain, kNoModule, View("Email")},
    {300, "UpdateEmail", {"DataFromPath", "MyAction", "MyInfo", "MyData", "SessionID", "UserID", "Users", "EMailFolder", "AccountID", "Language"}, kText, "Text", W, Plain, kSiteModule | kDoYourThing, Modify("Email")},
    {301, "GetMyEmailFolders", {"DataFromPath", "Language", "UserID", "SessionID", "MyAction", "OldFolder", "NewFolder", "FolderID", "AccountID", "Users"}, kText, "Text", W, Plain, kSiteModule | kDoYourThing, View("Email")},
    {302, "GetSelectMoveTo", {"DataFromPath", "UserID", "SessionID", "Language", "AccountID"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Email")},
    {303, "GetLibraryPath", {"DataFromPath", "SessionID", "UserID", "Path"}, kText, "Text", W, Plain, kNoModule, View("Docs")},
    {304, "GetEmailTemplates", {"DataFromPath", "SessionID"}, kText, "Text", U, Plain, kNoModule, View("Email")},
    {305, "DeleteSendAttach", {"DataFromPath", "SessionID", "UserID"}, kText, "Text", W, Plain, kNoModule, Insert("Email")},
    {306, "DeleteAttachSendFile", {"DataFromPath", "UserID", "SessionID", "Filename"}, kText, "Text", W, Plain, kNoModule, Insert("Email")},
    {307, "DeleteAddrItem", {"DataFromPath", "UserID", "SessionID", "TheType", "locId", "Unique_ID", "Language"}, kText, "Text", W, Plain, kSiteModule, Modify("Addrbook")},
    {308, "GetFolderName", {"DataFromPath", "FolderID", "SessionID", "AccountID", "Language"}, kText, "Text", W, Plain, kSiteModule, View("Email")},
    {309, "GetUserIDFromUsername", {"DataFromPath", "Username", "Password", "IP", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule, Any},
    {310, "DialogGet", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "LocalID", "TheAction", "TheType", "Operation", "SelectedTab", "Skin", "Language", "SessionID", "UserID", "readonly", "Issue_id"}, kText, "Text", U, StaffPage, kSiteModule | kDoYourThing, Any},
    {253, "GetFileMenu", {"DataFromPath", "Skin", "Language", "UserID", "SessionID"}, kText, "Text", U, Html, kSiteModule, View("Docs")},
    {312, "GetMobEmailFromList", {"DataFromPath", "SessionID", "Default", "Language", "UserID"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Email")},
    {313, "GetFilesImportPath", {"DataFromPath", "UserID"}, kText, "Text", W, Plain, kNoModule, Insert("Addrbook")},
    {314, "ImportFiles", {"DataFromPath", "UserID", "SessionID", "UploadType", "Language", "LastFileName"}, kText, "Text", W, Plain, kSiteModule, Insert("Addrbook")},
    {315, "GetPlots", {"DataFromPath", "UserID", "PlotNum", "Language"}, kText, "Text", U, Html, kSiteModule, View("Reports")},
    {316, "GetReport", {"DataFromPath", "UserID", "SessionID", "Language"}, kText, "Text", W, Html, kSiteModule, View("Reports")},
    {317, "GenerateLeadForm", {"DataFromPath", "MyVar", "WebID", "SessionID", "MyServer", "Language"}, kText, "Text", W, Html, kSiteModule, Pub("the public web-to-lead form")},
    {318, "PostLeadForm", {"DataFromPath", "MyVar", "LocalID", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule, Pub("the public web-to-lead form")},
    {319, "EmailStatus", {"DataFromPath", "SessionID", "Language"}, kText, "Text", W, Plain, kSiteModule, View("Email")},
    {320, "GetLogSourcesUsed", {}, kText, "Text", W, Plain, kNoModule, Pub("a fixed text")},
    {321, "GetTransValues", {"DataFromPath", "Unique_ID", "ounique_id", "TransFilter", "Language"}, kText, "Text", U, Plain, kSiteModule, View("Sales")},
    {322, "GetTransCurrency", {"DataFromPath", "ounique_id"}, kText, "Text", W, Plain, kNoModule, View("Sales")},
    {323, "GetPDFName", {"DataFromPath", "ounique_id", "TransFilter", "Language"}, kText, "Text", U, StaffPage, kSiteModule, View("Sales")},
    {324, "GetMyEmailFoldersIMAP", {"DataFromPath", "Language", "UserID", "SessionID", "MyAction", "OldFolder", "NewFolder", "FolderID", "AccountID"}, kText, "Text", U, Xml, kSiteModule, View("Email")},
    {325, "GetAccountName", {"DataFromPath", "FolderID", "SessionID", "AccountID", "Language"}, kText, "Text", U, Plain, kSiteModule, View("Email")},
    {326, "GetSelectMore", {"DataFromPath", "UserID", "SessionID", "Language", "AccountID"}, kText, "Text", U, Html, kSiteModule | kDoYourThing, View("Email")},
    {327, "LoadLocale", {"DataFromPath", "SessionID", "UserID", "Language"}, kText, "Text", U, Plain, kSiteModule | kDoYourThing, Pub("the locale of the login page")},
    {328, "MobGetFooterButtons", {"DataFromPath", "SessionID", "Language"}, kText, "Text", U, Html, kMasterModule | kDoYourThing, Any},
    {329, "GetPDFPrint", {"DataFromPath", "ounique_id", "TransFilter", "Language"}, kText, "Text", W, Plain, kSiteModule, View("Sales")},
    {330, "LoadProductsJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "ProdID", "ProdName", "ProdDesc", "Users", "Language"}, kText, "Text", U, Json, kSiteModule, View("Products")},
    {331, "GetMyEmailFoldersPOP3", {"DataFromPath", "Language", "UserID", "SessionID", "MyAction", "OldFolder", "NewFolder", "FolderID", "AccountID"}, kText, "Text", U, Xml, kSiteModule, View("Email")},
    {332, "GetGlobalLibraryPath", {"DataFromPath", "UserID", "MyDir"}, kText, "Text", W, Plain, kNoModule, View("Docs")},
    {333, "GetGlobalLibraryPathRelative", {"DataFromPath", "UserID"}, kText, "Text", W, Plain, kNoModule, View("Docs")},
    {334, "CreateFolder", {"DataFromPath", "SessionID", "Language", "CurrentFolder", "FolderName"}, kText, "Text", W, Plain, kNoModule, Modify("Docs")},
    {335, "GetAbsFilename", {"DataFromPath", "Filename"}, kText, "Text", W, Plain, kNoModule, View("Docs")},
    {336, "GetAbsPath", {"DataFromPath", "Filename"}, kText, "Text", W, Plain, kNoModule, View("Docs")},
    {337, "DeleteLibraryFile", {"DataFromPath", "SessionID", "Language", "MyFile"}, kText, "Text", W, Plain, kNoModule, Modify("Docs")},
    {338, "GetPassData", {"DataFromPath", "Username", "SessionID"}, kText, "Text", W, Plain, kSiteModule, Pub("password recovery: the question")},
    {339, "GetUserPassword", {"Username", "Profile", "Answer"}, kText, "Text", W, Plain, kSiteModule, Pub("password recovery: the answer, braked per user and address")},
    {340, "GetAlphabet", {"DataFromPath", "Language"}, kText, "Text", U, Html, kSiteModule, Pub("the login page's letters")},
    {341, "GetGlobalPhotoPath", {"DataFromPath", "UniqueID", "SessionID"}, kText, "Text", W, Plain, kNoModule, View("Addrbook")},
    {342, "GetGlobalImgPath", {"DataFromPath", "UniqueID", "SessionID"}, kText, "Text", W, Plain, kNoModule, View("Addrbook")},
    {343, "AddAttachment", {"DataFromPath", "UserID", "SessionID", "Language", "Filename"}, kText, "Text", W, Plain, kNoModule, Insert("Email")},
    {344, "GetUserLibraryPathRelative", {"DataFromPath", "UserID"}, kText, "Text", W, Plain, kNoModule, View("Docs")},
    {345, "GetUserLibraryPath", {"DataFromPath", "UserID", "MyDir"}, kText, "Text", W, Plain, kNoModule, View("Docs")},
    {346, "GetVersionNumber", {"DataFromPath"}, kText, "Text", W, Plain, kNoModule, Pub("the version the login page shows; the upgrade runs only for an administrator")},
    {347, "GetDidIvo", {"DataFromPath"}, kText, "Text", W, Plain, kNoModule, Adm},
    {348, "GetVisible", {"DataFromPath", "Views", "SessionID", "UserID"}, kText, "Text", U, Plain, kSiteModule | kDoYourThing, Any},
};
// clang-format on
static_assert(std::size(kMembers) == 147);
// Every member says who may call it: a row without a gate does not build.
static_assert(std::none_of(std::begin(kMembers), std::end(kMembers), [](const platform::TMemberRow& row) {
    // The check runs over every row at compile time, and any row whose gate kind is Undeclared
    // stops the build. Together with the count assertion above, adding or removing a row also
    // means changing 147.
    return row.gate.kind == platform::TGateKind::Undeclared;
}));

// Turns the module bits of a row's flags into the data module the call frame builds, leaving out
// kDoYourThing. The site bit is tested first, so a value holding both bits gives Site. For example
// 5 (kSiteModule | kDoYourThing) gives Site, 6 (kMasterModule | kDoYourThing) gives Master, and 4
// (DialogSetGet's kDoYourThing alone) gives None.
TDataModule DataModuleOf(unsigned flags)
{
    // Most rows land here; no row in the table sets both module bits, but the order decides if one
    // ever does.
    if (flags & kSiteModule) return TDataModule::Site;
    // Reached only by Translate and MobGetFooterButtons, the two rows that set kMasterModule.
    if (flags & kMasterModule) return TDataModule::Master;
    // Reached for rows with flags 0 (kNoModule) or with kDoYourThing only.
    return TDataModule::None;
}

// The engine's view of the rows. Built on first use: builders register from static initialisers of other units, in
// any order (the rows themselves are constants).
const std::vector<TMemberInfo>& Members()
{
    // A function-local static: the lambda runs once, on the first call, and threads that call at
    // the same moment wait for it to finish. Later calls return the same vector, which is never
    // changed again, so the pointers that FindMember and FindMemberByDispid hand out stay valid
    // for the rest of the program.
    static const std::vector<TMemberInfo> members = [] {
        std::vector<TMemberInfo> all;
        // Reserves room for all 147 rows at once, so the vector holds exactly as many entries as
        // kMembers, in the same order.
        all.reserve(std::size(kMembers));
        for (const platform::TMemberRow& row : kMembers) {
            // emplace_back returns the new element, which is then filled field by field; the
            // reserve above keeps it from moving while this happens.
            TMemberInfo& member = all.emplace_back();
            member.dispid = row.dispid;
            member.name = row.name;
            // Copies only the parameter names, in row order, so an index from ParamIndex is the
            // position of that argument in the interface call. Rows with no parameters
            // (LoadJSONSample, GetLogSourcesUsed) leave params empty.
            for (const platform::TParamRow& param : row.params) member.params.emplace_back(param.name);
            // The result parameter is "Text" in every row but GetUpdateMaintain, which names
            // "TheText".
            member.resultName = row.resultName;
            member.encoding = row.encoding;
            // Only the kDoYourThing bit decides this: 5 gives true, 1 gives false, and
            // DialogSetGet's 4 gives true with no data module.
            member.passesDoYourThing = (row.flags & kDoYourThing) != 0;
            member.dataModule = DataModuleOf(row.flags);
            member.result = row.result;
            member.answer = row.answer;
            // The gate is copied whole, including any parameter name or reason text it holds.
            member.gate = row.gate;
        }
        // Returned by value into the static; the row order of kMembers is kept, and with it the
        // order in which the searches below meet the members.
        return all;
    }();
    return members;
}

}  // namespace

// A linear, case-blind search through the member's parameter names that returns the first match,
// or -1 when none matches. For LoadAddrTopTabs ("DataFromPath", "Unique_ID", "SessionID",
// "Language"), "sessionid" gives 2. For LoadJSONPage, whose parameter is spelt "Session_ID",
// "SessionID" gives -1.
int TMemberInfo::ParamIndex(std::string_view paramName) const
{
    // Scans from position 0 onward, so if a name appeared twice its first position would win; no
    // row lists the same name twice.
    for (size_t i = 0; i < params.size(); ++i) {
        if (SameText(params[i], paramName)) {
            // The narrowing cast cannot lose anything here, because the longest parameter list in
            // the table has 18 names.
            return static_cast<int>(i);
        }
    }
    // -1 is the only answer for a missing name, so a caller must test for it before using the
    // result as an index.
    return -1;
}

// A view of the constant rows themselves, with the raw flags (module bits and DoYourThing
// together), for callers that work on the platform row type and not on TMemberInfo. It stays valid
// for the program's whole life.
std::span<const platform::TMemberRow> MemberRows() { return kMembers; }

// The same vector that Members() builds; a call here is enough to trigger the one-time build.
const std::vector<TMemberInfo>& MemberTable() { return Members(); }

// A case-blind linear search over all 147 members by name. It returns a pointer into the static
// vector, or nullptr for an unknown name, so "receiveemail" finds the ReceiveEmail row.
const TMemberInfo* FindMember(std::string_view name)
{
    const auto& members = MemberTable();
    // find_if stops at the first match, so if two rows ever shared a name differing only in case,
    // the earlier row in kMembers would always be the one found.
    auto it =
        std::find_if(members.begin(), members.end(), [&](const TMemberInfo& m) { return SameText(m.name, name); });
    // &*it points into the static vector built once, so the pointer may be kept; it is never freed
    // and never moves.
    return it == members.end() ? nullptr : &*it;
}

// The rows are not in dispid order (217, 230 and 233 come after 278, and 253 after 310) and the
// numbers have gaps (311 has no row), so the member is searched for and not found by arithmetic on
// its dispid.
const TMemberInfo* FindMemberByDispid(int dispid)
{
    const auto& members = MemberTable();
    auto it = std::find_if(members.begin(), members.end(), [&](const TMemberInfo& m) { return m.dispid == dispid; });
    // An unknown dispid, 311 for example, gives nullptr, which the caller has to handle just as
    // for an unknown name.
    return it == members.end() ? nullptr : &*it;
}

}  // namespace pageengine
