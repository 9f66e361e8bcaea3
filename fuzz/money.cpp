// Money and date texts as users type them: TMoney::Parse reads any text without a fault; an amount it accepts
// writes back (four decimals) to a text that reads again to the same amount. The date readers of the posted pages
// (ExtractMyDate: "yyyy-mm-dd hh:nn"; ExtractMyDateTime: the browser's "Thu Jan 05 2009 10:30:00 GMT+0100" posted
// under a name) answer a date or a clear error, and a moment they answer, written in their shape, reads again to
// itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/FuncsWeb.h"
#include "core/Money.h"
#include "pageengine/Dialogs.h"
#include "platform/DateTime.h"
#include "platform/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const core::TMoney amount = core::TMoney::Parse(text);
        const core::TMoney again = core::TMoney::Parse(amount.ToText(4));
        if (again != amount) std::abort();
        if (core::TMoney::Parse(amount.ToShortText()) != amount) std::abort();
    } catch (const platform::EConvertError&) {}
    platform::TDateTime date = 0;
    bool dated = true;
    try {
        date = core::ExtractMyDate(std::string(text));
    } catch (const std::exception&) {
        dated = false;
    }
    if (dated) {
        try {
            if (core::ExtractMyDate(platform::FormatDateTime("yyyy-mm-dd hh:nn", date)) != date) std::abort();
        } catch (const std::exception&) {
            std::abort();
        }
    }
    const std::string vars(text);
    if (platform::LowerCase(vars).find("fstart=") != std::string::npos) {
        platform::TDateTime moment = 0;
        bool read = true;
        try {
            moment = pageengine::ExtractMyDateTime("fstart", vars);
        } catch (const platform::EConvertError&) {
            read = false;
        }
        if (read) {
            int y, mo, d, h, mi, s, ms;
            platform::DecodeDateTime(moment, y, mo, d, h, mi, s, ms);
            if (s != 0 || ms != 0) std::abort();  // seconds are dropped
            const std::string browser = "end=x\xC3\xBF"
                                        "fstart=Sun " +
                                        platform::FormatDateTime("mmm dd yyyy hh:nn:ss", moment) + " GMT+0000";
            try {
                if (pageengine::ExtractMyDateTime("fstart", browser) != moment) std::abort();
            } catch (const platform::EConvertError&) {
                std::abort();
            }
        }
    }
    return 0;
}
