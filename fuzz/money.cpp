// Money and date texts as users type them: TMoney::Parse reads any text without a fault; an amount it accepts
// writes back (four decimals) to a text that reads again to the same amount, and the date reader of the posted
// pages answers a date or a clear error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/FuncsWeb.h"
#include "core/Money.h"
#include "platform/DateTime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const core::TMoney amount = core::TMoney::Parse(text);
        const core::TMoney again = core::TMoney::Parse(amount.ToText(4));
        if (again != amount) std::abort();
        if (core::TMoney::Parse(amount.ToShortText()) != amount) std::abort();
    } catch (const platform::EConvertError&) {
    }
    try {
        (void)core::ExtractMyDate(std::string(text));
    } catch (const std::exception&) {
    }
    return 0;
}
