#pragma once
// KeptPages: how a grid reads one page of its rows and learns how many rows there are, with what the calls before
// it read of the same rows.
//
// A page of a large grid costs two walks when read plainly: its ROWS statement reads every row before it, and the
// count reads every row. What a call learns is kept for the next one (db::TDatabase::KeptRowsValue, dropped when a
// row of the table changes, by whoever writes it): the count per table and condition, and where each page read
// began and ended (the values of its order's columns there) per table, condition and order. A page is then read
// from the nearest of: the start of the rows, a kept page end before it (forward from that key), a kept page begin
// after it, or the end of the rows when their count is known (both through the reverse order), each walking only
// the rows between. The answer is the same as the plain ROWS statement's, row for row.
//
// Seeking needs an order that ends in the table's one-column primary key (so that a key stands for one place) over
// columns whose values compare exactly (texts, numbers, dates and times of day with dates, booleans); any other
// order is read plainly, with its count kept all the same. NULLs stand first in an ascending order and last in a
// descending one, as the engine sorts them.
#include <memory>

#include "builders/uLoadGrids.h"

namespace db {
class TQuery;
}  // namespace db

namespace builders {

class TGridPage {
public:
    // The page of paging over sql's rows, read on query; withUserName as OpenRows.
    TGridPage(db::TQuery& query, const TGridSql& sql, const TPaging& paging, bool withUserName);
    ~TGridPage();
    TGridPage(const TGridPage&) = delete;
    TGridPage& operator=(const TGridPage&) = delete;

    // Opens query on the page's rows: false when the page holds none (past the end, or a page of no rows).
    bool Open();
    // The rows stand on query last first: the page was read through the reverse order.
    bool Reversed() const;
    // How many rows the page's statement passed over before the page's own (0: it began where the page does).
    long long Walked() const;
    // Once the rows were read (query still open on them): how many rows the grid's condition selects, from the page
    // itself, from what was kept or from a count; and what this page taught is kept for the next calls.
    long long Total(long long rowsOnPage);

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

}  // namespace builders
