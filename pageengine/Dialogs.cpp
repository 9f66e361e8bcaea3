// The dialog engine: rendering an edit dialog of one record and the members that render and save dialogs; the
// general save itself is DialogSave.cpp, the dialog types with routes of their own RoutedSaves.cpp.
#include "pageengine/Dialogs.h"

#include <algorithm>
#include <array>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/Cipher.h"
#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Helpers.h"
#include "core/PostedValues.h"
#include "core/RecordOwners.h"
#include "core/RecordWriter.h"
#include "core/Reminders.h"
#include "core/TemplateEngine.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/DialogSave.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

// Case-sensitive: the tests below match template names and posted names only with the exact
// spelling given.
bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The lines, each followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines) { return core::StripCRLF(lines); }

// ---- Rendering

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// Characters from (1-based) for count of text; "" past its end.
std::string Chars(const std::string& text, std::size_t from, std::size_t count)
{
    // from - 1 is unsigned, so from = 0 wraps around and gives "" instead of reading before the
    // text; substr cuts count short at the end, so Chars("jan 05", 5, 4) gives "05".
    return from - 1 < text.size() ? text.substr(from - 1, count) : std::string();
}

}  // namespace

std::string GetDialogFinal(const std::string& site, core::TDM& DM, const std::string& HTMLFile,
                           const std::string& MyVars, std::string Unique_id, const std::string& LocalID,
                           const std::string& TheAction, const std::string& TheType, const std::string& Operation,
                           const std::string& SelectedTab, const std::string& Skin, const std::string& Language,
                           const std::string& UserID, const std::string& readonly, const std::string& Issue_id)
{
    (void)site;
    // A new record has no local key yet, so three blanks stand in for LocalID when the target is
    // chosen, and a new contact also drops the posted key.
    std::string workLocalID = LocalID;
    if (Operation == "New") {
        workLocalID = "   ";
        if (TheType == "EditContact") Unique_id.clear();
    }
    // Only an EditItem template takes its local key from the posted "uniqitemid"; other
    // frameEditTop or Item templates keep the key chosen above.
    if (Contains(HTMLFile, "frameEditTop") || (Contains(HTMLFile, "Item") && !MyVars.empty())) {
        if (Contains(HTMLFile, "EditItem")) workLocalID = core::GetValFromVars("uniqitemid", MyVars);
    }
    // The target is resolved from the template name and keys, and the caller's right to read it is
    // checked before the template is parsed.
    const core::TTableToUpdate target = core::GetTableToUpdate(DM, HTMLFile, Unique_id, UserID, Operation, workLocalID);
    core::RequireTargetVisible(DM, target, core::TRecordUse::Read);
    // Opportunity templates, matched in any case here, need the regarding and reason tables open
    // before parsing.
    if (Contains(platform::LowerCase(HTMLFile), "oppor")) {
        DM.CheckTableOpen(DM.TableRegarding);
        DM.CheckTableOpen(DM.TableReason);
    }

    // The parser receives the posted LocalID, not workLocalID, which only chose the target record
    // above.
    core::TParseArgs args;
    args.Header = TheAction;
    args.Operation = Operation;
    args.Unique_id = Unique_id;
    args.MainTableName = target.TableWord;
    args.SelectedTab = SelectedTab;
    args.Skin = Skin;
    args.Language = Language;
    args.userID = UserID;
    args.readonly = readonly;
    args.MyVars = MyVars;
    args.LocalID = LocalID;
    args.TheType = TheType;
    args.Issue_ID = Issue_id;
    std::vector<std::string> lines;
    // ParseFile fills lines with the filled template, and JoinLines ends each line with CR LF.
    core::ParseFile(DM, HTMLFile, lines, args);
    return JoinLines(lines);
}

std::string RequireTemplateFile(const std::string& siteFolder, const std::string& HTMLFile)
{
    // A name that is no template becomes an invalid-argument EComError naming HTMLFile, so the
    // caller sees a bad argument rather than a template error.
    try {
        return core::TemplateFile(siteFolder, HTMLFile);
    } catch (const core::ENotATemplate& error) {
        throw platform::EComError(platform::E_INVALIDARG, "HTMLFile: " + error.Description(), kProgId, kInterfaceId);
    }
}

void ExtractStartEndTime(core::TDM& DM, const std::string& MyVars)
{
    // The browser posts "start=undefined" when it has no start; the event times are then left as
    // they were and EventTimesSet is not touched. The test also matches "fstart=undefined".
    if (Contains(MyVars, "start=undefined")) return;
    DM.EventStart = ExtractMyDateTime("fstart", MyVars);
    DM.EventFinish = ExtractMyDateTime("end", MyVars);
    DM.EventTimesSet = true;
}

