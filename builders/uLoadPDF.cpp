/*
 * Builds an order's invoice in two forms: a PDF file in the site's Temp folder, answered as a link
 * (GetPDFPrintFinal), and a printable HTML page (GetPDFNameFinal). Both first read everything into
 * one TInvoice through ReadInvoice: the order's texts, its items converted by the order's exchange
 * rate, the stored taxes and shipping, the site's globals and captions translated into the order's
 * language. The PDF drawing functions share the document's canvas state, so DrawInvoice calls them
 * in a fixed order. A test hook, guarded by its own lock, runs between the item table and the
 * totals.
 */
#include "builders/uLoadPDF.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uloc.h>

#include <cmath>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/DataWeb.h"
#include "core/FuncsWeb.h"
#include "core/Money.h"
#include "core/RecordOwners.h"
#include "core/Regional.h"
#include "core/Translate.h"
#include "pageengine/Builders.h"
#include "platform/ComError.h"
#include "platform/Escape.h"
#include "platform/Paths.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "platform/pdf/PdfDocument.h"

namespace builders {

namespace {

namespace pdf = platform::pdf;
using core::TExactDecimal;
using core::TMoney;

// A function-local static, so the mutex exists from its first use on whatever thread calls first.
std::mutex& StepLock()
{
    static std::mutex mutex;
    return mutex;
}
// The hook SetInvoiceTestStep installs. DrawInvoice calls it, when it is not empty, between the
// items and the totals.
std::function<void()>& TestStep()
{
    static std::function<void()> step;
    return step;
}

// A record key: letters and digits, 1 to 18 of them.
bool IsRecordKey(const std::string& id)
{
    // Only ASCII letters and digits pass. Because the key becomes the PDF's file name, it cannot
    // carry a path separator, a dot or a blank. A 19-character key fails.
    if (id.empty() || id.size() > 18) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

// A number as stored, in its shortest form ("2", "12.5"); "" for NULL.
std::string PlainNumber(const db::TField& field)
{
    // A NULL field gives "". Non-floating types use their trimmed text.
    if (field.IsNull()) return "";
    if (field.DataType() != db::TFieldType::Double && field.DataType() != db::TFieldType::Float)
        return platform::Trim(field.AsString());
    // std::to_chars without a format writes the shortest text that reads back as the same double.
    // So 2.0 gives "2" and 12.5 gives "12.5". If the conversion reports an error, the field's own
    // text is used instead.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, field.AsFloat());
    return error == std::errc() ? std::string(buffer, end) : field.AsString();
}

// The value isolated from the caption it is joined to, so a right-to-left caption does not reorder it.
std::string Isolated(const std::string& value) { return "\u2068" + value + "\u2069"; }

// HTML text of a stored value with its line breaks as <br>.
std::string HtmlLines(const std::string& value)
{
    // The value is HTML-escaped first, so the inserted <br> tags are not escaped themselves. CR LF
    // is replaced before lone CR and LF, so a CR LF pair gives one <br>, not two.
    std::string text = platform::ReplaceAll(platform::HtmlText(value), "\r\n", "<br>");
    text = platform::ReplaceAll(std::move(text), "\r", "<br>");
    return platform::ReplaceAll(std::move(text), "\n", "<br>");
}

// Quantity and discount percentage are kept as plain text. The three amounts are already
// multiplied by the order's exchange rate.
struct TItem {
    std::string prodId, prodName, prodDesc, quantity, discPerc;
    TMoney unitPrice, discount, amount;
};

// Everything one invoice shows, read once.
struct TInvoice {
    std::string site;
    bool hasOrder = false;
    // A LOCALEID the regional settings cannot name falls back to the server's default for
    // formatting. The stored value is kept as read, for GetPDFNameFinal's caller.
    int localeId = 0;      // as stored
    int formatLocale = 0;  // the locale of dates and money (the server's default for 0 or an unknown id)
    std::string language;  // the LANGUAGE column of the captions
    std::string languageTag;
    std::map<std::string, std::string> order;  // ORDERS texts by column
    platform::TDateTime invDate = 0, orderDate = 0;
    std::map<std::string, std::string> globals;
    std::string taxName[3];
    std::vector<TItem> items;
    TMoney subtotal, tax[3], shipping, total;
    // The translated captions, keyed by their English text.
    std::map<std::string, std::string> captions;

    // Answers the English text itself when the captions hold no translation of it.
    const std::string& Tr(const std::string& english) const
    {
        auto found = captions.find(english);
        return found == captions.end() ? english : found->second;
    }
    std::string Order(const std::string& column) const
    {
        auto found = order.find(column);
        return found == order.end() ? std::string() : found->second;
    }
    std::string Global(const std::string& column) const
    {
        auto found = globals.find(column);
        return found == globals.end() ? std::string() : found->second;
    }
    // Builds the currency format of formatLocale on each call.
    std::string Money(TMoney value) const
    {
        return core::FormatMe(core::TCurrencyFormat::ForLocale(formatLocale), value);
    }
    // Formats with the free FormatMeDate below, so a zero date gives "".
    std::string Date(platform::TDateTime value) const { return FormatMeDate(value, formatLocale); }
};

// The English captions the PDF drawing asks Tr for. A caption asked for but missing here is shown
// in English.
const std::vector<std::string> kPdfCaptions = {
    "Phone", "Fax",          "Email",        "Website",    "Bill to",   "Ship to",  "INVOICE", "Invoice #",
    "Tax #", "Invoice date", "Order number", "Order date", "Sales rep", "Ship via", "Terms",   "ID",
    "Name",  "Description",  "Unit price",   "Discount",   "Subtotal",  "Shipping", "Total"};
// The captions of the HTML page. Some spell differently from the PDF list, for example "Web site"
// against "Website" and "Tax number" against "Tax #".
const std::vector<std::string> kHtmlCaptions = {
    "From",         "Phone",        "Fax",        "Email",       "Web site", "INVOICE",        "Tax number",
    "Invoice Date", "Order number", "Order Date", "Bill to",     "Ship to",  "Representative", "Ship via",
    "Terms",        "ID",           "Name",       "Description", "Quantity", "Unit Price",     "Discount",
    "Total",        "Comment",      "Subtotal",   "Tax1",        "Tax2",     "Tax3",           "Shipping"};

// The column of LANGUAGE for the order's language: ENGLISH when empty or not a language of the table.
std::string CaptionLanguage(core::TDM& DM, const std::string& stored)
{
    // A blank stored language needs no lookup.
    if (platform::Trim(stored).empty()) return "ENGLISH";
    try {
        return core::LanguageColumn(DM.IBDatabase2, "LANGUAGE", stored);
    } catch (const core::EUnknownLanguage&) {
        // An unknown language is logged and the invoice is still printed, with English captions.
        core::LogIgnoredError("Invoice", "Unknown invoice language '" + stored + "': English captions");
        return "ENGLISH";
    }
}

// The BCP 47 tag of a language column (the language of its first locale), for shaping and Han glyph forms; kept
// per column for the life of the process.
std::string LanguageTagOf(core::TDM& DM, const std::string& column)
{
    // The cache is shared by all threads. The lock is held only for the lookup and the insert, not
    // during the database query.
    static std::mutex mutex;
    static std::map<std::string, std::string> tags;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto found = tags.find(column);
        if (found != tags.end()) return found->second;
    }
    // "en" is used when no locale links to the column or ICU cannot convert its name.
    std::string tag = "en";
    db::TQuery query(DM.IBDatabase2, DM.IBTransaction2);
    // The locale with the smallest LOCALEID linked to the column is taken, compared in upper case.
    core::QueryOpen(query, "SELECT FIRST 1 LOCALEID FROM LOCALE WHERE UPPER(LINKEDTO) = ? ORDER BY LOCALEID",
                    {platform::UpperCase(column)});
    const int id = query.Eof() ? 0 : query.Field(0).AsInteger();
    query.Close();
    const std::string name = core::TgtRegionalSettings::LocaleNameForID(id);
    if (!name.empty()) {
        char buffer[ULOC_FULLNAME_CAPACITY] = {};
        UErrorCode status = U_ZERO_ERROR;
        // ICU turns a locale name with underscores into a BCP 47 tag with hyphens, for example
        // fr_CA into fr-CA. The tag is used only when ICU reports success.
        uloc_toLanguageTag(name.c_str(), buffer, sizeof buffer, false, &status);
        if (U_SUCCESS(status)) tag = buffer;
    }
    std::lock_guard<std::mutex> guard(mutex);
    // If two threads queried the same column at once, emplace keeps the first entry stored, and
    // both callers get that one.
    return tags.emplace(column, tag).first->second;
}

TInvoice ReadInvoice(core::TDM& DM, const std::string& site, const std::string& id,
                     const std::vector<std::string>& captionTexts)
{
    TInvoice invoice;
    invoice.site = site;
    db::TQuery& orders = DM.TableOrders;
    db::TQuery& items = DM.TableItems;
    // TableOrders is reopened on this key, so it loses any row it was on before.
    DM.QueryOpen(orders, "SELECT * FROM ORDERS WHERE OUNIQUE_ID = ?", {id});
    invoice.hasOrder = core::HasCurrentRow(orders);
    TExactDecimal rate = TExactDecimal::FromInteger(1);
    if (invoice.hasOrder) {
        // The order's texts are copied into the map here. Without an order every Order lookup
        // answers "".
        for (const char* column : {"BILLTO", "SHIPTO", "INVOICE_ID", "ORDER_ID", "REP_ID", "SHIPVIA", "TERMS",
                                   "COMMENT", "LANGUAGE", "UNIQUE_ID"})
            invoice.order[column] = orders.FieldByName(column).AsString();
        invoice.localeId = orders.FieldByName("LOCALEID").AsInteger();
        invoice.invDate = orders.FieldByName("INV_DATE").AsDateTime();
        invoice.orderDate = orders.FieldByName("ORDERDATE").AsDateTime();
        // A rate never set counts as 1; a stored 0 stays 0.
        if (!orders.FieldByName("EXCH_RATE").IsNull()) rate = TExactDecimal::FromField(orders.FieldByName("EXCH_RATE"));
    }
    // A locale is kept for formatting only when the regional settings can name it. Without an
    // order, localeId is 0 and the server's default is used.
    invoice.formatLocale = core::TgtRegionalSettings::LocaleNameForID(invoice.localeId).empty()
                               ? core::TgtRegionalSettings::SystemDefaultLocaleID()
                               : invoice.localeId;

    // Converts a stored amount by the rate and rounds it half to even. For example, 10.00 at rate
    // 1.25 becomes 12.5000.
    auto converted = [&rate](const db::TField& field) {
        return (TExactDecimal::FromField(field) * rate).RoundHalfEven();
    };
    // In the order the order screen shows them.
    DM.QueryOpen(items, "SELECT * FROM ITEMS WHERE OUNIQUE_ID = ? ORDER BY SORTORDER, UNIQITEMID", {id});
    for (; !items.Eof(); items.Next()) {
        TItem item;
        item.prodId = items.FieldByName("PRODID").AsString();
        item.prodName = items.FieldByName("PRODNAME").AsString();
        item.prodDesc = items.FieldByName("PRODDESC").AsString();
        item.quantity = PlainNumber(items.FieldByName("QUANTITY"));
        item.discPerc = PlainNumber(items.FieldByName("DISCPERC"));
        item.unitPrice = converted(items.FieldByName("UNITPRICE"));
        item.discount = converted(items.FieldByName("DISCOUNT"));
        item.amount = converted(items.FieldByName("AMOUNT"));
        // The subtotal adds each unrounded AMOUNT × rate to the rounded running sum, rounding
        // after each line, rather than adding the rounded item amounts.
        invoice.subtotal =
            (TExactDecimal::FromMoney(invoice.subtotal) + TExactDecimal::FromField(items.FieldByName("AMOUNT")) * rate)
                .RoundHalfEven();
        invoice.items.push_back(std::move(item));
    }
    if (invoice.hasOrder) {
        // Taxes and shipping are the amounts stored on the ORDERS row (GetTransValuesFinal writes
        // them), converted by the rate. Without an order they stay zero.
        for (int n = 0; n < 3; ++n) invoice.tax[n] = converted(orders.FieldByName("TAX" + std::to_string(n + 1)));
        invoice.shipping = converted(orders.FieldByName("SHIPPING"));
    }
    // The total is summed again from the converted parts. It is not read from FINALAMT.
    invoice.total = invoice.subtotal + invoice.tax[0] + invoice.tax[1] + invoice.tax[2] + invoice.shipping;

    // Without a globals row the company texts and tax names stay empty. An empty tax name then
    // hides that tax's row in the PDF totals.
    db::TQuery& globals = DM.CheckTableOpen(DM.TableGlobals);
    if (core::HasCurrentRow(globals)) {
        for (const char* column : {"COMPANY", "ADDRESS1", "ADDRESS2", "ADDRESS3", "PHONE", "FAX", "EMAIL", "WEBSITE",
                                   "INVHEAD", "TAXNUMBER"})
            invoice.globals[column] = globals.FieldByName(column).AsString();
        for (int n = 0; n < 3; ++n)
            invoice.taxName[n] = globals.FieldByName("TAXNAME" + std::to_string(n + 1)).AsString();
    }

    // The caption language comes from the order's LANGUAGE column, never from the request.
    invoice.language = CaptionLanguage(DM, invoice.Order("LANGUAGE"));
    invoice.languageTag = LanguageTagOf(DM, invoice.language);
    invoice.captions = core::GetTransStrings(DM, captionTexts, invoice.language);
    return invoice;
}

// The site's logo: the one file of its ImagesGlobal folder (ProfilePhoto.gif when it holds none) and its path.
std::string LogoName(core::TDM& DM, std::string* path = nullptr)
{
    // The folder is resolved inside the site's own folder.
    const std::string folder = platform::ResolvePath(DM.SiteFolder(), "ImagesGlobal");
    const std::string name = core::GetPhotoFilename(folder);
    if (path) *path = folder + "/" + name;
    return name;
}

// "YYYY-MM-DDThh:mm:ss" of the order's own date, so that the file does not change from print to print.
std::string DocumentDate(const TInvoice& invoice)
{
    // The order date is preferred, then the invoice date, then a fixed stamp when neither is set.
    // A print of the same order therefore always carries the same creation date.
    const platform::TDateTime date = invoice.orderDate != 0 ? invoice.orderDate : invoice.invDate;
    if (date == 0) return "2000-01-01T00:00:00";
    return platform::FormatDateTime("yyyy-mm-dd", date) + "T" + platform::FormatDateTime("hh:nn:ss", date);
}

// ---- The PDF

constexpr const char* kLeft240 =
    "FontName=Arial Unicode MS;Alignment=Left;BorderStyle=LeftRight;BorderMargins=10;BrushColor=240,240,240;"
    "FontColor=black";
constexpr const char* kRight240 =
    "FontName=Arial Unicode MS;Alignment=Right;BorderStyle=LeftRight;BorderMargins=10;BrushColor=240,240,240;"
    "FontColor=black";
constexpr const char* kSpacing = "0; Alignment=Center;SpaceBefore=20;SpaceAfter=20;FontSize=12;FontBold=1";
constexpr const char* kCentredBand = "Alignment=Center; Margins=50,50,50,50; BorderStyle=TopBottom;BorderColor=silver";

// The logo (when the site has one that reads) and the company's address block, top left.
void DrawLetterhead(pdf::TPdfDocument& doc, const TInvoice& inv, const std::string& logoPath)
{
    // A logo that exists but cannot be drawn is only logged. An absent file is skipped without a
    // log entry.
    if (std::filesystem::is_regular_file(logoPath) && !doc.DrawImage({180, 180, 800, 350}, logoPath))
        core::LogIgnoredError("Invoice", "The logo " + logoPath + " cannot be read; the invoice is printed without it");

    // These canvas settings stay in force for the later drawing calls that do not set their own
    // style.
    doc.Canvas().fontColor = pdf::ColorFromNumber(8421504);
    doc.Canvas().fontName = "Arial Unicode MS";
    std::string company;
    // The address lines are separated by CR, and an empty line sits between the address and the
    // contact lines. An empty column still takes a line.
    for (const char* column : {"COMPANY", "ADDRESS1", "ADDRESS2", "ADDRESS3"}) company += inv.Global(column) + "\r";
    company += "\r";
    company += inv.Tr("Phone") + ": " + Isolated(inv.Global("PHONE")) + "\r";
    company += inv.Tr("Fax") + ": " + Isolated(inv.Global("FAX")) + "\r";
    company += inv.Tr("Email") + ": " + Isolated(inv.Global("EMAIL")) + "\r";
    company += inv.Tr("Website") + ": " + Isolated(inv.Global("WEBSITE")) + "\r";
    doc.TextRect({200, 350, 850, 750}, company);
}

// Bill to and ship to, and the heading ("INVOICE" unless the site names another), top right.
void DrawAddresses(pdf::TPdfDocument& doc, const TInvoice& inv)
{
    doc.DefineStyle("BoldStyle", doc.StyleOf("FontColor=Black;FontBold=1;FontSize=12"));
    doc.TextRect({850, 180, 1400, 550}, inv.Tr("Bill to"), doc.NamedStyle("BoldStyle"));
    doc.TextRect({850, 240, 1400, 550}, inv.Order("BILLTO"));
    // Normal is defined from the canvas as it stands.
    doc.DefineStyle("Normal", doc.Canvas());
    doc.TextRect({850, 480, 1400, 830}, inv.Tr("Ship to"), doc.NamedStyle("BoldStyle"));
    doc.TextRect({850, 540, 1400, 830}, inv.Order("SHIPTO"));

    doc.Canvas().alignment = pdf::TAlign::Right;
    doc.Canvas().fontSize = 14;
    // Normal is redefined after the size and alignment change, so it now holds right alignment at
    // size 14.
    doc.DefineStyle("Normal", doc.Canvas());
    const std::string heading = inv.Global("INVHEAD").empty() ? inv.Tr("INVOICE") : inv.Global("INVHEAD");
    doc.TextRect({1400, 200, 1900, 550}, heading, doc.StyleOf("FontColor=Black;FontBold=1"));
    // Leaves the canvas at size 9 and right-aligned for the bands DrawDetails and the later steps
    // output.
    doc.Canvas().fontSize = 9;
    doc.Canvas().alignment = pdf::TAlign::Right;
}

// The invoice's numbers and dates, one band row each, then the space below them.
void DrawDetails(pdf::TPdfDocument& doc, const TInvoice& inv)
{
    {
        // The band lives only in this block. The spacing paragraphs below are drawn outside it.
        pdf::TBand details(doc, "Alignment=Right; Margins=200,200,200,200; BorderStyle=TopBottom;BorderColor=silver");
        details.SetCellStyle("FontName=Arial Unicode MS;Alignment=Right;BorderStyle=LeftRight;BorderMargins=10;"
                             "BrushColor=white;FontColor=black");
        // Two cells, a 300-wide label and a 220-wide value. Every row gives both cells the same
        // light style.
        details.AddCell(300);
        details.AddCell(220);
        const pdf::TStyle text = doc.StyleOf(kRight240);
        const std::pair<std::string, std::string> rows[] = {{inv.Tr("Invoice #") + ":", inv.Order("INVOICE_ID")},
                                                            {inv.Tr("Tax #") + ":", inv.Global("TAXNUMBER")},
                                                            {inv.Tr("Invoice date") + ":", inv.Date(inv.invDate)},
                                                            {inv.Tr("Order number") + ":", inv.Order("ORDER_ID")},
                                                            {inv.Tr("Order date") + ":", inv.Date(inv.orderDate)}};
        for (const auto& [label, value] : rows) {
            details.SetCellText(0, label, text);
            details.SetCellText(1, value, text);
            details.Output();
        }
    }
    // Three spacing paragraphs separate the detail band from the sales terms.
    for (int i = 0; i < 3; ++i) doc.Paragraph("  ", kSpacing);
}

// Sales rep, ship via and terms: a band of heads and one of values.
void DrawSalesTerms(pdf::TPdfDocument& doc, const TInvoice& inv)
{
    const pdf::TStyle left240 = doc.StyleOf(kLeft240);
    const pdf::TStyle right240 = doc.StyleOf(kRight240);
    {
        pdf::TBand heads(doc, kCentredBand);
        heads.SetCellStyle("FontName=Arial Unicode MS;Alignment=Left;BorderStyle=LeftRight;BorderMargins=5;"
                           "BrushColor=200,200,200;FontColor=black");
        // Three 580-wide cells make 1740, the same full width as the item table (290 + 300 + 350 +
        // 4 × 200) and the totals (1340 + 200 + 200), so the bands line up.
        for (int i = 0; i < 3; ++i) heads.AddCell(580);
        heads.SetCellText(0, inv.Tr("Sales rep"), left240);
        heads.SetCellText(1, inv.Tr("Ship via"), left240);
        heads.SetCellText(2, inv.Tr("Terms"), right240);
        heads.Output();
        // The cell style is set back to left alignment once the head row has been output.
        heads.SetCellStyle("Alignment=Left");
    }
    {
        pdf::TBand values(doc, kCentredBand);
        values.SetCellStyle("FontName=Arial Unicode MS;Alignment=Left;BorderStyle=LeftRight;BorderMargins=5;"
                            "BrushColor=240,240,240;FontColor=black");
        for (int i = 0; i < 3; ++i) values.AddCell(580);
        values.SetCellText(0, inv.Order("REP_ID"), left240);
        values.SetCellText(1, inv.Order("SHIPVIA"), left240);
        values.SetCellText(2, inv.Order("TERMS"), right240);
        values.Output();
        values.SetCellStyle("Alignment=Left");
    }
    for (int i = 0; i < 2; ++i) doc.Paragraph("  ", kSpacing);
}

// The item table: its heads and one row per item, going on over as many pages as it needs.
void DrawItems(pdf::TPdfDocument& doc, const TInvoice& inv)
{
    const pdf::TStyle left240 = doc.StyleOf(kLeft240);
    const pdf::TStyle right240 = doc.StyleOf(kRight240);
    {
        pdf::TBand heads(doc, kCentredBand);
        heads.SetCellStyle("FontName=Arial Unicode MS;Alignment=Left;BorderStyle=LeftRight;BorderMargins=10;"
                           "BrushColor=200,200,200;FontColor=black");
        // The first three columns hold text and are left-aligned. The last four hold numbers and
        // are right-aligned.
        heads.AddCell(290, "Alignment=Left");
        heads.AddCell(300);
        heads.AddCell(350);
        heads.SetCellStyle("FontName=Arial Unicode MS;Alignment=Right;BorderStyle=LeftRight;BorderMargins=10;"
                           "BrushColor=200,200,200;FontColor=black");
        for (int i = 0; i < 4; ++i) heads.AddCell(200, "Alignment=Right");
        const std::string texts[] = {
            inv.Tr("ID"),       inv.Tr("Name"), inv.Tr("Description"), inv.Tr("Unit price"), inv.Tr("Discount") + " %",
            inv.Tr("Discount"), inv.Tr("Total")};
        // Index i matches the cells added above: 0 to 2 get the left style, 3 to 6 the right
        // style.
        for (std::size_t i = 0; i < 7; ++i) heads.SetCellText(i, texts[i], i < 3 ? left240 : right240);
        heads.Output();
        heads.SetCellStyle("Alignment=Left");
    }
    {
        pdf::TBand rows(doc, kCentredBand);
        rows.SetCellStyle("FontName=Arial Unicode MS;Alignment=Left;BorderStyle=LeftRight;BorderMargins=10");
        rows.AddCell(290);
        rows.AddCell(300);
        rows.AddCell(350);
        rows.SetCellStyle("FontName=Arial Unicode MS;Alignment=Right;BorderStyle=LeftRight;BorderMargins=10");
        for (int i = 0; i < 4; ++i) rows.AddCell(200, "Alignment=Right");
        // An invoice with no items outputs only the head row.
        for (const TItem& item : inv.items) {
            const std::string texts[] = {item.prodId,           item.prodName,
                                         item.prodDesc,         inv.Money(item.unitPrice),
                                         item.discPerc,         inv.Money(item.discount),
                                         inv.Money(item.amount)};
            // The rows take the band's own cell styles, not the light text styles the head row
            // uses.
            for (std::size_t i = 0; i < 7; ++i) rows.SetCellText(i, texts[i]);
            rows.Output();
        }
    }
}

// Subtotal, each named tax, shipping and total, right-aligned under the items.
void DrawTotals(pdf::TPdfDocument& doc, const TInvoice& inv)
{
    {
        pdf::TBand totals(doc, "Alignment=Center; Margins=50,50,50,50; BorderStyle=none;BorderColor=silver");
        totals.SetCellStyle("FontName=Arial Unicode MS;Alignment=Left;BorderStyle=none;BorderMargins=10");
        // The first, wide cell is an empty spacer. It pushes the label and amount to the right
        // edge under the item table's last two columns.
        totals.AddCell(1340);
        totals.SetCellStyle("FontName=Arial Unicode MS;Alignment=Right;BorderStyle=Rect;BorderMargins=10;"
                            "BorderColor=silver");
        totals.AddCell(200, "Alignment=Right");
        totals.AddCell(200, "Alignment=Right");
        auto row = [&totals, &inv](const std::string& label, TMoney value) {
            totals.SetCellText(0, "");
            totals.SetCellText(1, label);
            totals.SetCellText(2, inv.Money(value));
            totals.Output();
        };
        row(inv.Tr("Subtotal"), inv.subtotal);
        // A tax appears only when its name in the globals is not empty. Its stored amount is in
        // the total either way.
        for (int n = 0; n < 3; ++n)
            if (!inv.taxName[n].empty()) row(inv.taxName[n], inv.tax[n]);
        row(inv.Tr("Shipping"), inv.shipping);
        row(inv.Tr("Total"), inv.total);
    }
}

void DrawInvoice(pdf::TPdfDocument& doc, const TInvoice& inv, const std::string& logoPath)
{
    // The drawing steps must run in this order: each one uses the canvas settings and the place on
    // the page that the one before left.
    doc.BeginDoc();
    doc.Canvas().fontSize = 9;
    DrawLetterhead(doc, inv, logoPath);
    DrawAddresses(doc, inv);
    DrawDetails(doc, inv);
    DrawSalesTerms(doc, inv);
    DrawItems(doc, inv);
    {
        // The hook runs while StepLock is held. It must therefore not call SetInvoiceTestStep,
        // which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(StepLock());
        if (TestStep()) TestStep()();
    }
    DrawTotals(doc, inv);
    // Below the table, whatever its length: it goes on over as many pages as it needs.
    doc.Paragraph(inv.Order("COMMENT"), "Alignment=Left;Margins=200,100,200,100");
    // If any drawing step throws, EndDoc is not reached.
    doc.EndDoc();
}

// ---- The HTML page

constexpr const char* kHtmlHead =
    R"(<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8"><style>th { font-family: Verdana; font-size: 12px; font-weight: bold; border-bottom-style: solid; border-bottom-width: 1px } td           { font-family: Verdana; font-size: 10px; padding-top: 3px; padding-bottom: 3px }.invoice     { font-family: Verdana; font-size: 16px; font-weight: bold }.BillToShipTo { font-family: Verdana; font-size: 12px; font-weight: bold; border-bottom-style: solid; border-bottom-width: 1px } @media print {table { page-break-after:auto }tr    { page-break-inside:avoid; page-break-after:auto }td    { page-break-inside:avoid; page-break-after:auto }thead { display:table-header-group }tfoot { display:table-footer-group }input     { display: none; }}</style><script>function printpage(){ window.print() }</script><body><input type="button" value="Print this page" onclick="printpage();" /><table width=100%><tr><td valign=top>)";

// Every stored or translated text goes through this before it joins the markup.
std::string H(const std::string& text) { return platform::HtmlText(text); }

std::string InsertContactDetails(const TInvoice& inv)
{
    // Each line is its own table row, and the block ends with an empty row.
    std::string html = R"(<Table  cellpadding="2" cellspacing="2"><tr><td><b>)" + H(inv.Tr("From")) + "</b></td><tr>";
    for (const char* column : {"COMPANY", "ADDRESS1", "ADDRESS2", "ADDRESS3"})
        html += "<tr><td>" + H(inv.Global(column)) + "</td><tr>";
    const std::pair<const char*, const char*> lines[] = {
        {"Phone", "PHONE"}, {"Fax", "FAX"}, {"Email", "EMAIL"}, {"Web site", "WEBSITE"}};
    for (const auto& [caption, column] : lines)
        html += "<tr><td>" + H(inv.Tr(caption)) + ": " + H(inv.Global(column)) + "</td><tr>";
    return html + "<tr><td>&nbsp</td><tr></table>";
}

std::string InsertLogo(const TInvoice& inv, const std::string& logo)
{
    // Each part of the logo path is URL-encoded, and then the whole path is attribute-escaped for
    // the src attribute.
    const std::string src =
        "../Addrbooks/" + platform::UrlComponent(inv.site) + "/ImagesGlobal/" + platform::UrlComponent(logo);
    // The heading is INVHEAD when the site sets one, else the translated "INVOICE". Either way the
    // invoice number follows it.
    const std::string heading = inv.Global("INVHEAD").empty() ? inv.Tr("INVOICE") : inv.Global("INVHEAD");
    std::string html = "<img src=\"" + platform::HtmlAttr(src) + "\"  >";
    html += R"(<Table width=100%  cellpadding="4" cellspacing="4"><tr><td>&nbsp;</td> <td align=right class=invoice>)" +
            H(heading) + ": " + H(inv.Order("INVOICE_ID")) + "</td></tr><tr><td height=5></td></tr>";
    const std::pair<std::string, std::string> rows[] = {{"Tax number", inv.Global("TAXNUMBER")},
                                                        {"Invoice Date", inv.Date(inv.invDate)},
                                                        {"Order number", inv.Order("ORDER_ID")},
                                                        {"Order Date", inv.Date(inv.orderDate)}};
    for (const auto& [caption, value] : rows)
        html += "<tr><td>&nbsp;</td><td align=right>" + H(inv.Tr(caption)) + " : " + H(value) + "</td></tr>";
    return html + "</table>";
}

std::string InsertBillToShipTo(const TInvoice& inv)
{
    // The addresses keep their stored line breaks through HtmlLines. The captions are only
    // escaped.
    return R"(<Table width=100%  cellpadding="4" cellspacing="4"><tr><td width=50% class=BillToShipTo>)" +
           H(inv.Tr("Bill to")) + "</td> <td class=BillToShipTo>" + H(inv.Tr("Ship to")) + "</td></tr><tr><td>" +
           HtmlLines(inv.Order("BILLTO")) + "</td><td>" + HtmlLines(inv.Order("SHIPTO")) +
           "</td><tr><td height=5></td></tr></table>";
}

std::string InsertTerms(const TInvoice& inv)
{
    return R"(<Table width=100%  cellpadding="4" cellspacing="4"><tr><td width=33% class=BillToShipTo>)" +
           H(inv.Tr("Representative")) + "</td> <td width=33% class=BillToShipTo>" + H(inv.Tr("Ship via")) +
           "</td><td width=33% class=BillToShipTo>" + H(inv.Tr("Terms")) + "</td></tr><tr><td>" +
           H(inv.Order("REP_ID")) + "</td><td>" + H(inv.Order("SHIPVIA")) + "</td><td>" + H(inv.Order("TERMS")) +
           "</td><tr><td height=5></td></tr></table>";
}

std::string InsertInvoiceDetails() { return ""; }

std::string InsertItemDetails(const TInvoice& inv)
{
    // Each amount is wrapped in nobr so that a formatted amount never breaks across lines.
    auto money = [&inv](TMoney value) { return "<nobr>" + H(inv.Money(value)) + "</nobr>"; };
    std::string html = R"(<Table width=100%  cellpadding="4" cellspacing="4"><b><thead><th align="left">)" +
                       H(inv.Tr("ID")) + R"(</th><th align="left">)" + H(inv.Tr("Name")) + R"(</th><th align="left">)" +
                       H(inv.Tr("Description")) + R"(</th><th align="right">)" + H(inv.Tr("Quantity")) +
                       R"(</th><th align="right">)" + H(inv.Tr("Unit Price")) + R"(</th><th align="right"><nobr>)" +
                       H(inv.Tr("Discount")) + R"( %</nobr></th><th align="right">)" + H(inv.Tr("Discount")) +
                       R"(</th><th align="right">)" + H(inv.Tr("Total")) + "</th></thead></b>";
    for (const TItem& item : inv.items) {
        html += R"(<tr><td align="left" valign=top>)" + H(item.prodId) + R"(<td align="left" valign=top>)" +
                H(item.prodName) + R"(<td align="left" valign=top>)" + H(item.prodDesc) +
                R"(<td align="right" valign=top>)" + H(item.quantity) + R"(<td align="right" valign=top>)" +
                money(item.unitPrice) + R"(<td align="right" valign=top>)" + H(item.discPerc) +
                R"(<td align="right" valign=top>)" + money(item.discount) + R"(<td align="right" valign=top>)" +
                money(item.amount) + "</td><tr>";
    }
    // The rule sits in the eighth column, over the totals.
    html += "<tr><td colspan=7></td><td><hr></td></tr>";
    // The comment cell spans six rows, the subtotal row plus the five rows below it, and keeps its
    // stored line breaks.
    html += "<tr><td rowspan=6 valign=top><b>" + H(inv.Tr("Comment")) + "</b><br>" + HtmlLines(inv.Order("COMMENT")) +
            R"(<td colspan="5" rowspan="6">&nbsp;</td><td align="right" class="Totals"><b>)" + H(inv.Tr("Subtotal")) +
            R"(</b></td><td align="right">)" + money(inv.subtotal) + "</td></tr>";
    // Unlike the PDF, the page always shows all three taxes, captioned by the translations of Tax1
    // to Tax3 rather than the site's tax names.
    const std::pair<const char*, TMoney> rows[] = {{"Tax1", inv.tax[0]},
                                                   {"Tax2", inv.tax[1]},
                                                   {"Tax3", inv.tax[2]},
                                                   {"Shipping", inv.shipping},
                                                   {"Total", inv.total}};
    for (const auto& [caption, value] : rows) {
        html += R"(<tr><td align="right" class="Totals"><b>)" + H(inv.Tr(caption)) + R"(</b></td><td align="right">)" +
                money(value) + "</td></tr>";
        if (std::string_view(caption) == "Total") html += " ";
    }
    return html + "<tr><td colspan=7></td><td><hr size=4></td></tr></table>";
}

// The invoice of the order ounique_id names, which must be one: E_INVALIDARG naming ounique_id for a key that names
// no order of the site.
TInvoice ReadOrderInvoice(core::TDM& DM, const std::string& site, const std::string& ounique_id,
                          const std::vector<std::string>& captionTexts)
{
    TInvoice invoice = ReadInvoice(DM, site, ounique_id, captionTexts);
    if (!invoice.hasOrder)
        throw platform::EComError(platform::E_INVALIDARG, "ounique_id: there is no order '" + ounique_id + "'");
    return invoice;
}

}  // namespace

