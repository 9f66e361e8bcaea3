// The members for translation, toolbars, the language manager, the alphabet bar and the calendar locale.
#include <string>

#include "core/DataWeb.h"
#include "core/LanguagePages.h"
#include "core/LocaleJs.h"
#include "core/Toolbars.h"
#include "core/Translate.h"
#include "pageengine/Builders.h"
#include "pageengine/CallFrame.h"
#include "pageengine/Sessions.h"

namespace pageengine {

namespace {

// Translate and TranslateNoSplit answer the login page, so anyone: but a text LANGUAGE does not hold yet is added
// only for a live session of the site (or the system's own call in a process that trusts its callers). The table
// is every site's, and an anonymous caller would fill it with whatever it sends. site is the call's site module,
// or none: the session is then looked up in the site the call names, on a connection of its own.
bool MayAddTexts(const TCall& call, core::TDM* site)
{
    if (InProcessCallersTrusted()) return true;
    const std::string session = SessionOfCall(call);
    if (session.empty()) return false;
    if (site != nullptr) return FindSession(*site, session).has_value();
    const std::string folder = FindSiteFolder(call.Arg("DataFromPath"));
    if (folder.empty()) return false;
    core::TDM dm;
    dm.Connect(core::SiteDatabaseFile(folder), core::MasterDatabaseFile(DataRoot()));
    const bool live = FindSession(dm, session).has_value();
    dm.CloseTables();
    return live;
}

// Translate works on the master database alone; it keeps the blanks of the translations.
const TBuilderRegistration kTranslate("Translate", [](TCall& call) {
    return core::TranslateFinalGlob(call.DMGlob(), call.Arg("Language"), call.Arg("LangString"), true,
                                    [&call] { return MayAddTexts(call, nullptr); });
});

const TBuilderRegistration kTranslateNoSplit("TranslateNoSplit", [](TCall& call) {
    return core::TranslateFinal(call.DM(), call.Arg("Language"), call.Arg("LangString"), false,
                                [&call] { return MayAddTexts(call, &call.DM()); });
});

const TBuilderRegistration kGetToolbar("GetToolbar", [](TCall& call) {
    return core::GetToolbarFinal(call.DM(), call.Arg("Toolbarname"), call.Arg("UserID"), call.Arg("Language"));
});

const TBuilderRegistration kLoadLanguageManagerJSONPage("LoadLanguageManagerJSONPage", [](TCall& call) {
    return core::GetLanguagesJSONPage(call.Arg("SortOn"), call.Arg("SortValue"), call.Arg("RowsPerPage"),
                                      call.Arg("PageStart"), call.Arg("SortDirection"));
});

const TBuilderRegistration kGetAlphabet("GetAlphabet",
                                        [](TCall& call) { return core::GetAlphabet(call.DM(), call.Arg("Language")); });

const TBuilderRegistration kLoadLocale("LoadLocale", [](TCall& call) {
    return core::LoadLocaleFinal(call.DM(), call.Arg("Language"));
});

}  // namespace

}  // namespace pageengine
