/*
 * Renders one template page into lines for a request. ParseFile drives it in stages that share one
 * TFillState: it reads the posted values, resolves the template with TemplateFile (confined to the
 * data root's template folders and text kinds) and reads it, runs the whole-text replacements,
 * fills each line's placeholders with FillLine, and then runs a final pass that puts in the
 * markers, the e-mail viewer text and the include file. InertMarkup, EscapeTemplateValue and
 * InertJsString make inserted data inert, so that no later pass takes it for a placeholder or a
 * marker.
 */
#include "core/TemplateEngine.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "core/Caller.h"
#include "core/DataWeb.h"
#include "core/RecordWriter.h"
#include "core/FieldValues.h"
#include "core/FuncsWeb.h"
#include "core/Helpers.h"
#include "core/PostedValues.h"
#include "core/Reminders.h"
#include "core/TemplatePages.h"
#include "core/Translate.h"
#include "core/ViewPerms.h"
#include "platform/CodePage.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "platform/Registry.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace core {

namespace {

// A line whose placeholders keep producing placeholders stops here and is left as it stands.
constexpr int kMaxReplacementsPerLine = 10000;

// A trimmed page line containing this is the page's include line. The name runs from the marker's
// length up to the next "}", and only the last such line is kept.
constexpr std::string_view kIncludeMarker = "{includefile_";

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Only the first occurrence is replaced; text without `from` is left unchanged.
void ReplaceFirst(std::string& text, std::string_view from, std::string_view to)
{
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

// Every line, the last one included, gets a trailing '\n'.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// False when stat fails or the path is a folder. Because stat follows links, a link to a regular
// file counts.
bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text of the whole page, rebuilt from its lines and split again, for the steps that work on lines.
template <typename TStep>
void OnLines(std::string& text, TStep step)
{
    // The step may add, remove or rewrite lines; the text is rebuilt from whatever it leaves.
    std::vector<std::string> lines = platform::SplitLines(text);
    step(lines);
    text = JoinLines(lines);
}

// Stage 1: the values the request posted.
void ReadRequestValues(TDM& dm, TFillState& st)
{
    // SplitVars fills ListField and ListValue as parallel lists, and the rules below rely on their
    // positions.
    const std::string& vars = st.Args.MyVars;
    st.uniqitemid = GetValFromVars("uniqitemid", vars);
    st.uniqprodid = GetValFromVars("uniqprodid", vars);
    SplitVars(vars, st.ListField, st.ListValue);
    const std::vector<std::string>& names = st.ListField;
    const std::vector<std::string>& values = st.ListValue;

    // Positions 0 to 2 are read only when at least three names were posted.
    if (names.size() >= 3) {  // an order or item page
        // A "New" operation takes no order key, so the orders query runs with an empty key.
        st.ounique_id = st.Args.Operation == "New" ? std::string() : GetValFromVars("ounique_id", vars);
        dm.QueryOpen(dm.TableOrders, "SELECT * FROM ORDERS WHERE OUNIQUE_ID = ?", {st.ounique_id});
        // A found order sets the contact key. Otherwise the key is cleared, unless the main
        // table's name occurs as a substring of the listed names.
        if (HasCurrentRow(dm.TableOrders)) {
            st.Args.Unique_id = platform::Trim(dm.TableOrders.FieldByName("UNIQUE_ID").AsString());
        } else if (!Contains("calls events tasks oppor issues notes notepad", st.Args.MainTableName)) {
            st.Args.Unique_id.clear();
        }
        dm.QueryOpen(dm.TableItems, "SELECT * FROM ITEMS WHERE UNIQITEMID = ?", {st.uniqitemid});
        dm.QueryOpen(dm.TableProducts, "SELECT * FROM PRODUCTS WHERE UNIQPRODID = ?", {st.uniqprodid});

        // Without an order key, and outside EditBasic pages, the first three posted values are
        // taken by position. For example, "unique_id", "ounique_id" and "prodid" fill the contact
        // key, the order key and the product.
        if (st.ounique_id.empty() && !Contains(st.Filename, "EditBasic")) {
            if (names[0] == "unique_id") st.Args.Unique_id = values[0];
            if (names[1] == "ounique_id") st.ounique_id = values[1];
            if (names[2] == "prodid" && st.Args.Operation != "New") st.prodid = values[2];
            if (!st.prodid.empty())
                dm.QueryOpen(dm.TableItems, "SELECT * FROM ITEMS WHERE OUNIQUE_ID = ? AND PRODID = ?",
                             {st.ounique_id, st.prodid});
        }
        // The order is reopened here because the order key may have just come from the second
        // posted value.
        if (names[2] == "transfilter") {
            dm.QueryOpen(dm.TableOrders, "SELECT * FROM ORDERS WHERE OUNIQUE_ID = ?", {st.ounique_id});
            st.transfilter = values[2];
        }
        if (names.size() > 3 && names[3] == "transfilter") st.transfilter = values[3];
    }
    // A calendar range needs exactly the names "start" and "end", in that order, and a start value
    // other than "undefined".
    if (names.size() == 2 && names[0] == "start" && names[1] == "end" && values[0] != "undefined") {
        st.zStart = ExtractMyDate(values[0]);
        st.zEnd = ExtractMyDate(values[1]);
    }
    // Runs in every case, so the transaction selection is built from an empty filter when none was
    // posted.
    st.seltrans = SelectTrans(st.transfilter);
}

// Stage 2: the whole-text replacements, in their order.
void ReplaceWholeText(TDM& dm, TFillState& st, std::string& text)
{
    const TParseArgs& a = st.Args;
    // Each value goes in through EscapeTemplateValue, so its braces cannot form new placeholders
    // for the later steps.
    text = platform::ReplaceAll(std::move(text), "{operation}", EscapeTemplateValue(a.Operation));
    text = platform::ReplaceAll(std::move(text), "{readonly}", EscapeTemplateValue(a.readonly));
    text = platform::ReplaceAll(std::move(text), "{vars_thetype}", EscapeTemplateValue(a.TheType));
    text = platform::ReplaceAll(std::move(text), "{vars_transfilter}", EscapeTemplateValue(st.transfilter));
    text = platform::ReplaceAll(std::move(text), "{vars_ounique_id}", EscapeTemplateValue(st.ounique_id));
    // The transaction selection is inserted as it is, without escaping.
    text = platform::ReplaceAll(std::move(text), "{select_trans}", st.seltrans);
    // "Empty" counts like a blank issue id, and the issue placeholders are then left as written.
    if (!a.Issue_ID.empty() && a.Issue_ID != "Empty") {
        const std::string issue = EscapeTemplateValue(a.Issue_ID);
        for (const char* placeholder :
             {"{events_issue_id_val}", "{tasks_issue_id_val}", "{calls_issue_id_val}", "{notes_issue_id_val}"})
            text = platform::ReplaceAll(std::move(text), placeholder, issue);
    }
    // The map link is built from the contact key before {unique_id} is replaced.
    if (Contains(text, "{MyMapLink}"))
        text = platform::ReplaceAll(std::move(text), "{MyMapLink}",
                                    EscapeTemplateValue(GetMapLinkFinal(dm, st.Args.Unique_id)));
    text = platform::ReplaceAll(std::move(text), "{unique_id}", EscapeTemplateValue(st.Args.Unique_id));
    if (Contains(text, "{customer_phone_mob}"))
        text = platform::ReplaceAll(std::move(text), "{customer_phone_mob}", InertMarkup(GetMobPhone(dm, "PHONE")));
    // Each row holds the placeholder, the lookup table and its column.
    static constexpr std::array<std::array<const char*, 3>, 8> kLookupArrays = {{
        {"{InsertCities}", "cities", "city"},
        {"{InsertStates}", "states", "state"},
        {"{InsertCountries}", "countries", "country"},
        {"{InsertMr_ms}", "mr_ms", "mr_ms"},
        {"{InsertTitle}", "title", "title"},
        {"{InsertIDStatus}", "idstatus", "idstatus"},
        {"{InsertDepartment}", "department", "department"},
        {"{InsertDivision}", "division", "division"},
    }};
    // The array starts as the placeholder text and is filled by InsertJSONCities.
    for (const auto& [placeholder, table, column] : kLookupArrays) {
        if (!Contains(text, placeholder)) continue;
        std::string array = placeholder;  // the values are data: they are made inert before they go in
        InsertJSONCities(dm, table, column, array, placeholder);
        text = platform::ReplaceAll(std::move(text), placeholder, InertMarkup(array));
    }

    // Each user-name placeholder is paired with the record query it reads.
    const std::pair<const char*, db::TQuery*> userNames[] = {
        {"{issues_userid_username}", &dm.TableIssues}, {"{events_userid_username}", &dm.TableEvents},
        {"{calls_userid_username}", &dm.TableCalls},   {"{notes_userid_username}", &dm.TableNotes},
        {"{oppor_userid_username}", &dm.TableOppor},   {"{tasks_userid_username}", &dm.TableTasks},
    };
    for (const auto& [placeholder, query] : userNames) {
        if (!Contains(text, placeholder)) continue;
        db::TQuery& table = *query;
        // A query that is not open gives an empty name instead of a lookup.
        const std::string name = table.Active() ? GetUserNameFromID(dm, table) : std::string();
        text = platform::ReplaceAll(std::move(text), placeholder, EscapeTemplateValue(name));
    }

    if (Contains(text, "{validate_messages}"))
        text = platform::ReplaceAll(std::move(text), "{validate_messages}", GetTransErrorMsg(dm, a.Language));
    // Applies only to pages whose file name contains EditEmail.
    if (Contains(text, "{email_mfrom_val}") && Contains(st.Filename, "EditEmail")) EmailDialogRule(dm, st, text);
    if (a.MainTableName == "items")
        text = platform::ReplaceAll(std::move(text), "{items_ounique_id_val}", EscapeTemplateValue(st.ounique_id));

    // A calendar is added for the caller only when a USERS row has their id.
    dm.QueryOpen(dm.TableUsers, "SELECT * FROM USERS WHERE USERID = ?", {a.userID});
    if (HasCurrentRow(dm.TableUsers)) AddCalendarIfNotExists(dm, a.userID);

    std::string lowerName = platform::LowerCase(st.Filename);
    // A blank user id names nobody: like an unknown one, it hides every marker.
    if (Contains(lowerName, "droplisttop") || Contains(lowerName, "framehomeleft") ||
        Contains(lowerName, "menunavigate"))
        OnLines(text, [&](std::vector<std::string>& lines) { SetViewPermissions(dm, lines); });

    // Elsewhere {buttonhidden} stays, and the line pass strips its braces, leaving the bare word
    // "buttonhidden".
    if (a.readonly == "readonly")
        text = platform::ReplaceAll(std::move(text), "{buttonhidden}", "style=\"visibility:hidden\"");
    // Each of the three tab marks replaces only its first occurrence, and only on pages that have
    // the first mark.
    if (Contains(text, "{tab_selected1}")) {
        ReplaceFirst(text, "{tab_selected1}", dm.TabMark1);
        ReplaceFirst(text, "{tab_selected2}", dm.TabMark2);
        ReplaceFirst(text, "{tab_selected3}", dm.TabMark3);
    }
    // Replaced here, before the line pass, so this include placeholder is never taken as the
    // page's include line.
    if (Contains(text, "{includefile_mobi\\incMobiIcons.inc}"))
        ReplaceFirst(text, "{includefile_mobi\\incMobiIcons.inc}", GetMobiButtons(dm, a.Language));
    // On a left-to-right language the placeholder stays and the line pass strips it to its bare
    // word.
    if (Contains(text, "{language_dir}") && IsRightToLeft(a.Language))
        ReplaceFirst(text, "{language_dir}", " dir=\"rtl\" ");
    if (Contains(text, "{owncurrency}")) {
        db::TQuery& globals = dm.CheckTableOpen(dm.TableGlobals);
        // A missing globals row or a locale of 0 falls back to 1033 for the currency sample of
        // 1.0.
        int locale = HasCurrentRow(globals) ? globals.FieldByName("LOCALEID").AsInteger() : 0;
        ReplaceFirst(text, "{owncurrency}", EscapeTemplateValue(FormatMeComplete(1.0, locale ? locale : 1033)));
    }

    // The counterpart of the positional read in ReadRequestValues: EditBasic pages without an
    // order key get the new-order rule instead.
    if (st.ounique_id.empty() && Contains(st.Filename, "EditBasic")) NewOrderRule(dm, st, text);
    if (Contains(text, "{ADMIN START}"))
        OnLines(text, [&](std::vector<std::string>& lines) { AdminBlocks(dm, lines); });
    if (a.MainTableName == "resource")
        dm.QueryOpen(dm.TableResource, "SELECT * from RESOURCE WHERE CALID = ?", {a.LocalID});
    if (Contains(text, "{fullcontact_val}"))
        text = platform::ReplaceAll(std::move(text), "{fullcontact_val}", FullContactName(dm, st));
    if (Contains(text, "GetMobiAddrLinks}"))
        text = platform::ReplaceAll(std::move(text), "{GetMobiAddrLinks}",
                                    GetMobiAddLinks(dm, st.Args.Unique_id, a.Language));
    if (Contains(text, "{users_in_team}"))
        text = platform::ReplaceAll(std::move(text), "{users_in_team}", InertMarkup(GetUsersInTeam(dm, a.LocalID)));
    if (Contains(text, "{logoutMenu}"))
        text = platform::ReplaceAll(std::move(text), "{logoutMenu}", ReadTemplateText(DataRootFile("Logout.inc")));
    if (Contains(text, "{languageGrid}")) {
        // On the language editor the contact key carries the language column: only a real column goes on.
        st.Args.Unique_id = KnownLanguageColumn(dm, st.Args.Unique_id);
        text = platform::ReplaceAll(std::move(text), "{translanguage}", EscapeTemplateValue(st.Args.Unique_id));
        text = platform::ReplaceAll(std::move(text), "{languageGrid}", LanguageEditor(dm, st));
    }
}

// The translations of every "{..._lan}" placeholder of the page, read with one statement before the line pass;
// placeholders that providers add later are translated one by one.
void ReadTranslations(TDM& dm, TFillState& st, const std::vector<std::string>& lines)
{
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        // Each "_lan}" is paired with the nearest "{" before it. For "<b>{save_lan}</b>", the end
        // is 8 and the open is 3, so the 8+5-3=10 characters taken are "{save_lan}".
        for (std::size_t end = line.find("_lan}"); end != std::string::npos; end = line.find("_lan}", end + 1)) {
            const std::size_t open = line.rfind('{', end);
            if (open != std::string::npos) texts.push_back(LanguagePlaceholderText(line.substr(open, end + 5 - open)));
        }
    }
    // The language is upper-cased for the lookup. A page without such placeholders leaves
    // Translations untouched.
    if (!texts.empty()) st.Translations = GetTransStrings(dm, texts, platform::UpperCase(st.Args.Language));
}

// The address of the outside map service of the map placeholders, without a trailing "/".
std::string MapService()
{
    std::string service = platform::Trim(platform::ReadSetting("MapServiceURL", "https://maps.google.com"));
    while (!service.empty() && service.back() == '/') service.pop_back();
    return service;
}

// The contact's photo line: the one photo of its folder in the calling site's folder (where GetPhotoPath keeps
// it), or the stock picture.
std::string ProfilePhoto(const TDM& dm, const std::string& key)
{
    const std::string siteFolder = dm.SiteFolder();  // as the disk spells it, ending in "/"
    // Starts as the stock picture; only an existing regular file in the record folder replaces it.
    std::string file = "ProfilePhoto.gif";
    bool own = false;
    try {
        if (!siteFolder.empty()) {
            const std::string folder = RecordFolder(siteFolder, "Communications", key);
            file = GetPhotoFilename(folder);
            own = IsRegularFile(folder + "/" + file);
        }
    } catch (const platform::EPathError&) {
        own = false;  // no folder for such a key: the stock picture
    }
    if (own) {
        // siteFolder ends in "/", so parent_path drops only the empty last part.
        // "/d/AddrBooks/Acme/" gives "Acme".
        const std::string site = std::filesystem::path(siteFolder).parent_path().filename().string();
        // Each path part is URL-encoded and the whole address is escaped as an attribute.
        return "<img src=\"" +
               platform::HtmlAttr("../AddrBooks/" + platform::UrlComponent(site) + "/Communications/" +
                                  platform::UrlComponent(key) + "/" + platform::UrlComponent(file)) +
               "\" >";
    }
    return "<img src=\"../images/" + EscapeTemplateValue(file) + "\">";
}

// A field placeholder's value as the line pass inserts it.
std::string FieldText(TDM& dm, TFillState& st, const std::string& token, const std::string& placeholder)
{
    const TParseArgs& a = st.Args;
    // The value is read for the current operation, contact key, main table and the posted calendar
    // range.
    TFieldValue value = FieldValueFromTable(dm, a.Language, token, a.Operation, a.Unique_id, a.MainTableName, a.userID,
                                            a.readonly, st.zStart, st.zEnd);
    std::string text = platform::Trim(value.Text);
    // An empty date is stored as the first day of the calendar.
    if (value.DateTime && text.rfind("1899", 0) == 0) text.clear();
    // For new records, the literal text "operation" becomes the operation name, and the event
    // start takes the posted range's start date.
    if (a.Operation == "New") {
        if (text == "operation")
            text = a.Operation;
        else if (st.zStart != 0 && placeholder == "{events_fstart_val}")
            text = platform::FormatDateTime("yyyy-mm-dd", st.zStart);
    }
    // A value that starts with "<Edit" is dropped.
    if (text.rfind("<Edit", 0) == 0) text.clear();
    // Values flagged as markup go in raw; all others are escaped.
    return value.Markup ? text : EscapeTemplateValue(text);
}

}  // namespace