platform::TDateTime ExtractMyDateTime(const std::string& name, const std::string& MyVars)
{
    // Worked example: "fstart=Thu Jan 05 2009 10:30:00 GMT+0100" is lowercased with commas
    // removed, and the weekday and its blank are skipped, giving "jan 05 2009 10:30:00".
    // Characters 1-3 "jan" give 1, 5-6 "05", 8-11 "2009", 13-14 "10" and 16-17 "30".
    const std::string vars = platform::ReplaceAll(platform::LowerCase(MyVars), ",", "");
    const std::size_t at = vars.find(platform::LowerCase(name) + "=");
    // A name that is not posted gives the current time, not an error.
    if (at == std::string::npos) return platform::Now();
    const std::string text = vars.substr(std::min(vars.size(), at + name.size() + 1 + 4), 20);
    const int year = core::StrToInt(Chars(text, 8, 4));
    const int month = GetMonthFromName(Chars(text, 1, 3));
    const int day = core::StrToInt(Chars(text, 5, 2));
    const int hour = core::StrToInt(Chars(text, 13, 2));
    const int minute = core::StrToInt(Chars(text, 16, 2));
    return platform::EncodeDateTime(year, month, day, hour, minute, 0, 0);
}

int GetMonthFromName(const std::string& name)
{
    const std::string lower = platform::LowerCase(name);
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (lower == kMonths[i]) return static_cast<int>(i) + 1;
    // An unrecognised name falls back to January rather than failing.
    return 1;
}

std::string SetDialogFinal(const std::string& site, core::TDM& DM, const std::string& HTMLFile,
                           const std::string& MyVars, const std::string& Unique_id, const std::string& LocalID,
                           const std::string& TheType, const std::string& Operation, const std::string& UserID)
{
    // TDialogSave holds DM by reference, so every per-run copy below shares the one data module
    // while its strings are copied fresh.
    TDialogSave save(DM);
    save.Site = site;
    save.HTMLFile = HTMLFile;
    save.MyVars = MyVars;
    save.Unique_id = Unique_id;
    save.LocalID = LocalID;
    save.TheType = TheType;
    save.Operation = Operation;
    save.UserID = UserID;
    // Each run starts from the values as posted: a run that met a change made at the same time left its own.
    return core::RunSave(DM, [&save] {
        TDialogSave run = save;
        return SaveGeneralDialog(run);
    });
}

std::string GetVarsVal(const std::vector<std::string>& names, const std::vector<std::string>& values,
                       const std::string& name)
{
    // The scan stops at the shorter list, and the first exact, case-sensitive match wins when a
    // name is posted twice.
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == name) return values[i];
    return {};
}

std::string GetVarValue(const std::string& MyVars, const std::string& name)
{
    std::vector<std::string> names, values;
    // SplitVars splits the posted items into parallel name and value lists.
    core::SplitVars(MyVars, names, values);
    return GetVarsVal(names, values, name);
}

