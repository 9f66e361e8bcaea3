#include "pageengine/MemberTable.h"

#include <strings.h>

#include <algorithm>
#include <stdexcept>

namespace pageengine {

namespace {

bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// dispid, member, parameters in order, result parameter, encoding, passes DoYourThing, data module, result kind
// Built on first use: builders register from static initialisers of other units, in any order.
const std::vector<TMemberInfo>& Members()
{
    static const std::vector<TMemberInfo> members = {
    {201, "LoadAddressbook", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {202, "LoadAddrTopTabs", {"DataFromPath", "Unique_ID", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {203, "LoadAddrBotTabs", {"DataFromPath", "Unique_ID", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {204, "GetYear", {"DataFromPath", "Year", "Skin", "Language", "SessionID", "Users"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {205, "GetMonth", {"DataFromPath", "Year", "Month", "Skin", "Language", "SessionID", "Users"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {206, "GetWeek", {"DataFromPath", "Year", "Month", "Day", "Skin", "Language", "SessionID", "Users"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {207, "GetDay", {"DataFromPath", "Year", "Month", "Day", "Skin", "Language", "SessionID", "Users"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {208, "GetYearMonthVertical", {"DataFromPath", "Year", "Month", "Skin", "Language", "SessionID", "Users"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {209, "GetCalendars", {"DataFromPath", "Skin", "Language", "SessionID", "Users", "UserID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {210, "SetCalendarActive", {"DataFromPath", "Calid", "Skin", "Language", "SessionID", "Users", "UserID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {211, "GetCalEventToEdit", {"DataFromPath", "EventID", "Skin", "Language", "SessionID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {212, "GetCalendarDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID", "User", "Users", "Year", "Month", "Day", "hrs", "minutes"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {213, "GetAddressDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {214, "GetAtaGlanceDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {215, "GetHomeDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {216, "GetEMailDialog", {"DataFromPath", "DialogName", "EventID", "Skin", "Language", "SessionID"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {218, "GetINSTALLDIR", {"SessionID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {219, "GetCalendarItems", {"DataFromPath", "Skin", "Language", "SessionID"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {220, "LoadAddressbookPage", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {221, "LoadAddressbookJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "TheName", "TheSurname", "TheCompany", "Users", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {222, "GetUserList", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {223, "GetEventsGrid", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {224, "GetJournalsGrid", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {225, "GetOrdersGrid", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {226, "GetEmailsGrid", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {227, "GetTasksGrid", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {228, "LoadEmailJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "TheFolder", "Unique_ID", "SessionID", "Users", "AccountID", "UserID", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {229, "LoadOrdersJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {231, "LoadCompanyLibraryJSONPage", {"DataFromPath", "SortIndex", "SortColumn", "PageStart", "RowsPerPage", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {232, "LoatAtAGlanceJSONPage", {"DataFromPath", "SortIndex", "SortColumn", "PageStart", "RowsPerPage", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {234, "LoadEventsJSONPageSmall", {"DataFromPath", "SortIndex", "SortColumn", "PageStart", "RowsPerPage", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {235, "LoadNewsFeedsJSONPage", {"DataFromPath", "SortIndex", "SortColumn", "PageStart", "RowsPerPage", "SessionID", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {236, "GetEmailView", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "SessionID", "UserID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Variant},
    {237, "SaveDialogValues", {"DataFromPath", "TheValues", "TheAction", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {238, "GetMaintainDialog", {"DataFromPath", "DialogName", "TheTable", "TheAction", "TheValue", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {239, "IsValidPassword", {"DataFromPath", "Username", "MyPassword", "IP", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {240, "IsValidProfAdmin", {"DataFromPath", "Username", "Password", "IP", "SessionID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {241, "GetServerGroups", {"ServerGrp", "StartAt", "ShowCount", "EditType", "Groups", "SessionID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {242, "GetEmailFolders", {"DataFromPath", "UserID", "Language", "SessionID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {243, "GetAddrRightBottom", {"DataFromPath", "Unique_ID", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {244, "GetEmailMsg", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "SessionID", "UserID", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {245, "GetEmailDetails", {"DataFromPath", "uniq_email", "EMailFolder", "Language", "SessionID", "DialogType", "Unique_ID", "UserID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {246, "MobGetAddrSearchResults", {"DataFromPath", "SearchOn", "SearchFor", "SessionID", "Language", "UserID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {247, "MobGetDialog", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "Local_id", "TheAction", "Skin", "Language", "SessionID", "UserID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {248, "MobSetDialog", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {250, "LoadIssueManagerJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "Unique_ID", "SessionID", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {251, "GetReportsMenu", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {252, "GetEmailViewSubj", {"DataFromPath", "uniq_email", "EMailFolder", "SessionID", "DialogType", "UserID", "Language", "AccountID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {254, "DialogSet", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "LocalID", "TheType", "Operation", "SessionID", "UserID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {255, "GetMapLink", {"DataFromPath", "Unique_ID", "SessionID", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {256, "LoadEventsJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "Unique_ID", "SessionID", "Users", "Language"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {258, "DeleteRecord", {"DataFromPath", "TheTable", "MyVars", "Unique_ID", "ounique_id", "LocalID", "SessionID", "ReloadURL"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {259, "GetUpdateMaintain", {"DataFromPath", "DialogName", "TheTable", "TheAction", "TheValue", "TheNewValue", "SessionID", "Language"}, "TheText", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {261, "UserLogout", {"DataFromPath", "User", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {265, "LoadRoleManagerJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {266, "FrameSetGet", {"DataFromPath", "FrameSet", "UserID", "SessionID", "ModifyFrames", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {267, "LoadCustomManagerJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {268, "GetWeekNew", {"DataFromPath", "Year", "Month", "Day", "Skin", "Language", "SessionID"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {269, "GetHTML", {"Tables", "DataFromPath", "HTMLFile", "UserID", "Skin", "Language", "SessionID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Variant},
    {270, "LoadLanguageManagerJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {271, "Translate", {"DataFromPath", "Language", "LangString", "SessionID"}, "Text", TEncoding::U, true, TDataModule::Master, TResultKind::Text},
    {272, "GetToolbar", {"DataFromPath", "Toolbarname", "Skin", "Language", "UserID", "SessionID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {273, "TranslateNoSplit", {"DataFromPath", "Language", "LangString", "SessionID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {274, "SendEmail", {"DataFromPath", "UserID", "Unique_ID", "Language", "FromField", "ToField", "Subject", "Contents", "SessionID", "TheAction", "OldEmail"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {275, "GetEmailSource", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "SessionID", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {276, "IsValidSession", {"DataFromPath", "UserID", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {277, "GetTest", {"TheName"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {278, "LoadJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "Unique_ID", "Session_ID", "Local_id", "Operation", "LocalTablename", "Users", "Status", "IdStatus", "TransFilter", "ounique_id", "Language", "ContactType"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {217, "MobGetTableSearchResults", {"DataFromPath", "TheType", "Unique_ID", "SessionID", "Language", "Folder", "UserID", "SearchOn", "LocalID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {230, "DialogSetGet", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "LocalID", "TheType", "Operation", "Skin", "Language", "SessionID", "UserID"}, "Text", TEncoding::U, true, TDataModule::None, TResultKind::Text},
    {233, "GetMyUsers", {"DataFromPath", "Skin", "Language", "SessionID", "LoggedIn", "Users"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {249, "GetUsersUsed", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {257, "GetPhotoPath", {"DataFromPath", "UniqueID", "SessionID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {260, "GetImgPath", {"DataFromPath", "Unique_ID", "Session_ID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {262, "GetFilesPath", {"DataFromPath", "Unique_ID", "Session_ID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {263, "LoadAddrTab", {"DataFromPath", "Unique_ID", "TheType", "SessionID", "UserID", "Language", "Issue_id"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {264, "DownloadCSVContact", {"DataFromPath", "MyVar", "Unique_ID", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {279, "LoadAddrbookTab", {"DataFromPath", "Unique_ID", "TheType", "SessionID", "UserID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {280, "ReceiveEmail", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {281, "LoadJSONSample", {}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {282, "LoadJSONEventsData", {"DataFromPath", "SessionID", "calStart", "calEnd", "MyVar", "UserID", "Language", "Users"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {284, "LoadEventsSources", {"DataFromPath", "SessionID", "calStart", "calEnd", "UserID", "Language", "Users"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {285, "LoadDraggableEvents", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {286, "LoadDraggableContacts", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {283, "updateCalendar", {"DataFromPath", "id", "title", "dayDelta", "minuteDelta", "SessionID", "Action", "UserID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {287, "DeleteRecordAjax", {"DataFromPath", "TheTable", "MyVars", "Unique_ID", "LocalID", "SessionID"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {288, "LoadCalendarSettings", {"DataFromPath", "SessionID", "UserID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {289, "GetSubscribeCalendars", {"DataFromPath", "MyVars", "UserID", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {290, "GetUsers", {"DataFromPath", "MyVar", "UserID", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {291, "GetMessages", {"DataFromPath", "MyVars", "UserID", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {292, "GetMessage", {"DataFromPath", "MyVars", "UserID", "SessionID", "MsgNum", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {293, "DeleteMessageAjax", {"DataFromPath", "msgid", "UserID", "SessionID"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {294, "GetGoogleCalendars", {"DataFromPath", "SessionID", "UserID", "calStart", "calEnd", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {295, "StayLoggedIn", {"DataFromPath", "SessionID", "Username", "IP"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {296, "GetEmailAttach", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "SessionID", "UserID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {297, "ParseEmail", {"DataFromPath", "uniq_email", "EMailFolder", "DialogType", "UserID", "SessionID", "AccountID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {298, "GetEmailAttachSend", {"DataFromPath", "UserID", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {299, "GetFilesAttachPath", {"DataFromPath", "UserID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {300, "UpdateEmail", {"DataFromPath", "MyAction", "MyInfo", "MyData", "SessionID", "UserID", "Users", "EMailFolder", "AccountID", "Language"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {301, "GetMyEmailFolders", {"DataFromPath", "Language", "UserID", "SessionID", "MyAction", "OldFolder", "NewFolder", "FolderID", "AccountID", "Users"}, "Text", TEncoding::W, true, TDataModule::Site, TResultKind::Text},
    {302, "GetSelectMoveTo", {"DataFromPath", "UserID", "SessionID", "Language", "AccountID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {303, "GetLibraryPath", {"DataFromPath", "SessionID", "UserID", "Path"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {304, "GetEmailTemplates", {"DataFromPath", "SessionID"}, "Text", TEncoding::U, false, TDataModule::None, TResultKind::Text},
    {305, "DeleteSendAttach", {"DataFromPath", "SessionID", "UserID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {306, "DeleteAttachSendFile", {"DataFromPath", "UserID", "SessionID", "Filename"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {307, "DeleteAddrItem", {"DataFromPath", "UserID", "SessionID", "TheType", "locId", "Unique_ID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {308, "GetFolderName", {"DataFromPath", "FolderID", "SessionID", "AccountID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {309, "GetUserIDFromUsername", {"DataFromPath", "Username", "Password", "IP", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {310, "DialogGet", {"DataFromPath", "HTMLFile", "MyVars", "Unique_ID", "LocalID", "TheAction", "TheType", "Operation", "SelectedTab", "Skin", "Language", "SessionID", "UserID", "readonly", "Issue_id"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {253, "GetFileMenu", {"DataFromPath", "Skin", "Language", "UserID", "SessionID"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {312, "GetMobEmailFromList", {"DataFromPath", "SessionID", "Default", "Language", "UserID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {313, "GetFilesImportPath", {"DataFromPath", "UserID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {314, "ImportFiles", {"DataFromPath", "UserID", "SessionID", "UploadType", "Language", "LastFileName"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {315, "GetPlots", {"DataFromPath", "UserID", "PlotNum", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {316, "GetReport", {"DataFromPath", "UserID", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {317, "GenerateLeadForm", {"DataFromPath", "MyVar", "WebID", "SessionID", "MyServer", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {318, "PostLeadForm", {"DataFromPath", "MyVar", "LocalID", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {319, "EmailStatus", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {320, "GetLogSourcesUsed", {}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {321, "GetTransValues", {"DataFromPath", "Unique_ID", "ounique_id", "TransFilter", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {322, "GetTransCurrency", {"DataFromPath", "ounique_id"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {323, "GetPDFName", {"DataFromPath", "ounique_id", "TransFilter", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {324, "GetMyEmailFoldersIMAP", {"DataFromPath", "Language", "UserID", "SessionID", "MyAction", "OldFolder", "NewFolder", "FolderID", "AccountID"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {325, "GetAccountName", {"DataFromPath", "FolderID", "SessionID", "AccountID", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {326, "GetSelectMore", {"DataFromPath", "UserID", "SessionID", "Language", "AccountID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {327, "LoadLocale", {"DataFromPath", "SessionID", "UserID", "Language"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
    {328, "MobGetFooterButtons", {"DataFromPath", "SessionID", "Language"}, "Text", TEncoding::U, true, TDataModule::Master, TResultKind::Text},
    {329, "GetPDFPrint", {"DataFromPath", "ounique_id", "TransFilter", "Language"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {330, "LoadProductsJSONPage", {"DataFromPath", "SortOn", "SortValue", "SortDirection", "PageStart", "RowsPerPage", "SessionID", "ProdID", "ProdName", "ProdDesc", "Users", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {331, "GetMyEmailFoldersPOP3", {"DataFromPath", "Language", "UserID", "SessionID", "MyAction", "OldFolder", "NewFolder", "FolderID", "AccountID"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {332, "GetGlobalLibraryPath", {"DataFromPath", "UserID", "MyDir"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {333, "GetGlobalLibraryPathRelative", {"DataFromPath", "UserID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {334, "CreateFolder", {"DataFromPath", "SessionID", "Language", "CurrentFolder", "FolderName"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {335, "GetAbsFilename", {"DataFromPath", "Filename"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {336, "GetAbsPath", {"DataFromPath", "Filename"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {337, "DeleteLibraryFile", {"DataFromPath", "SessionID", "Language", "MyFile"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {338, "GetPassData", {"DataFromPath", "Username", "SessionID"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {339, "GetUserPassword", {"Username", "Profile", "Answer"}, "Text", TEncoding::W, false, TDataModule::Site, TResultKind::Text},
    {340, "GetAlphabet", {"DataFromPath", "Language"}, "Text", TEncoding::U, false, TDataModule::Site, TResultKind::Text},
    {341, "GetGlobalPhotoPath", {"DataFromPath", "UniqueID", "SessionID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {342, "GetGlobalImgPath", {"DataFromPath", "UniqueID", "SessionID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {343, "AddAttachment", {"DataFromPath", "UserID", "SessionID", "Language", "Filename"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {344, "GetUserLibraryPathRelative", {"DataFromPath", "UserID"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {345, "GetUserLibraryPath", {"DataFromPath", "UserID", "MyDir"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {346, "GetVersionNumber", {"DataFromPath"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {347, "GetDidIvo", {"DataFromPath"}, "Text", TEncoding::W, false, TDataModule::None, TResultKind::Text},
    {348, "GetVisible", {"DataFromPath", "Views", "SessionID", "UserID"}, "Text", TEncoding::U, true, TDataModule::Site, TResultKind::Text},
};
    return members;
}

// What each member answers that is not a plain text.
const std::vector<TMemberInfo>& MembersWithAnswers()
{
    static const std::vector<TMemberInfo> members = [] {
        const struct {
            TAnswer answer;
            std::vector<std::string_view> names;
        } kinds[] = {
            {TAnswer::StaffPage,
             {"GetYear", "GetMonth", "GetWeek", "GetDay", "GetYearMonthVertical", "GetWeekNew", "GetCalendars",
              "SetCalendarActive", "GetCalEventToEdit", "GetCalendarDialog", "GetAddressDialog", "GetAtaGlanceDialog",
              "GetHomeDialog", "GetEMailDialog", "LoadAddressbookPage", "LoadAddressbook", "LoadAddrTopTabs",
              "GetMaintainDialog", "GetHTML", "DialogGet", "FrameSetGet", "GetPDFName", "GetEmailFolders",
              "GetReportsMenu"}},
            {TAnswer::Html,
             {"GetToolbar", "GetUsers", "GetMessages", "GetMessage", "GetSubscribeCalendars", "GetEmailView",
              "GetEmailMsg", "GetEmailDetails", "GetEmailViewSubj", "GetEmailAttach", "GetEmailAttachSend",
              "GetSelectMoveTo", "GetSelectMore", "GetFileMenu", "GetMyUsers", "GetUserList", "LoadAddrTab",
              "LoadAddrbookTab", "GetEventsGrid", "GetJournalsGrid", "GetOrdersGrid", "GetEmailsGrid", "GetTasksGrid",
              "GetAlphabet", "MobGetTableSearchResults", "MobGetAddrSearchResults", "MobGetDialog", "MobSetDialog",
              "GetMobEmailFromList", "MobGetFooterButtons", "GenerateLeadForm", "GetPlots", "GetReport",
              "DialogSetGet"}},
            {TAnswer::Json,
             {"LoadJSONPage", "LoadAddressbookJSONPage", "LoadOrdersJSONPage", "LoadCompanyLibraryJSONPage",
              "LoatAtAGlanceJSONPage", "LoadEventsJSONPageSmall", "LoadNewsFeedsJSONPage", "LoadIssueManagerJSONPage",
              "LoadRoleManagerJSONPage", "LoadCustomManagerJSONPage", "LoadLanguageManagerJSONPage",
              "LoadProductsJSONPage", "LoadEmailJSONPage", "LoadJSONEventsData", "LoadEventsSources",
              "LoadDraggableEvents", "LoadDraggableContacts", "LoadJSONSample", "LoadEventsJSONPage",
              "GetGoogleCalendars", "DialogSet", "DeleteRecordAjax"}},
            {TAnswer::Xml, {"GetCalendarItems", "GetMyEmailFoldersIMAP", "GetMyEmailFoldersPOP3"}},
        };
        std::vector<TMemberInfo> all = Members();
        for (const auto& kind : kinds) {
            for (std::string_view name : kind.names) {
                auto it = std::find_if(all.begin(), all.end(), [&](const TMemberInfo& m) { return m.name == name; });
                if (it == all.end())
                    throw std::logic_error("answer kind for an unknown member: " + std::string(name));
                it->answer = kind.answer;
            }
        }
        return all;
    }();
    return members;
}

} // namespace

int TMemberInfo::ParamIndex(std::string_view paramName) const
{
    for (size_t i = 0; i < params.size(); ++i) {
        if (SameText(params[i], paramName)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const std::vector<TMemberInfo>& MemberTable()
{
    return MembersWithAnswers();
}

const TMemberInfo* FindMember(std::string_view name)
{
    const auto& members = MemberTable();
    auto it = std::find_if(members.begin(), members.end(), [&](const TMemberInfo& m) { return SameText(m.name, name); });
    return it == members.end() ? nullptr : &*it;
}

const TMemberInfo* FindMemberByDispid(int dispid)
{
    const auto& members = MemberTable();
    auto it = std::find_if(members.begin(), members.end(), [&](const TMemberInfo& m) { return m.dispid == dispid; });
    return it == members.end() ? nullptr : &*it;
}

} // namespace pageengine