// Braces become numeric entities, which the browser shows as braces but FillLine does not find.
// For example, "a{b}" becomes "a&#123;b&#125;".
std::string InertMarkup(std::string_view markup)
{
    std::string text;
    text.reserve(markup.size());
    for (char c : markup) {
        if (c == '{')
            text += "&#123;";
        else if (c == '}')
            text += "&#125;";
        else
            text += c;
    }
    // The final pass turns these two into "{0}" and "{1}", and inserts the viewer text at this word.
    text = platform::ReplaceAll(std::move(text), "\xC3\x9C", "&#220;");
    text = platform::ReplaceAll(std::move(text), "\xC3\x9D", "&#221;");
    // "&#88;" shows as "X" in the browser but no longer matches the marker.
    return platform::ReplaceAll(std::move(text), "XXXemailMsg", "&#88;XXemailMsg");
}

// Attribute escaping runs first, so the entities that InertMarkup adds are not escaped a second
// time.
std::string EscapeTemplateValue(std::string_view value) { return InertMarkup(platform::HtmlAttr(value)); }

std::string InertJsString(std::string_view text)
{
    std::string script = platform::JsString(text);
    static constexpr std::pair<std::string_view, std::string_view> kInert[] = {{"{", "\\u007B"},
                                                                               {"}", "\\u007D"},
                                                                               {"\xC3\x9C", "\\u00DC"},
                                                                               {"\xC3\x9D", "\\u00DD"},
                                                                               {"XXXemailMsg", "\\u0058XXemailMsg"}};
    for (const auto& [from, to] : kInert) script = platform::ReplaceAll(std::move(script), from, to);
    return script;
}

