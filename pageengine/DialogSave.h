#pragma once
// The working values of one dialog save, shared by the general save (Dialogs.cpp) and the dialog types saved by
// routes of their own (RoutedSaves.cpp): calendar subscriptions, quick messages, team members and the two
// translation saves.
#include <string>
#include <vector>

namespace core {
class TDM;
}

namespace pageengine {

struct TDialogSave {
    explicit TDialogSave(core::TDM& dm) : DM(dm) {}

    core::TDM& DM;
    std::string Site;
    std::string HTMLFile;
    std::string MyVars;   // as posted
    std::string Decoded;  // WideToUTF8 of MyVars
    std::string Unique_id;
    std::string LocalID;
    std::string TheType;
    std::string Operation;
    std::string Requested;  // the operation as posted, before the save decides
    std::string UserID;
    std::vector<std::string> Lines;   // one posted item each
    std::vector<std::string> Names;   // SplitVars
    std::vector<std::string> Values;  // decoded and trimmed
    std::string OrderKey, ItemKey, ProductKey, NewContactKey;
    std::string WorkLocalID;
    std::string KeyValue;
    std::string MainTable;  // the table word of the dialog ("customer", "taskpad", "language", ...)
    std::string KeyName;
    std::string TeamMembers;  // the USERIDs of a team, one per line
};

// The general save of one posted dialog (DialogSave.cpp): the reply JSON, or the refusal thrown. One run; the
// caller runs it again when it met a change made at the same time (core::RunSave).
std::string SaveGeneralDialog(TDialogSave& save);

// The reply of the calendar subscriptions ("SubscribeCalendars"): the user's SUBSCRIBED written.
std::string SaveSubscribeCalendars(TDialogSave& save);
// The reply of a quick message ("SendQuickMessage") sent to the posted users.
std::string SaveQuickMessage(TDialogSave& save);
// "modifyteam": the team's members collected into TeamMembers, the names and values emptied.
void CollectTeamMembers(TDialogSave& save);
// "ModifyLanguage": the posted translations of one language written into LANGUAGE.
void SaveLanguageTexts(TDialogSave& save);
// "LoadFromGoogle": a pasted translation written into LANGUAGE.
void SaveGoogleTranslation(TDialogSave& save);

}  // namespace pageengine
