// The steps of the template engine that go through the web helpers: calendar selection, transaction select,
// phone and map links, lookup arrays, validation messages, currency, photo and message viewer text.
#include <gtest/gtest.h>

#include "core/Helpers.h"
#include "core/TemplateEngine.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "tests/template/TemplateFixture.h"

namespace templatetest {
namespace {

// Plain substring test used by every check below; each EXPECT streams the whole page after a
// failure, so the rendered text shows in the test log.
bool Has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

TEST_F(TTemplateTest, CalendarSelectionAndTransactionSelect)
{
    core::TParseArgs args;
    args.Operation = "New";
    args.MainTableName = "events";
    // MyVars carries the query string a new event is opened with: the date part of start feeds the
    // value step, and its hour and minute preselect the time drop-downs, so 10:20 gives 2026-05-06
    // plus selected options 10 and 20.
    args.MyVars = "start=2026-05-06 10:20&end=2026-05-06 11:00";
    const std::string page = Render("{events_fstart_val}\n{events_fstart_time_select}", args);
    EXPECT_TRUE(Has(page, "2026-05-06\n")) << page;
    EXPECT_TRUE(Has(page, "<option selected value=\"10\">10</option>")) << page;
    EXPECT_TRUE(Has(page, "<option selected value=\"20\">20</option>")) << page;

    // Month 13 is no valid date, and the value step must throw rather than print some other day.
    args.MyVars = "start=2026-13-06 10:20&end=x";
    EXPECT_ANY_THROW(Render("{events_fstart_val}", args));

    args.MainTableName = "orders";
    // Empty ids make the order a new one, and transfilter picks the transaction type the select
    // marks as selected.
    args.MyVars = "unique_id=&ounique_id=&transfilter=Receipt";
    EXPECT_TRUE(Has(Render("{select_trans}", args),
                    "name=\"orders_trans_type\" style=\"font-family: Arial; font-size: 16px; font-weight:bold\">"
                    "<option selected value=\"Receipt\">Receipt</option>"));
}

TEST_F(TTemplateTest, ContactLinksArraysMessagesAndCurrency)
{
    // An assertion, not an expectation: the FieldByName read below takes UNIQUE_ID from the row
    // Locate stands on, trimmed before it becomes the edit key.
    ASSERT_TRUE(dm->CheckTableOpen(dm->TableCustomer).Locate("SURNAME", "Smith"));
    core::TParseArgs args;
    args.Operation = "Edit";
    args.Unique_id = platform::Trim(dm->TableCustomer.FieldByName("UNIQUE_ID").AsString());
    args.MainTableName = "customer";
    // One render covers several steps at once; each expectation below checks the output of one of
    // them.
    const std::string page = Render(
        "{customer_phone_mob}\n<iframe src=\"{MyMapLink}\">\n{InsertIDStatus}\n<script>{validate_messages}</script>\n"
        "{owncurrency}\n<a href=\"{map_addr1}\">\n{customer_profilephoto}",
        args);
    EXPECT_TRUE(Has(page, "<a data-ajax=\"false\" href=\"tel:+12125550101\">+1 212 555 0101</a>")) << page;
    EXPECT_TRUE(Has(page, "/maps?output=embed&amp;daddr=")) << page;
    EXPECT_TRUE(Has(page, "var idstatus = [")) << page;
    EXPECT_TRUE(Has(page, "\"Customer\"")) << page;
    EXPECT_TRUE(Has(page, "jQuery.validator.format(")) << page;
    EXPECT_TRUE(Has(page, "{0}")) << page;  // the validation messages keep their format arguments
    EXPECT_TRUE(Has(page, "$1.00")) << page;
    EXPECT_TRUE(Has(page, "/m/local?site=local&amp;q=")) << page;
    // With no photo stored for the contact, the step prints the shared placeholder image.
    EXPECT_TRUE(Has(page, "<img src=\"../images/ProfilePhoto.gif\">")) << page;

    // The contact's own photo lies in the calling site's folder, where GetPhotoPath stores it.
    WriteFile("Addrbooks/Acme/Communications/" + args.Unique_id + "/face.jpg", "jpeg");
    // The comparison is exact, so the AddrBooks spelling of the link, the relative prefix and the
    // space before the closing bracket are all pinned.
    EXPECT_EQ(Render("{customer_profilephoto}", args),
              "<img src=\"../AddrBooks/Acme/Communications/" + args.Unique_id + "/face.jpg\" >");
}

TEST_F(TTemplateTest, MessageViewerText)
{
    // The viewer text lies under the administrator's attachment folder; the marker in the page is
    // replaced by it, and the {x} inside is kept as written, so the inserted text is not parsed
    // again for steps.
    WriteFile("Addrbooks/Acme/EMail/Attach/" + adminId + "/mimefile.asp", "<p>viewer {x}</p>");
    EXPECT_EQ(Render("<div>XXXemailMsg</div>"), "<div><p>viewer {x}</p></div>");
}

}  // namespace
}  // namespace templatetest
