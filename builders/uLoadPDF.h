#pragma once
// uLoadPDF: the invoice of a transaction as a PDF file in the site's Temp folder (answered as a link) and as an HTML
// page, in the order's language (ORDERS.LANGUAGE, English when empty or unknown), locale (ORDERS.LOCALEID, the
// server's default when 0 or unknown) and exchange rate (ORDERS.EXCH_RATE, 1 when NULL).
//
// The order id names the file: it must be a record key (letters and digits, at most 18 characters). The PDF is
// drawn into a temporary file beside <id>.pdf and renamed over it when complete, so a failed print leaves the
// previous file. Two prints of one order give the same bytes (the document date is the order's).
#include <functional>
#include <string>

#include "platform/DateTime.h"

namespace core {
class TDM;
}  // namespace core

namespace builders {

// Draws <site>/Temp/<ounique_id>.pdf and answers the link to it. platform::EComError E_INVALIDARG naming
// ounique_id for an id that is not a record key or names no order.
std::string GetPDFPrintFinal(core::TDM& DM, const std::string& DataFromPath, const std::string& ounique_id,
                             const std::string& TransFilter, const std::string& Language);
// The HTML invoice; LocaleID receives the order's LOCALEID. E_INVALIDARG naming ounique_id for an id that names no
// order.
std::string GetPDFNameFinal(core::TDM& DM, const std::string& DataFromPath, const std::string& ounique_id,
                            const std::string& TransFilter, const std::string& Language, int& LocaleID);

// The short date of a locale (ICU's pattern with a four-digit year, as Windows writes short dates); "" for 0.
std::string FormatMeDate(platform::TDateTime date, int localeId);

// Tests: a step called in the middle of every PDF (after the item rows); it may throw.
void SetInvoiceTestStep(std::function<void()> step);

}  // namespace builders