// A token without "_" is returned as it stands, with its case kept.
std::string NormaliseToken(const std::string& token)
{
    if (token.find('_') == std::string::npos) return token;
    // A token with exactly two underscores, whose last part is "name", loses that part.
    // "Customer_Company_Name" becomes "customer_company", while "a_b_c_name" is kept whole.
    std::string normal = platform::LowerCase(platform::Trim(token));
    const std::size_t first = normal.find('_');
    const std::size_t second = normal.find('_', first + 1);
    if (second != std::string::npos && normal.find('_', second + 1) == std::string::npos &&
        normal.compare(second + 1, std::string::npos, "name") == 0)
        normal.erase(second);
    return normal;
}

std::string FillLine(TDM& DM, TFillState& State, std::string line)
{
    const TParseArgs& a = State.Args;
    // Each round takes the first "{" and the first "}". It stops when there is no "{", when no "}"
    // follows it, or when the cap is reached. "a}b{c}" stops at once.
    for (int count = 0; count < kMaxReplacementsPerLine; ++count) {
        const std::size_t open = line.find('{');
        if (open == std::string::npos) break;
        const std::size_t close = line.find('}');
        if (close == std::string::npos || close < open) break;
        // ReplaceAll below replaces every occurrence of the placeholder on the line in the same
        // round.
        const std::string placeholder = line.substr(open, close - open + 1);
        std::string token = line.substr(open + 1, close - open - 1);
        // items_prodname keeps its "_name" part.
        if (token != "items_prodname") token = NormaliseToken(token);
        const std::string lower = platform::LowerCase(token);

        if (token == "DefaultFields" || token == "CustomFields") {
            // This branch, and the photo and custom-field branches, replace the whole line, so the
            // rest of the line is dropped.
            line = GetTabValue(token, line, a.SelectedTab);
        } else if (token == "customer_profilephoto") {
            line = ProfilePhoto(DM, a.Unique_id);
        } else if (lower == "map_addr1" || lower == "maplarge_addr1") {
            const std::string prefix = MapService() + (lower == "map_addr1" ? "/m/local?site=local&q=" : "/maps?q=");
            line = platform::ReplaceAll(std::move(line), placeholder, EscapeTemplateValue(GetMap(DM, prefix)));
        } else if (token == "customer_customfields_table") {
            line = GetCustomAddrFields(DM, a.Unique_id, false);
        } else if (token == "customer_customfields_tableempty") {
            line = GetCustomAddrFields(DM, a.Unique_id, true);
        } else if (lower == "skin") {
            line = platform::ReplaceAll(std::move(line), placeholder, EscapeTemplateValue(a.Skin));
        } else if (Contains(placeholder, "_lan}")) {
            const auto known = State.Translations.find(LanguagePlaceholderText(placeholder));
            const std::string value = known != State.Translations.end() ? LanguageValue(known->second)
                                                                        : GetLanguage(DM, a.Language, placeholder);
            line = platform::ReplaceAll(std::move(line), placeholder, value);
        } else if (Contains(token, "_val") || Contains(token, "_select") || Contains(token, "_list") ||
                   Contains(token, "_orig") || Contains(token, "_tf") || Contains(token, "_timeval") ||
                   Contains(token, "_dateval")) {
            line = platform::ReplaceAll(std::move(line), placeholder, FieldText(DM, State, token, placeholder));
        } else {
            // Anything else loses its braces: unknown words, style rules, one-line script objects.
            line = platform::ReplaceAll(std::move(line), placeholder, token);
        }
    }
    return line;
}

