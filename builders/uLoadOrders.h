#pragma once
// uLoadOrders: a transaction's totals from its lines and the site's taxes (stored in its ORDERS row and answered
// as seven amounts), the order list of the browser grid and the fixed currency answer.
//
// Amounts are whole units of 1/10000 (core::TMoney). A line's net, each tax step and every sum are exact and
// rounded once, halves to the even unit; a value or total outside the 64-bit range fails the call before anything
// is written.
#include <string>

namespace core {
class TDM;
}  // namespace core

namespace builders {

// Computes and stores the totals of the transaction ounique_id; answers subtotal, tax 1 to 3, the sum of the
// taxes, shipping and total joined by "|", with grouping and two decimals in the server's default locale.
// TransFilter takes no part.
std::string GetTransValuesFinal(core::TDM& DM, const std::string& TransFilter, const std::string& ounique_id);

// The order grid page: every ORDERS row (narrowed to upper(SortOn) = the trimmed, upper-cased SortValue when that
// is not empty), paged in SQL in key order. Throws std::invalid_argument for a SortOn that is not a column of
// ORDERS. SortDirection takes no part.
std::string GetOrdersJSONPage(core::TDM& DM, const std::string& SortOn, const std::string& SortValue,
                              const std::string& SortDirection, const std::string& PageStart,
                              const std::string& RowsPerPage);

}  // namespace builders
