#include "core/Regional.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/ucurr.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "platform/Registry.h"
#include "platform/Strings.h"

namespace core {

namespace {

constexpr int kFallbackLocaleId = 1033;

std::string ToUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU's weekday arrays run Sunday = 1 .. Saturday = 7 (index 0 unused); the lists here run Monday first.
void FillWeekdays(const icu::DateFormatSymbols& symbols, icu::DateFormatSymbols::DtWidthType width,
                  std::vector<std::string>& out)
{
    int32_t count = 0;
    const icu::UnicodeString* days = symbols.getWeekdays(count, icu::DateFormatSymbols::STANDALONE, width);
    for (int i = 0; i < 7; ++i) {
        int index = i == 6 ? 1 : i + 2;
        out[i] = index < count ? ToUtf8(days[index]) : std::string();
    }
}

void FillMonths(const icu::DateFormatSymbols& symbols, icu::DateFormatSymbols::DtWidthType width,
                std::vector<std::string>& out)
{
    int32_t count = 0;
    const icu::UnicodeString* months = symbols.getMonths(count, icu::DateFormatSymbols::STANDALONE, width);
    for (int i = 0; i < 12; ++i) out[i] = i < count ? ToUtf8(months[i]) : std::string();
}

}  // namespace

TgtRegionalSettings::TgtRegionalSettings() { SetMyLocaleIDDefault(); }

int TgtRegionalSettings::SystemDefaultLocaleID()
{
    std::string text = platform::Trim(platform::ReadSetting("DefaultLCID", ""));
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0)
        return kFallbackLocaleId;
    return value;
}

std::string TgtRegionalSettings::LocaleNameForID(int localeId)
{
    // ICU falls back to the primary language for an id it does not know ("hi" for 0x3039); an id is known only
    // when it maps back to itself. 0 would be the root locale, which has no names of its own.
    if (localeId <= 0) return {};
    char name[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uloc_getLocaleForLCID(static_cast<uint32_t>(localeId), name, sizeof name, &status);
    if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof name)) return {};
    if (uloc_getLCID(name) != static_cast<uint32_t>(localeId)) return {};
    return name;
}

void TgtRegionalSettings::SetMyLocaleID(int localeId)
{
    m_localeId = localeId;
    m_names = nullptr;
}

void TgtRegionalSettings::SetMyLocaleIDDefault() { SetMyLocaleID(SystemDefaultLocaleID()); }

// The day and month names of one locale, as ICU gives them; empty names for a locale id that is not known.
struct TgtRegionalSettings::TNames {
    std::vector<std::string> days = std::vector<std::string>(7);
    std::vector<std::string> shortDays = std::vector<std::string>(7);
    std::vector<std::string> months = std::vector<std::string>(12);
    std::vector<std::string> shortMonths = std::vector<std::string>(12);
};

// Read once per locale id for the process: ICU's locale data does not change while it runs, and reading it (even
// finding the locale of an id) is the larger part of a small page.
const TgtRegionalSettings::TNames& TgtRegionalSettings::Names() const
{
    if (m_names) return *m_names;
    static std::mutex lock;
    static std::map<int, std::unique_ptr<const TNames>> known;
    std::lock_guard guard(lock);
    std::unique_ptr<const TNames>& entry = known[m_localeId];
    if (!entry) {
        auto names = std::make_unique<TNames>();
        const std::string name = LocaleNameForID(m_localeId);
        UErrorCode status = U_ZERO_ERROR;
        if (!name.empty()) {
            icu::DateFormatSymbols symbols(icu::Locale(name.c_str()), status);
            if (U_SUCCESS(status)) {
                FillWeekdays(symbols, icu::DateFormatSymbols::WIDE, names->days);
                FillWeekdays(symbols, icu::DateFormatSymbols::ABBREVIATED, names->shortDays);
                FillMonths(symbols, icu::DateFormatSymbols::WIDE, names->months);
                FillMonths(symbols, icu::DateFormatSymbols::ABBREVIATED, names->shortMonths);
            }
        }
        entry = std::move(names);
    }
    m_names = entry.get();
    return *m_names;
}

const std::vector<std::string>& TgtRegionalSettings::DayNames() const { return Names().days; }

const std::vector<std::string>& TgtRegionalSettings::ShortDayNames() const { return Names().shortDays; }

const std::vector<std::string>& TgtRegionalSettings::MonthNames() const { return Names().months; }

const std::vector<std::string>& TgtRegionalSettings::ShortMonthNames() const { return Names().shortMonths; }

std::string TgtRegionalSettings::GetSysCurrencySymbol() const
{
    std::string name = LocaleNameForID(m_localeId);
    if (name.empty()) return {};
    // A language without a country ("en") takes the currency of its likely country.
    char full[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_addLikelySubtags(name.c_str(), full, sizeof full, &status);
    const char* withCountry = U_SUCCESS(status) ? full : name.c_str();

    UChar code[4] = {};
    status = U_ZERO_ERROR;
    ucurr_forLocale(withCountry, code, 4, &status);
    if (U_FAILURE(status) || code[0] == 0) return {};
    UBool isChoiceFormat = false;
    int32_t length = 0;
    status = U_ZERO_ERROR;
    const UChar* symbol = ucurr_getName(code, name.c_str(), UCURR_SYMBOL_NAME, &isChoiceFormat, &length, &status);
    if (U_FAILURE(status) || symbol == nullptr) return {};
    return ToUtf8(icu::UnicodeString(symbol, length));
}

}  // namespace core
