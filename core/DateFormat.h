#pragma once
// Dates and times written with the classic format letters ("ddd, mmm d, yyyy", "hh:mm AM/PM", "d mmm yyyy") in the
// day and month names of a request's locale. The letters are those of platform::FormatDateTime; only the names
// come from the locale (ICU's data for its Windows locale id).
#include <string>

#include "core/Regional.h"
#include "platform/DateTime.h"

namespace core {

// The server's format settings with the locale's day and month names (a locale without names keeps the English
// ones).
platform::TFormatSettings FormatSettingsOf(const TgtRegionalSettings& regional);

// dt written with the format letters of pattern in the names of regional's locale.
std::string FormatLocalDateTime(const TgtRegionalSettings& regional, const std::string& pattern,
                                platform::TDateTime dt);

}  // namespace core
