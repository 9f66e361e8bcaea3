/*
 * Computes a transaction's totals from its item lines and the site's tax settings, writes them
 * back to its ORDERS row and answers them as seven formatted amounts joined by "|". It also
 * answers the order grid page through the shared grid engine and a fixed currency text.
 * GetTransValuesFinal reads TableOrders, TableItems and TableGlobals, and it writes through Query1
 * and IBTransaction1. Each pageengine registration at the end binds one builder name to its
 * function.
 */
#include "builders/uLoadOrders.h"

#include <cstdlib>

#include "builders/uLoadGrids.h"
#include "core/DataWeb.h"
#include "core/Money.h"
#include "core/RecordOwners.h"
#include "core/Regional.h"
#include "pageengine/Builders.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "platform/pdf/PdfDocument.h"

namespace builders {

namespace {

using F = TKeyFormat;

// The grid keys of an order row; the fillers stand as the order page's grid expects them.
const std::vector<TKey> kOrderKeys = {{"unique_id", F::Text, "UNIQUE_ID"},
                                      {"ounique_id", F::Text, "OUNIQUE_ID"},
                                      {"trans_type", F::Text, "TRANS_TYPE"},
                                      {"surname", F::Text, "SURNAME"},
                                      {"name", F::Text, "NAME"},
                                      {"status", F::Text, "UNIQUE_ID"},
                                      {"company", F::Text, "COMPANY"},
                                      {"priority", F::Text, "UNIQUE_ID"},
                                      {"contact", F::Text, "UNIQUE_ID"},
                                      {"orderdate", F::Date, "ORDERDATE"},
                                      {"compdate", F::Fixed, "13-Sep-2002"},
                                      {"username", F::Text, "UNIQUE_ID"},
                                      {"transtype", F::Text, "TRANS_TYPE"},
                                      {"desc", F::Fixed, "pppzhfhcdqcvbirw"},
                                      {"age", F::Fixed, "5512"},
                                      {"title", F::Fixed, "mr"},
                                      {"email", F::Text, "UNIQUE_ID"},
                                      {"country", F::Fixed, "pdibxicpqipbsgnxyjumsza"}};

// A stored amount: the double of its shortest "." text.
core::TSqlParam Stored(core::TMoney value)
{
    // The money goes through its shortest decimal text, so the bound double is the one nearest
    // that text. For example, 12.5 is stored as 12.5 and not as a value rebuilt from the 1/10000
    // units.
    return core::TSqlParam(std::strtod(value.ToShortText().c_str(), nullptr));
}

using core::TExactDecimal;

}  // namespace

// TransFilter is never read. The order and items are selected only by ounique_id. With no ORDERS
// row the totals are still computed from whatever items match, but nothing is written.
std::string GetTransValuesFinal(core::TDM& DM, const std::string& /*TransFilter*/, const std::string& ounique_id)
{
    db::TQuery& orders = DM.TableOrders;
    db::TQuery& items = DM.TableItems;
    DM.QueryOpen(orders, "SELECT * FROM ORDERS WHERE OUNIQUE_ID = ?", {ounique_id});
    DM.QueryOpen(items, "SELECT * FROM ITEMS WHERE OUNIQUE_ID = ?", {ounique_id});
    // Taxes are read only when the globals table has a current row. Without one, all three taxes
    // stay out of force and every tax total is zero.
    db::TQuery& globals = DM.CheckTableOpen(DM.TableGlobals);

    // The taxes in force: those with a name.
    bool taxInForce[3] = {false, false, false};
    // A tax counts only when its TAXNAMEn is not empty. Its TAXRATEn is kept as an exact decimal
    // percentage.
    TExactDecimal taxRate[3];
    if (core::HasCurrentRow(globals)) {
        for (int n = 0; n < 3; ++n) {
            const std::string suffix = std::to_string(n + 1);
            taxInForce[n] = !globals.FieldByName("TAXNAME" + suffix).AsString().empty();
            taxRate[n] = TExactDecimal::FromField(globals.FieldByName("TAXRATE" + suffix));
        }
    }

    core::TMoney subtotal, tax[3];
    for (; !items.Eof(); items.Next()) {
        // The subtotal adds each line's stored AMOUNT whatever TAXABLE holds. It is rounded half
        // to even after every line, so it always stays in whole 1/10000 units.
        subtotal = (TExactDecimal::FromMoney(subtotal) + TExactDecimal::FromField(items.FieldByName("AMOUNT")))
                       .RoundHalfEven();
        // Only lines whose TAXABLE is exactly 1 are taxed. Any other value, including 0, skips the
        // tax step for that line.
        if (items.FieldByName("TAXABLE").AsInteger() != 1) continue;
        // The taxes come from quantity, price and discount, not from AMOUNT.
        const core::TMoney net =
            ((TExactDecimal::FromInteger(100) - TExactDecimal::FromField(items.FieldByName("DISCPERC"))) *
             TExactDecimal::FromField(items.FieldByName("QUANTITY")) *
             TExactDecimal::FromField(items.FieldByName("UNITPRICE")))
                .Shifted(-2)
                .RoundHalfEven();
        // Each tax in force adds rate × net / 100, rounded once per line. For example, rate 7.5 on
        // a net of 9.00 adds 0.6750. A tax out of force stays zero, even if its rate is set.
        for (int n = 0; n < 3; ++n)
            if (taxInForce[n])
                tax[n] = (TExactDecimal::FromMoney(tax[n]) + (taxRate[n] * TExactDecimal::FromMoney(net)).Shifted(-2))
                             .RoundHalfEven();
    }
    // Shipping is the order's SHIPPING rounded to money, or zero without an order. The total is
    // subtotal + the three taxes + shipping.
    const bool orderExists = core::HasCurrentRow(orders);
    const core::TMoney shipping =
        orderExists ? TExactDecimal::FromField(orders.FieldByName("SHIPPING")).RoundHalfEven() : core::TMoney();
    const core::TMoney taxes = tax[0] + tax[1] + tax[2];
    const core::TMoney total = subtotal + taxes + shipping;

    if (orderExists) {
        db::TQuery& write = DM.Query1;
        // SUB_BEFORE, SUB_TOTAL and THETOTAL all receive the same subtotal. FINALAMT receives the
        // full total, including taxes and shipping.
        DM.QueryExec(write,
                     "UPDATE ORDERS SET SUB_BEFORE = ?, SUB_TOTAL = ?, THETOTAL = ?, TAX1 = ?, TAX2 = ?, TAX3 = ?, "
                     "SHIPPING = ?, FINALAMT = ? WHERE OUNIQUE_ID = ?",
                     {Stored(subtotal), Stored(subtotal), Stored(subtotal), Stored(tax[0]), Stored(tax[1]),
                      Stored(tax[2]), Stored(shipping), Stored(total), ounique_id});
        // Commits the update at once while retaining the transaction.
        DM.IBTransaction1.CommitRetaining();
    }

    // The answer is formatted with the server's default locale, not the order's own locale.
    const core::TCurrencyFormat format =
        core::TCurrencyFormat::NumberForLocale(core::TgtRegionalSettings::SystemDefaultLocaleID());
    std::string text;
    // The order of the seven values is fixed: subtotal, tax 1, tax 2, tax 3, sum of taxes,
    // shipping, total. An unnamed tax still holds its zero place.
    for (const core::TMoney value : {subtotal, tax[0], tax[1], tax[2], taxes, shipping, total}) {
        if (!text.empty()) text += '|';
        text += core::FormatMe(format, value);
    }
    return text;
}

// The grid's SortDirection is never read. Rows always come in OUNIQUE_ID order.
std::string GetOrdersJSONPage(core::TDM& DM, const std::string& SortOn, const std::string& SortValue,
                              const std::string& /*SortDirection*/, const std::string& PageStart,
                              const std::string& RowsPerPage)
{
    TGridSql sql;
    sql.table = "ORDERS";
    sql.keyColumn = "OUNIQUE_ID";
    const std::string value = platform::Trim(SortValue);
    // A blank SortValue means no condition. Otherwise SortOn must name an ORDERS column, and
    // ColumnOf rejects any other name before a statement runs. The value itself is bound, never
    // spliced.
    if (!value.empty()) {
        const std::string column = ColumnOf(DM, "ORDERS", SortOn, "ORDERS", "SortOn");
        sql.where = " WHERE UPPER(" + column + ") = UPPER(?)";  // letters of every script folded by the engine
        sql.params.emplace_back(value);
    }
    sql.order = " ORDER BY OUNIQUE_ID";
    const TPaging paging = PagingOf(RowsPerPage, PageStart);
    TDetailContext context(DM, "");
    std::vector<std::string> records;
    const long long total = WriteGridRows(context, DM.TableOrders, sql, paging, kOrderKeys, false, records);
    // The header gets the page size, the count of all matching rows, a fixed 0 and the page size
    // again. The records are trimmed and joined by JoinTrimmed.
    return JoinTrimmed(GridHeader(paging.pageSize, total, 0, paging.pageSize), records);
}

namespace {

// The order page asks for its totals before anyone prints: the fonts of the invoice are loaded here, once per
// process, so that the first print does not pay for them.
const pageengine::TBuilderRegistration kTransValues("GetTransValues", [](pageengine::TCall& call) {
    // Loads the PDF fonts before the totals are computed.
    platform::pdf::WarmUp();
    // The visibility check of the order runs before any total is computed or stored.
    core::RequireRecordVisible(call.DM(), "ORDERS", call.Arg("ounique_id"));
    return GetTransValuesFinal(call.DM(), call.Arg("TransFilter"), call.Arg("ounique_id"));
});

// Answers the same text for every call, whatever its arguments.
const pageengine::TBuilderRegistration kTransCurrency("GetTransCurrency",
                                                      [](pageengine::TCall&) { return std::string("$&nbsp;|"); });

const pageengine::TBuilderRegistration kOrdersPage("LoadOrdersJSONPage", [](pageengine::TCall& call) {
    return GetOrdersJSONPage(call.DM(), call.Arg("SortOn"), call.Arg("SortValue"), call.Arg("SortDirection"),
                             call.Arg("PageStart"), call.Arg("RowsPerPage"));
});

}  // namespace

}  // namespace builders
