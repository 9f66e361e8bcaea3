// The dialog types saved by routes of their own: calendar subscriptions, quick messages, team members and the
// translation saves.
#include <string>

#include "pageengine/CallFrame.h"
#include "pageengine/DialogSave.h"
#include "platform/ComError.h"

namespace pageengine {

namespace {

[[noreturn]] void NotBuilt(const TDialogSave& save)
{
    throw platform::EComError(platform::E_NOTIMPL, "not implemented: the save of " + save.TheType, kProgId,
                              kInterfaceId);
}

}  // namespace

std::string SaveSubscribeCalendars(TDialogSave& save) { NotBuilt(save); }

std::string SaveQuickMessage(TDialogSave& save) { NotBuilt(save); }

void CollectTeamMembers(TDialogSave& save) { NotBuilt(save); }

void SaveLanguageTexts(TDialogSave& save) { NotBuilt(save); }

void SaveGoogleTranslation(TDialogSave& save) { NotBuilt(save); }

}  // namespace pageengine
