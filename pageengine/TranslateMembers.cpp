// The members for translation, toolbars, the language manager, the alphabet bar and the calendar locale.
#include <string>

#include "core/LanguagePages.h"
#include "core/LocaleJs.h"
#include "core/Toolbars.h"
#include "core/Translate.h"
#include "pageengine/Builders.h"

namespace pageengine {

namespace {

// Translate works on the master database alone; it keeps the blanks of the translations.
const TBuilderRegistration kTranslate("Translate", [](TCall& call) {
    return core::TranslateFinalGlob(call.DMGlob(), call.Arg("Language"), call.Arg("LangString"), true);
});

const TBuilderRegistration kTranslateNoSplit("TranslateNoSplit", [](TCall& call) {
    return core::TranslateFinal(call.DM(), call.Arg("Language"), call.Arg("LangString"), false);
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