// An empty function turns the hook off. The lock keeps a change of the hook from racing a
// DrawInvoice that is calling it.
void SetInvoiceTestStep(std::function<void()> step)
{
    std::lock_guard<std::mutex> guard(StepLock());
    TestStep() = std::move(step);
}

std::string FormatMeDate(platform::TDateTime date, int localeId)
{
    // A zero date stands for no date and gives "". The locale falls back first to the server's
    // default and then to en_US.
    if (date == 0) return "";
    std::string name = core::TgtRegionalSettings::LocaleNameForID(localeId);
    if (name.empty())
        name = core::TgtRegionalSettings::LocaleNameForID(core::TgtRegionalSettings::SystemDefaultLocaleID());
    if (name.empty()) name = "en_US";
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, icu::Locale(name.c_str())));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    // A formatter that is not pattern-based gets a fixed year-month-day text instead.
    if (!simple) return platform::FormatDateTime("yyyy-mm-dd", date);
    // The year as four digits: every run of "y" outside quotes becomes "yyyy".
    icu::UnicodeString pattern, wide;
    simple->toPattern(pattern);
    bool quoted = false;
    // An apostrophe flips the quoted state, so a literal y inside quotes is kept. A doubled
    // apostrophe flips it twice and leaves the state unchanged. For example, "M/d/yy" becomes
    // "M/d/yyyy", and "y" becomes "yyyy".
    for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u'y') {
            while (i + 1 < pattern.length() && pattern.charAt(i + 1) == u'y') ++i;
            wide += u"yyyy";
            continue;
        }
        wide += c;
    }
    simple->applyPattern(wide);
    // With GMT as the zone, the stored wall time is printed with no zone shift.
    simple->setTimeZone(*icu::TimeZone::getGMT());
    // TDateTime counts days from 1899-12-30; the wall time is written as it is stored.
    const UDate when = std::round((date - 25569.0) * 86400000.0);
    icu::UnicodeString text;
    simple->format(when, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Language and TransFilter are never read. The captions follow the order's stored LANGUAGE.
std::string GetPDFPrintFinal(core::TDM& DM, const std::string& DataFromPath, const std::string& ounique_id,
                             const std::string& /*TransFilter*/, const std::string& /*Language*/)
{
    // The key names the PDF file too.
    if (!IsRecordKey(ounique_id))
        throw platform::EComError(platform::E_INVALIDARG, "ounique_id: '" + ounique_id + "' is not an order key");
    // A key that names no order throws here, before any file is opened.
    const TInvoice invoice = ReadOrderInvoice(DM, DataFromPath, ounique_id, kPdfCaptions);
    // The site name is URL-encoded in the link. The key needs no encoding, because IsRecordKey has
    // already limited it to letters and digits.
    const std::string link =
        "<a data-ajax=\"false\" href= \"" +
        platform::HtmlAttr("../Addrbooks/" + platform::UrlComponent(DataFromPath) + "/Temp/" + ounique_id + ".pdf") +
        "\">Click to open Invoice</a>";
    const std::string file = platform::ResolveFilePath(DM.SiteFolder(), "Temp/" + ounique_id + ".pdf", true);
    std::string logoPath;
    LogoName(DM, &logoPath);
    // The paper size follows the server's default locale, not the order's locale. en_US is used
    // when that locale has no name.
    const std::string paper =
        core::TgtRegionalSettings::LocaleNameForID(core::TgtRegionalSettings::SystemDefaultLocaleID());
    // The document gets the caption language's tag and the order's fixed date.
    pdf::TPdfDocument doc(file, pdf::PaperSizeOf(paper.empty() ? "en_US" : paper), invoice.languageTag,
                          DocumentDate(invoice));
    DrawInvoice(doc, invoice, logoPath);
    // The link is answered only after the whole document has been drawn.
    return link;
}

std::string GetPDFNameFinal(core::TDM& DM, const std::string& DataFromPath, const std::string& ounique_id,
                            const std::string& /*TransFilter*/, const std::string& /*Language*/, int& LocaleID)
{
    // There is no IsRecordKey check here, because no file is named after the key. The key is only
    // bound in the queries.
    const TInvoice invoice = ReadOrderInvoice(DM, DataFromPath, ounique_id, kHtmlCaptions);
    // LocaleID receives the order's stored LOCALEID, not the locale the page was formatted with.
    LocaleID = invoice.localeId;
    const std::string logo = LogoName(DM);
    return std::string(kHtmlHead) + InsertContactDetails(invoice) + "</td><td valign=top>" + InsertLogo(invoice, logo) +
           "</td></tr></table>" + InsertBillToShipTo(invoice) + InsertTerms(invoice) + InsertInvoiceDetails() +
           InsertItemDetails(invoice) + "</body></html>";
}

namespace {

const pageengine::TBuilderRegistration kPdfPrint("GetPDFPrint", [](pageengine::TCall& call) {
    // The visibility check runs before the key is checked or any file is written.
    core::RequireRecordVisible(call.DM(), "ORDERS", call.Arg("ounique_id"));
    return GetPDFPrintFinal(call.DM(), call.Arg("DataFromPath"), call.Arg("ounique_id"), call.Arg("TransFilter"),
                            call.Arg("Language"));
});

const pageengine::TBuilderRegistration kPdfName("GetPDFName", [](pageengine::TCall& call) {
    // The locale GetPDFNameFinal reports goes unused in this call.
    int localeId = 0;
    core::RequireRecordVisible(call.DM(), "ORDERS", call.Arg("ounique_id"));
    return GetPDFNameFinal(call.DM(), call.Arg("DataFromPath"), call.Arg("ounique_id"), call.Arg("TransFilter"),
                           call.Arg("Language"), localeId);
});

}  // namespace

}  // namespace builders
