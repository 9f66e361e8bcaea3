// The dialog types saved by routes of their own: calendar subscriptions, quick messages, team members and the
// translation saves of the language manager.
#include <string>
#include <string_view>
#include <vector>

#include "core/DataQuery.h"
#include "core/DataWeb.h"
#include "core/PostedValues.h"
#include "core/Reminders.h"
#include "core/Translate.h"
#include "pageengine/CallFrame.h"
#include "pageengine/DialogSave.h"
#include "pageengine/Dialogs.h"
#include "pageengine/QuickMessages.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"

namespace pageengine {

namespace {

// The characters USERS.SUBSCRIBED holds.
constexpr std::size_t kSubscribedChars = 1024;

constexpr platform::HRESULT kAccessDenied = platform::MakeHResult(0x80070005u);

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For example, "é" is two bytes
// but counts as one, so the limit is in characters rather than bytes.
std::size_t Characters(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The language column a translation save writes: one of LANGUAGE's language columns, never ENGLISH (the key).
// Only an administrator changes the texts every site shares.
std::string TranslationColumn(TDialogSave& save)
{
    // The administrator check comes before the column lookup, so a refused caller reads nothing
    // from LANGUAGE.
    if (!core::IsAdministrator(save.DM, save.UserID))
        throw platform::EComError(kAccessDenied, "Only an administrator may change the translations", kProgId,
                                  kInterfaceId);
    const std::string column = core::LanguageColumn(save.DM.IBDatabase2, "LANGUAGE", save.Unique_id);
    if (platform::SameText(column, "ENGLISH"))
        throw platform::EComError(platform::E_INVALIDARG, "The English texts are the keys of the translations", kProgId,
                                  kInterfaceId);
    return column;
}

// Writes the translation of each English text; a text whose statement fails is skipped with a log line. Commits
// the master database.
void WriteTranslations(TDialogSave& save, const std::string& column,
                       const std::vector<std::pair<std::string, std::string>>& texts)
{
    core::TDM& dm = save.DM;
    db::TQuery query(dm.IBDatabase2, dm.IBTransaction2);
    // The column name is spliced into the statement, and the values are bound in order:
    // translation to NEWVAR, English text to ENGVAR.
    const std::string sql = "Update LANGUAGE SET " + column + " = :NEWVAR WHERE ENGLISH = :ENGVAR";
    for (const auto& [english, translation] : texts) {
        try {
            core::QueryExec(query, sql, {translation, english});
        } catch (const db::EDatabaseError& error) {
            core::LogIgnoredError("Translation of '" + english + "'", error.what());
        }
    }
    // One commit at the end covers every update that succeeded, including when some texts were
    // skipped.
    dm.IBTransaction2.CommitRetaining();
}

}  // namespace

std::string SaveSubscribeCalendars(TDialogSave& save)
{
    std::string text = platform::JoinLines(save.Lines);
    const std::size_t marker = text.find("B3=");
    if (marker != std::string::npos) text.erase(marker);
    text = platform::ReplaceAll(std::move(text), "B3=", "");
    // Each "=true" becomes "-", and line breaks are removed afterwards. For example, "cal1=true"
    // and "cal2=true" on two lines are stored as "cal1-cal2-".
    text = platform::ReplaceAll(std::move(text), "=true", "-");
    text = platform::ReplaceAll(platform::Trim(text), "\r\n", "");
    // The limit is checked before anything is written, so a list that is too long leaves
    // SUBSCRIBED unchanged.
    if (Characters(text) > kSubscribedChars)
        throw platform::EComError(platform::E_INVALIDARG, "Too many calendars to subscribe to", kProgId, kInterfaceId);
    core::TDM& dm = save.DM;
    dm.QueryExec(dm.Query3, "UPDATE USERS SET SUBSCRIBED = ? WHERE USERID = ?", {text, save.UserID});
    dm.IBTransaction1.CommitRetaining();
    return DialogReply("202", false, "none", "none", true, save.UserID, save.Operation, save.MainTable);
}

std::string SaveQuickMessage(TDialogSave& save)
{
    // The saving user is passed as the sender.
    SendQuickMsgs(save.DM, save.Names, save.Values, save.UserID);
    return DialogReply("201", true, "000", "", false, "000", save.Operation, save.MainTable);
}

void CollectTeamMembers(TDialogSave& save)
{
    std::string members;
    for (std::size_t i = 0; i < save.Names.size() && i < save.Values.size(); ++i)
        if (save.Values[i] == "ON") members += save.Names[i] + "\r";
    save.TeamMembers = platform::TrimRight(members);
    // The posted pairs are emptied once they are gathered into TeamMembers.
    save.Names.clear();
    save.Values.clear();
}

void SaveLanguageTexts(TDialogSave& save)
{
    const std::string column = TranslationColumn(save);
    std::vector<std::pair<std::string, std::string>> texts;
    for (const std::string& line : save.Lines) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string translation = line.substr(equals + 1);
        const std::size_t comma = translation.find(',');
        // Text after the first comma is dropped before decoding. For example, "Hello=Bonjour,x"
        // stores "Bonjour" for "Hello".
        if (comma != std::string::npos) translation.erase(comma);
        texts.emplace_back(line.substr(0, equals), DecodePostedValue(translation));
    }
    WriteTranslations(save, column, texts);
}

void SaveGoogleTranslation(TDialogSave& save)
{
    static constexpr std::string_view kMarker = "GoogleOther=";
    const std::string text = platform::ReplaceAll(save.Decoded, core::kVarSeparator, "\r");
    const std::size_t marker = text.find(kMarker);
    std::vector<std::string> english, translated;
    if (marker != std::string::npos) {
        english = platform::SplitLines(marker > 14 ? text.substr(14, marker - 14) : std::string());
        translated = platform::SplitLines(text.substr(marker + kMarker.size()));
    }
    // Too few translated lines save nothing, and the caller's rights are then not checked either.
    if (translated.size() <= 5) return;
    const std::string column = TranslationColumn(save);
    std::vector<std::pair<std::string, std::string>> texts;
    // The English and translated lines are paired by position, up to the shorter list.
    for (std::size_t i = 0; i < english.size() && i < translated.size(); ++i)
        texts.emplace_back(english[i], translated[i]);
    WriteTranslations(save, column, texts);
}

}  // namespace pageengine
