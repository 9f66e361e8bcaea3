#pragma once
// Regional settings of one request: a Windows locale id and the day and month names and currency symbol of that
// locale, taken from ICU. The names are loaded when first read after the locale id changes.
#include <string>
#include <vector>

namespace core {

class TgtRegionalSettings {
public:
    // Starts with the server's default locale.
    TgtRegionalSettings();

    void SetMyLocaleID(int localeId);
    int GetMyLocaleID() const { return m_localeId; }
    void SetMyLocaleIDDefault();


    // Seven names each, Monday first; twelve month names, January first. A locale id that is not known gives
    // lists of empty names.
    const std::vector<std::string>& DayNames() const;
    const std::vector<std::string>& ShortDayNames() const;
    const std::vector<std::string>& MonthNames() const;
    const std::vector<std::string>& ShortMonthNames() const;

    // The currency symbol of the locale ("" for a locale id that is not known).
    std::string GetSysCurrencySymbol() const;

    // The server's default locale id: the setting DefaultLCID, 1033 when it is missing or not a number.
    static int SystemDefaultLocaleID();
    // The ICU locale name of a Windows locale id, "" when the id is not known.
    static std::string LocaleNameForID(int localeId);

private:
    struct TNames;  // the four lists of one locale id, read once per process and shared
    const TNames& Names() const;

    int m_localeId = 0;
    mutable const TNames* m_names = nullptr;  // those of m_localeId, once read
};

}  // namespace core