namespace {

// The data root as the registry names it, without a final "/".
std::string DataRootFolder()
{
    // Trailing slashes are stripped, but a lone "/" is kept.
    std::string root = platform::Trim(platform::RegReadString(platform::kControlKey, "DataPath"));
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// The kinds of text file templates and their include files are: pages, their fragments and the files pages use.
constexpr std::array<std::string_view, 7> kTemplateExtensions = {".htm", ".html", ".inc", ".txt",
                                                                 ".js",  ".css",  ".xml"};

// The extension is matched without regard to case, and the name must be longer than it, so a file
// named ".htm" fails. Private files are refused even with a matching extension.
bool IsTemplateKind(const std::string& path)
{
    const std::string file = platform::LowerCase(std::filesystem::path(path).filename().string());
    for (std::string_view extension : kTemplateExtensions) {
        if (file.size() > extension.size() &&
            file.compare(file.size() - extension.size(), extension.size(), extension) == 0)
            return !platform::IsPrivateFile(path);
    }
    return false;
}

// The folders of the data root that hold templates: the page folders ("PageAddressbook", "PageCalendar", ... every
// folder whose name begins with "Page"), the mobile pages and the skins.
bool IsTemplateFolder(std::string_view folder)
{
    return platform::StartsText("Page", folder) || platform::SameText(folder, "Mobi") ||
           platform::SameText(folder, "Skins");
}

// Inside the site's own Templates or Email/Templates folder (siteFolder ends with "/").
bool InSiteTemplates(const std::string& path, const std::string& siteFolder)
{
    if (siteFolder.empty() || path.compare(0, siteFolder.size(), siteFolder) != 0) return false;
    const std::string rest = path.substr(siteFolder.size());
    return platform::StartsText("Templates/", rest) || platform::StartsText("Email/Templates/", rest);
}

// The data root, which a file name is resolved under.
std::string RequireDataRoot(const std::string& name)
{
    const std::string root = DataRootFolder();
    // A blank registry value refuses every name.
    if (root.empty()) throw ETemplateError("Cannot open file \"" + name + "\": no data root is set");
    return root;
}

// The full path of a name under root (see DataRootFile); the reason when the name leaves the root.
std::string UnderRoot(const std::string& root, const std::string& name, std::string& refused)
{
    // Backslashes become "/". An absolute path counts only under root plus "/". For example,
    // "PageCalendar\Day.htm" becomes the relative "PageCalendar/Day.htm", while "/etc/x" is
    // refused.
    const std::string path = platform::ReplaceAll(name, "\\", "/");
    std::string relative;
    if (path.rfind(root + "/", 0) == 0)
        relative = path.substr(root.size() + 1);
    else if (!path.empty() && path[0] != '/')
        relative = path;
    else
        refused = "it is not under the data root";
    if (refused.empty()) {
        try {
            // Failures of ResolveFilePath become the refusal text, and the result is then empty.
            return platform::ResolveFilePath(root, relative);
        } catch (const platform::EPathError& error) {
            refused = error.what();
        }
    }
    return {};
}

}  // namespace

// Only the root is checked, not the folder or the kind, unlike TemplateFile.
std::string DataRootFile(const std::string& name)
{
    std::string refused;
    const std::string path = UnderRoot(RequireDataRoot(name), name, refused);
    if (!refused.empty()) throw ETemplateError("Cannot open file \"" + name + "\": " + refused);
    return path;
}

std::string TemplateFile(const std::string& siteFolder, const std::string& name)
{
    const std::string root = RequireDataRoot(name);
    std::string refused;
    const std::string path = UnderRoot(root, name, refused);
    // A name that leaves the data root is the caller's, as is any other that is no template.
    if (!refused.empty()) throw ENotATemplate(name, "a template is named inside the data root (" + refused + ")");
    // std::min keeps substr in range if the resolved path is shorter than the root and its "/".
    const std::string relative = path.substr(std::min(path.size(), root.size() + 1));
    const std::string folder = relative.substr(0, relative.find('/'));
    // The first part must be a folder, not the file itself: for a file "PageX.htm" directly in the
    // root, folder equals relative and fails.
    const bool inFolder =
        (folder.size() < relative.size() && IsTemplateFolder(folder)) || InSiteTemplates(path, siteFolder);
    if (!inFolder)
        throw ENotATemplate(name, "templates are read only from the page folders, Mobi, Skins and the site's own "
                                  "Templates and Email/Templates folders");
    std::error_code error;
    // When the path cannot be canonicalised, only the name's kind is checked. Otherwise a link
    // must also point at a template kind.
    const std::string target = std::filesystem::weakly_canonical(path, error).string();
    if (!IsTemplateKind(path) || (!error && !IsTemplateKind(target)))
        throw ENotATemplate(name, "a template is a text file (.htm, .html, .inc, .txt, .js, .css or .xml)");
    return path;
}

ENotATemplate::ENotATemplate(const std::string& name, const std::string& why)
    : platform::EComError(platform::E_INVALIDARG, "\"" + name + "\" is not a template: " + why)
{}

std::string ReadTemplateText(const std::string& path)
{
    // Folders and missing files both fail here, before any read.
    if (!IsRegularFile(path)) throw ETemplateError("Cannot open file \"" + path + "\". No such file or directory");
    try {
        return platform::ReadTextFile(path);
    } catch (const platform::ECodePageError& error) {
        // Code-page errors are rethrown as ETemplateError, carrying the path.
        throw ETemplateError("Cannot open file \"" + path + "\". " + error.what());
    }
}

void ParseFile(TDM& DM, const std::string& Filename, std::vector<std::string>& MyList, const TParseArgs& Args)
{
    // A dialog of a table whose module the caller may not view is refused whole.
    if (db::TQuery* record = DM.FindTheTable(Args.MainTableName); record && !MayViewQuery(DM, *record)) {
        std::string table, key;
        GetTableAndKey(DM, *record, table, key);
        RequireTableRight(DM.Caller, TRight::View, table);
    }
    TFillState state;
    state.Args = Args;
    state.Filename = Filename;

    // Stage 1: request values.
    ReadRequestValues(DM, state);

    // Stage 2: the template, then the whole-text replacements.
    std::string text = ReadTemplateText(TemplateFile(DM.SiteFolder(), Filename));
    // Whole-text steps may add or remove lines, so the text is split into lines only afterwards.
    ReplaceWholeText(DM, state, text);

    // Stage 3: the line pass.
    std::vector<std::string> lines = platform::SplitLines(text);
    // Translations are read before the loop, because FillLine looks them up in State.Translations.
    ReadTranslations(DM, state, lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string working = platform::Trim(lines[i]);
        // With a header set, a line that is exactly "<html>" is left as written and not filled.
        if (!state.Args.Header.empty() && working == "<html>") continue;
        if (Contains(working, kIncludeMarker)) {
            // The name is taken from a fixed offset, so the marker is expected at the start of the
            // trimmed line. "{includefile_mobi/x.inc}" gives "mobi/x.inc".
            const std::size_t start = std::min<std::size_t>(kIncludeMarker.size(), working.size());
            const std::size_t end = working.find('}', start);
            state.incFilename = working.substr(start, end == std::string::npos ? std::string::npos : end - start);
            state.IncFileNum = static_cast<int>(i);
            continue;
        }
        working = FillLine(DM, state, std::move(working));
        // Working is trimmed, so a line that differs only in outer spaces is also written back
        // trimmed.
        if (working != lines[i]) lines[i] = std::move(working);
    }

    // Stage 4: the final pass.
    for (std::string& line : lines) {
        // This runs after the line pass, so the braces it produces are not filled.
        line = platform::ReplaceAll(std::move(line), "\xC3\x9C", "{0}");
        line = platform::ReplaceAll(std::move(line), "\xC3\x9D", "{1}");
    }
    // The viewer text is loaded at most once, and only when some line holds the marker; it then
    // replaces the marker on every line.
    for (std::string& line : lines) {
        if (!Contains(line, "XXXemailMsg")) continue;
        const std::string viewer = LoadEmailFile(DM, state.Args.userID);
        for (std::string& other : lines) other = platform::ReplaceAll(std::move(other), "XXXemailMsg", viewer);
        break;
    }
    // The include line is replaced by the file's text as it stands, after the final pass, so
    // nothing in it is filled.
    if (state.IncFileNum >= 0) {
        try {
            const std::string path = TemplateFile(DM.SiteFolder(), state.incFilename);
            if (IsRegularFile(path)) lines[state.IncFileNum] = ReadTemplateText(path);
        } catch (const ETemplateError& error) {
            // A missing or refused include file leaves its line as written.
            LogIgnoredError("ParseFile include", error.what());
        } catch (const ENotATemplate& error) {
            // Refused names are logged like missing files, and the include line is left as
            // written.
            LogIgnoredError("ParseFile include", error.Description());
        }
    }
    // The caller's list is replaced by the finished lines.
    MyList = std::move(lines);
}

}  // namespace core