std::string GetVarResult(const std::string& name, const std::string& reply)
{
    // Worked example: in a DialogReply text, "unique_id" first occurs at its own key, before
    // "ounique_id". at + 9 + 3 skips the characters ":" and lands on the value, which runs up to
    // the next double quote, so "K12" comes back.
    const std::size_t at = reply.find(name);
    if (at == std::string::npos) return {};
    const std::size_t from = std::min(reply.size(), at + name.size() + 3);
    const std::size_t end = reply.find('"', from);
    return reply.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Splitting into lines and joining again ends every line with CR LF, even a value with no line
// break; DecodePostedValue trims the result.
std::string WideToUTF8(const std::string& text) { return JoinLines(platform::SplitLines(text)); }

std::string DecodePostedValue(const std::string& value) { return platform::Trim(WideToUTF8(value)); }

std::string DialogReply(const std::string& code, bool quotedCode, const std::string& uniqueId,
                        const std::string& orderKey, bool includeOrderKey, const std::string& localId,
                        const std::string& operation, const std::string& table)
{
    auto item = [](const char* key, const std::string& value) {
        return std::string(",\"") + key + "\":\"" + platform::JsonString(value) + "\"";
    };
    // A numeric code is written bare, for example {"replyCode":202; a text code is quoted. Every
    // value goes through JsonString, while the keys are fixed.
    std::string reply = "{\"replyCode\":" + (quotedCode ? "\"" + platform::JsonString(code) + "\"" : code);
    reply += item("replyText", "Ok");
    reply += item("unique_id", uniqueId);
    if (includeOrderKey) reply += item("ounique_id", orderKey);
    reply += item("local_id", localId);
    reply += item("operation", operation);
    reply += item("TheTable", table);
    return reply + "}";
}

namespace {

// ---- The members

std::string DialogGetFinal(TCall& call)
{
    const std::string& HTMLFile = call.Arg("HTMLFile");
    const std::string& MyVars = call.Arg("MyVars");
    const std::string& Operation = call.Arg("Operation");
    core::TDM& dm = call.DM();
    RequireTemplateFile(dm.SiteFolder(), HTMLFile);  // a name that is no template is refused before anything is read
    // A new dialog is rendered without the posted local key.
    const std::string localID = Operation == "New" ? std::string() : call.Arg("LocalID");
    // Event times are preset only for the event template, and only when a start was posted.
    if (Contains(MyVars, "fstart") && Contains(HTMLFile, "EditEvent.htm")) ExtractStartEndTime(dm, MyVars);
    // The language dialog needs the LANGUAGE table open, ordered by ENGLISH, before parsing.
    if (Contains(HTMLFile, "EditLanguage")) dm.QueryOpen(dm.TableLanguage, "Select * from LANGUAGE ORDER BY ENGLISH");
    if (Contains(HTMLFile, "Oppor")) {
        for (db::TQuery* query : {&dm.TableObjective, &dm.TableStage, &dm.TableStatus, &dm.TableConfidence})
            dm.CheckTableOpen(*query);
    }
    // Only the contact dialog takes the posted tab as its active tab.
    if (Contains(HTMLFile, "EditContact.htm")) core::SetActiveTab(dm, call.Arg("SelectedTab"));
    // The calendar settings dialog is always rendered as an edit, whatever operation was posted.
    const std::string operation = Contains(HTMLFile, "SettingsCalendar") ? std::string("Edit") : Operation;
    // DataFromPath goes in as site, which GetDialogFinal does not read.
    return GetDialogFinal(call.Arg("DataFromPath"), dm, HTMLFile, MyVars, call.Arg("Unique_ID"), localID,
                          call.Arg("TheAction"), call.Arg("TheType"), operation, call.Arg("SelectedTab"),
                          call.Arg("Skin"), call.Arg("Language"), call.Arg("UserID"), call.Arg("readonly"),
                          call.Arg("Issue_id"));
}

std::string DialogSetFinal(TCall& call)
{
    const std::string& HTMLFile = call.Arg("HTMLFile");
    const std::string& MyVars = call.Arg("MyVars");
    const std::string& TheType = call.Arg("TheType");
    std::string contactKey;
    // Item dialogs save with an empty contact key. The others take Unique_ID, and fall back to the
    // posted unique_id when that is blank or the browser's "undefined".
    if (!Contains(TheType, "Item")) {
        contactKey = call.Arg("Unique_ID");
        if (contactKey.empty() || contactKey == "undefined") contactKey = GetVarValue(MyVars, "unique_id");
    }
    std::string reply = SetDialogFinal(call.Arg("DataFromPath"), call.DM(), HTMLFile, MyVars, contactKey,
                                       call.Arg("LocalID"), TheType, call.Arg("Operation"), call.Arg("UserID"));
    // The "Ok" of the reply JSON lets the three pseudo-template names get a page that closes the
    // window; every other reply is returned unchanged.
    if (Contains(reply, "Ok")) {
        if (HTMLFile == "closeparentifok")
            reply = "<html><body bgcolor=#FFFFFF onload = \"setTimeout('parent.window.close()',10)\"></body></html>";
        else if (HTMLFile == "closeifok" || HTMLFile == "scloseifok")
            reply = "<html><body bgcolor=#FFFFFF onload = \"Javascript:window.close();\"></body></html>";
    }
    return reply;
}

const TBuilderRegistration kDialogGet("DialogGet", DialogGetFinal);

// A template rendered with no record: every record argument is empty, and only the skin, language
// and user are passed.
const TBuilderRegistration kGetHTML("GetHTML", [](TCall& call) {
    RequireTemplateFile(call.DM().SiteFolder(), call.Arg("HTMLFile"));
    return GetDialogFinal(call.Arg("DataFromPath"), call.DM(), call.Arg("HTMLFile"), "", "", "", "", "", "", "",
                          call.Arg("Skin"), call.Arg("Language"), call.Arg("UserID"), "", "");
});

const TBuilderRegistration kDialogSet("DialogSet", DialogSetFinal);

const TBuilderRegistration kDialogSetGet("DialogSetGet", [](TCall& call) {
    auto arg = [&](const char* name) { return call.Arg(name); };
    // The page shown after the save must be a template: a name that is none is refused before the save.
    const std::string site = FindSiteFolder(arg("DataFromPath"));
    // An unknown site skips the template check here.
    if (!site.empty()) RequireTemplateFile(site, arg("HTMLFile"));
    // The save runs first, with its arguments in the positional order DialogSet reads.
    const std::string reply =
        RunMember("DialogSet", {arg("DataFromPath"), arg("HTMLFile"), arg("MyVars"), arg("Unique_ID"), arg("LocalID"),
                                arg("TheType"), arg("Operation"), arg("SessionID"), arg("UserID"), arg("Language")});
    // The saved record's unique_id and local_id are read back from the save's reply, so the dialog
    // rendered next shows the record just written, including a new one.
    return RunMember("DialogGet",
                     {arg("DataFromPath"), arg("HTMLFile"), arg("MyVars"), GetVarResult("unique_id", reply),
                      GetVarResult("local_id", reply), "", arg("TheType"), arg("Operation"), "", arg("Skin"),
                      arg("Language"), arg("SessionID"), arg("UserID"), "", ""});
});

const TBuilderRegistration kSaveDialogValues("SaveDialogValues", [](TCall& call) {
    // The values and the action go straight to the core save.
    return core::SaveDialogValuesFinal(call.DM(), call.Arg("TheValues"), call.Arg("TheAction"));
});

}  // namespace

}  // namespace pageengine
