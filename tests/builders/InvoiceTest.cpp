// The invoice through the call frame on a data root made from db/: the PDF read back with poppler's tools (texts
// in many scripts, amounts, embedded fonts, the logo passed through), its captions, rate, taxes and file handling,
// and the HTML page. Orders of the tests have their own ids; the demo order is not touched.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "builders/uLoadPDF.h"
#include "pageengine/CallFrame.h"
#include "platform/ComError.h"
#include "platform/Strings.h"
#include "platform/pdf/PdfDocument.h"
#include "tests/dialogs/PostedVars.h"
#include "tests/pageengine/SiteRoot.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using pageengine::RunMember;

// Standard output of a command (its arguments are test-made paths without quotes).
std::string RunCommand(const std::string& command)
{
    // Returns whatever the command wrote to standard output. Its error output is sent to
    // /dev/null, so only standard output is captured.
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    // If the pipe cannot be opened, the result is an empty string. Callers then find none of the
    // text they search for, so their checks fail rather than crash.
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    ::pclose(pipe);
    // The output is read in 4096-byte chunks until fread returns 0. That covers both end of output
    // and a read error.
    return out;
}

// Reads the whole file as raw bytes. Two reads of the same file therefore compare byte for byte,
// with no newline translation.
std::string ReadFile(const std::string& path)
{
    // Binary mode keeps every byte of a PDF exactly as written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text without the bidirectional marks poppler keeps.
std::string StripMarks(std::string text)
{
    // These are the Unicode isolate, mark and embedding controls (FSI, PDI, LRM, RLM, LRE, RLE,
    // PDF). pdftotext can put them around right-to-left or mixed runs, and they would break plain
    // find() matches.
    for (const char* mark : {"\u2068", "\u2069", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c"}) {
        // The search restarts from the front after each erase, so every occurrence goes. Each mark
        // is three UTF-8 bytes, which is the length passed to erase.
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, std::string(mark).size());
    }
    return text;
}

// The code points of each blank-separated word, sorted: poppler may give the letters of an Arabic word in another
// order (lam-alef), so such words are compared as sets of letters.
std::vector<std::u32string> SortedWords(const std::string& text)
{
    // Each word is sorted before it is stored. Two words with the same letters in any order
    // therefore compare equal.
    std::vector<std::u32string> words;
    std::u32string word;
    // Stores the current word and starts a new one. It ignores empty words, so runs of separators
    // produce nothing.
    auto flush = [&] {
        if (!word.empty()) {
            std::sort(word.begin(), word.end());
            words.push_back(word);
            word.clear();
        }
    };
    // This is a hand-written UTF-8 decoder. It advances i by the length of each sequence so that
    // cp holds one code point per step.
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        // The lead byte sets the number of continuation bytes: 0xF0 and above has 3, 0xE0 has 2,
        // 0xC0 has 1. Bytes below 0xC0 (ASCII or a stray continuation byte) are taken as they are.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // 0x3F >> extra keeps only the lead byte's payload bits: 0x1F for two-byte sequences, 0x0F
        // for three-byte and 0x07 for four-byte. For example, lam is D9 84, and 0xD9 & 0x1F gives
        // 0x19.
        if (extra) cp = c & (0x3F >> extra);
        // Each continuation byte adds six bits, so (0x19 << 6) | (0x84 & 0x3F) gives 0x644. The i
        // + k bound stops at the end of a truncated sequence.
        for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        i += 1 + extra;
        // Only space, newline, tab and form feed split words. pdftotext emits form feeds between
        // pages.
        if (cp == U' ' || cp == U'\n' || cp == U'\t' || cp == U'\f')
            flush();
        else
            word += cp;
    }
    // The text need not end in a separator, so the last word is stored here.
    flush();
    return words;
}

// The fixture holds one site root shared by the whole suite. Each test gives its orders their own
// OUNIQUE_ID, because the database and its Temp folder persist from test to test.
class InvoiceTest : public ::testing::Test {
protected:
    // The root is built once per suite, not per test, so every TEST_F below sees the rows that
    // earlier tests inserted.
    static void SetUpTestSuite() { s_root = new pageenginetest::TSiteRoot; }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }
    // The company row is restored before each test, because tests such as
    // HtmlPageAsWrittenWithValuesEscaped change ADDRESS1. Only TAXNAME1 is named, and that is why
    // only one tax prints in the PDFs.
    void SetUp() override
    {
        Exec("UPDATE GLOBALS SET COMPANY = 'Fennary Supplies', ADDRESS1 = '1 Main Street', PHONE = '555-0100', "
             "EMAIL = 'sales@example.com', WEBSITE = 'http://example.com', TAXNUMBER = 'TX-77', INVHEAD = '', "
             "TAXNAME1 = 'VAT', TAXRATE1 = 20, TAXNAME2 = '', TAXNAME3 = ''");
    }
    // Clears the hook that TheFileIsReplacedWholeOrNotAtAll installs. If that test fails after
    // setting it, later tests would otherwise still throw mid-print.
    void TearDown() override { builders::SetInvoiceTestStep(nullptr); }

    // Runs one statement on the site database, binding the values in order to its ? placeholders.
    static void Exec(const std::string& sql, const std::vector<std::string>& values = {})
    {
        testutil::ExecWith(s_root->SiteDatabase(), sql, values);
    }
    // An order in locale 1033 with stored totals and the given lines (PRODID, PRODNAME, AMOUNT).
    static void Order(const std::string& id, const std::string& extraSet = "",
                      const std::vector<std::array<std::string, 3>>& lines = {{"P1", "Widget", "100"},
                                                                              {"P2", "Gadget", "25.5"}})
    {
        // Every order shares these header values. BILLTO has two lines joined by CR LF. TAX1,
        // TAX2, TAX3 and SHIPPING are stored totals, not computed ones, so the invoice prints
        // 25.1, 3, 4 and 7.5 whatever the lines add up to.
        Exec("INSERT INTO ORDERS (OUNIQUE_ID, INVOICE_ID, ORDER_ID, INV_DATE, ORDERDATE, BILLTO, SHIPTO, REP_ID, "
             "SHIPVIA, TERMS, COMMENT, LANGUAGE, LOCALEID, TAX1, TAX2, TAX3, SHIPPING) VALUES (?, 'INV-1', 'ORD-1', "
             "'2024-02-29 10:00:00', '2024-02-27 09:00:00', 'Bill Person' || ASCII_CHAR(13) || ASCII_CHAR(10) || "
             "'2 Side Road', 'Ship Person', 'Rep Ann', 'Courier', 'Net 30', 'Thanks for the order', 'ENGLISH', 1033, "
             "25.1, 3, 4, 7.5)",
             {id});
        // extraSet is spliced into the SET clause as raw SQL. It runs after the insert, so it
        // overrides the defaults above, such as EXCH_RATE, LANGUAGE or COMMENT.
        if (!extraSet.empty()) Exec("UPDATE ORDERS SET " + extraSet + " WHERE OUNIQUE_ID = ?", {id});
        // Each line gets quantity 2, discount percent 12.5, discount 1 and a unit price equal to
        // its AMOUNT. SORTORDER follows the position in the vector. With the default lines the
        // subtotal is 100 + 25.5 = 125.50.
        int n = 0;
        for (const auto& line : lines)
            Exec("INSERT INTO ITEMS (UNIQITEMID, OUNIQUE_ID, PRODID, PRODNAME, PRODDESC, QUANTITY, UNITPRICE, "
                 "DISCPERC, DISCOUNT, AMOUNT, TAXABLE, SORTORDER) VALUES (?, ?, ?, ?, 'Desc', 2, ?, 12.5, 1, ?, 1, ?)",
                 {id + "L" + std::to_string(++n), id, line[0], line[1], line[2], line[2], std::to_string(n)});
    }
    // Builds the PDF for the site "Acme" and returns the link markup that points to it. The empty
    // third argument and "English" are passed through unchanged.
    static std::string Print(const std::string& id) { return RunMember("GetPDFPrint", {"Acme", id, "", "English"}); }
    // Returns the invoice as an HTML page rather than writing a PDF.
    static std::string Html(const std::string& id) { return RunMember("GetPDFName", {"Acme", id, "", "English"}); }
    // Print writes the PDF to Temp/<id>.pdf under the site folder, so the order id doubles as the
    // file name.
    static std::string PdfPath(const std::string& id) { return s_root->SiteFolder() + "Temp/" + id + ".pdf"; }
    // -layout keeps each printed row on one text line, so a caption and its value can be matched
    // on the same line. "-" sends the text to standard output.
    static std::string PdfText(const std::string& id, const std::string& options = "-layout")
    {
        return StripMarks(RunCommand("pdftotext " + options + " " + PdfPath(id) + " -"));
    }
    // The names are sorted so that two listings of the same folder compare equal, whatever order
    // the directory yields.
    static std::vector<std::string> TempFiles()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(s_root->SiteFolder() + "Temp"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite. It is null outside the suite.
    static pageenginetest::TSiteRoot* s_root;
};

pageenginetest::TSiteRoot* InvoiceTest::s_root = nullptr;

TEST_F(InvoiceTest, PdfShowsEveryPartOfTheInvoice)
{
    // The total expected below, 165.10, is 125.50 + 25.10 + 3 + 4 + 7.50. TAX2 and TAX3 count
    // towards it even though their rows do not print.
    Order("PDF1");
    // The link is relative to the page that calls it, and points into the site's Temp folder.
    EXPECT_EQ(Print("PDF1"),
              "<a data-ajax=\"false\" href= \"../Addrbooks/Acme/Temp/PDF1.pdf\">Click to open Invoice</a>");
    const std::string text = PdfText("PDF1");
    // Locale 1033 prints dates as month/day/year, which gives 2/29/2024 for the stored INV_DATE.
    for (const char* expected : {"Fennary Supplies",
                                 "1 Main Street",
                                 "Phone: 555-0100",
                                 "Email: sales@example.com",
                                 "Bill to",
                                 "Ship to",
                                 "Bill Person",
                                 "2 Side Road",
                                 "Ship Person",
                                 "INVOICE",
                                 "Invoice #:",
                                 "INV-1",
                                 "Tax #:",
                                 "TX-77",
                                 "Invoice date:",
                                 "2/29/2024",
                                 "Order number:",
                                 "ORD-1",
                                 "Order date:",
                                 "2/27/2024",
                                 "Sales rep",
                                 "Ship via",
                                 "Terms",
                                 "Rep Ann",
                                 "Courier",
                                 "Net 30",
                                 "ID",
                                 "Name",
                                 "Description",
                                 "Unit price",
                                 "Discount %",
                                 "P1",
                                 "Widget",
                                 "Gadget",
                                 "$100.00",
                                 "12.5",
                                 "$1.00",
                                 "$25.50",
                                 "Subtotal",
                                 "$125.50",
                                 "VAT",
                                 "$25.10",
                                 "Shipping",
                                 "$7.50",
                                 "Total",
                                 "$165.10",
                                 "Thanks for the order"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // Only the named tax prints; the quantity column does not.
    EXPECT_EQ(text.find("$3.00"), std::string::npos);
    // The PDF leaves out the quantity column that the HTML page shows.
    EXPECT_EQ(text.find("Quantity"), std::string::npos);

    // pdffonts lists one font per line below a caption line and a dashed line.
    const std::string fonts = RunCommand("pdffonts " + PdfPath("PDF1"));
    std::istringstream lines(fonts);
    std::string line;
    int fontCount = 0;
    for (int i = 0; std::getline(lines, line); ++i) {
        // The first two lines are pdffonts' caption and its dashes.
        if (i < 2 || line.empty()) continue;  // the heading lines
        ++fontCount;
        // Three consecutive "yes" values fill the emb, sub and uni columns.
        EXPECT_NE(line.find("yes yes yes"), std::string::npos) << line;  // embedded, subset, ToUnicode
    }
    // Without this check an empty listing, for instance when pdffonts fails, would pass the loop.
    EXPECT_GT(fontCount, 0);
}

// The README's walk: an order posted through the order dialog as the page posts it, with its lines, prints the
// customer's addresses, the numbers and the dates it was given, and is listed with its date and contact.
TEST_F(InvoiceTest, TheWalksOrderPrintsWhatItsDialogPosted)
{
    const std::string file = s_root->SiteDatabase();
    // The admin's USERID becomes both the owner posted with the order and the user that DialogSet
    // runs as.
    const std::string admin =
        platform::Trim(testutil::SelectText(file, "SELECT USERID FROM USERS WHERE USERNAME = 'admin'"));
    const std::string contact =
        platform::Trim(testutil::SelectText(file, "SELECT UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Smith'"));
    // The demo database must hold a contact named Smith. Without one there is nothing to link the
    // order to.
    ASSERT_FALSE(contact.empty());
    // Posts one dialog the way the page does. "New" mode and an unknown session id are passed
    // along with the admin's id and the language.
    auto save = [&](const std::string& dialog, const std::vector<std::string>& vars, const std::string& uniqueId) {
        return RunMember("DialogSet", {"Acme", dialog + ".htm", dialogtest::Vars(vars), uniqueId, "", dialog, "New",
                                       "a-session-nobody-has", admin, "English"});
    };
    const std::string reply =
        save("EditOrder",
             {"orders_trans_type=Invoice", "orders_unique_id=" + contact, "orders_userid=" + admin, "orders_name=John",
              "orders_surname=Smith", "orders_company=Acme Corporation",
              "orders_billto=John Smith\nAcme Corporation\n100 Main Street, New York",
              "orders_shipto=Acme Corporation\nGoods receiving\n2 Dock Road, New York", "orders_invoice_id=2026-001",
              "orders_inv_date=2026-12-01", "orders_order_id=PO-4711", "orders_orderdate=2026-11-28",
              "orders_terms=30 days", "orders_language=ENGLISH", "orders_localeid=1033", "orders_exch_rate=1"},
             contact);
    // The reply carries the new order's key as "ounique_id" in JSON. That key is the only way the
    // items and the PDF can refer to it.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(reply, match, std::regex("\"ounique_id\":\"([0-9]+)\""))) << reply;
    const std::string order = match[1];
    // Each string carries one line's name, quantity and unit price as a single posted entry.
    for (const char* line : {"items_prodname=Consulting\xC3\xBFitems_quantity=3\xC3\xBFitems_unitprice=80",
                             "items_prodname=Training\xC3\xBFitems_quantity=2\xC3\xBFitems_unitprice=150"})
        save("EditItem", {"items_ounique_id=" + order, "items_discperc=0", line}, "");
    // 3 × 80 + 2 × 150 = 540. Nothing else was posted, so the first and last fields are 540.00 and
    // the rest are 0.00.
    EXPECT_EQ(RunMember("GetTransValues", {"Acme", "", order, "", "English"}),
              "540.00|0.00|0.00|0.00|0.00|0.00|540.00");
    // Printing must succeed before the PDF can be read back.
    ASSERT_NO_THROW(Print(order));

    // [\s\S]* lets a pattern span several lines of the layout text, and " +" allows for column
    // padding.
    const std::string text = PdfText(order);
    // Bill-to above ship-to, each with its lines; the numbers and dates beside their captions.
    for (const char* pattern :
         {"Bill to[\\s\\S]*John Smith[\\s\\S]*Acme Corporation[\\s\\S]*100 Main Street, New York[\\s\\S]*Ship "
          "to[\\s\\S]*Acme Corporation[\\s\\S]*Goods receiving[\\s\\S]*2 Dock Road, New York",
          "Invoice #: +2026-001", "Invoice date: +12/1/2026", "Order number: +PO-4711", "Order date: +11/28/2026",
          "30 days", "Consulting", "Training", "Total +\\$540\\.00"})
        EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << "\n" << text;

    // Linked to its contact and its owner, and listed with its date.
    EXPECT_EQ(platform::Trim(testutil::SelectText(
                  file, "SELECT UNIQUE_ID || '|' || USERID FROM ORDERS WHERE OUNIQUE_ID = ?", order)),
              contact + "|" + admin);
    // Loads the order list filtered on invoice_id = 2026-001, starting at 0 with 20 rows. The new
    // order must appear in it with its contact's fields.
    const std::string grid =
        RunMember("LoadOrdersJSONPage", {"Acme", "invoice_id", "2026-001", "", "0", "20", "", "English"});
    for (const std::string& part :
         {"\"ounique_id\":\"" + order + "\"", std::string("\"surname\":\"Smith\""),
          std::string("\"company\":\"Acme Corporation\""), std::string("\"orderdate\":\"2026-11-28\"")})
        EXPECT_NE(grid.find(part), std::string::npos) << part << "\n" << grid;
}

namespace {

// The page and top of each word pdftotext finds (its first occurrence), from its bounding-box output.
std::map<std::string, std::pair<int, double>> WordPlaces(const std::string& bbox)
{
    // Maps each word to a pair of page number and yMin.
    std::map<std::string, std::pair<int, double>> places;
    int page = 0;
    std::istringstream lines(bbox);
    for (std::string line; std::getline(lines, line);) {
        // The counter rises on each <page element, so the first page is 1.
        if (line.find("<page ") != std::string::npos) ++page;
        // yMin counts from the top of the page, so a larger value means further down.
        const std::size_t y = line.find("yMin=\""), open = line.find('>'), close = line.find("</word>");
        // Lines that are not complete <word> elements, such as page, flow or doc lines, are
        // skipped.
        if (line.find("<word ") == std::string::npos || y == std::string::npos || close == std::string::npos) continue;
        // yMin=" is six characters, so stod parses the number and stops at the closing quote.
        // emplace keeps the first occurrence of a repeated word.
        places.emplace(line.substr(open + 1, close - open - 1), std::make_pair(page, std::stod(line.substr(y + 6))));
    }
    return places;
}

}  // namespace

// The comment prints below the table however many lines and comment lines there are; the lines print in their
// SORTORDER; the file has the process's usual mode.
TEST_F(InvoiceTest, CommentBelowTheLinesInTheirOrder)
{
    // With mask 022, a file created with mode 0666 gets 0644, which is the mode checked below. The
    // old mask is restored at the end.
    const mode_t oldMask = ::umask(022);
    // Ninety comment lines are more than fit beside a short table. below() therefore also accepts
    // a later page.
    for (const int commentLines : {1, 3, 90}) {
        const std::string id = "CMT" + std::to_string(commentLines);
        std::string comment;
        for (int i = 1; i <= commentLines; ++i)
            comment += (i > 1 ? "\r\n" : "") + std::string("Remark") + std::to_string(i);
        // The empty vector means the order gets no default lines. Only the three lines below
        // exist.
        Order(id, "COMMENT = '" + comment + "'", {});
        int n = 0;
        for (const auto& [name, sort] :
             std::vector<std::pair<std::string, std::string>>{{"Zeta", "3"}, {"Alpha", "1"}, {"Mid", "2"}})
            Exec("INSERT INTO ITEMS (UNIQITEMID, OUNIQUE_ID, PRODID, PRODNAME, QUANTITY, UNITPRICE, AMOUNT, SORTORDER) "
                 "VALUES (?, ?, ?, ?, 1, 1, 1, ?)",
                 {id + "L" + std::to_string(++n), id, "P" + std::to_string(n), name, sort});
        // The PDF is written on each pass, so the umask above applies to each file.
        Print(id);
        const auto places = WordPlaces(RunCommand("pdftotext -bbox " + PdfPath(id) + " -"));
        // ASSERT stops here because the at() calls below would throw on a missing word.
        for (const char* word : {"Alpha", "Mid", "Zeta", "Total", "Remark1"})
            ASSERT_TRUE(places.count(word)) << id << " " << word;
        // A smaller yMin means higher on the page, so Alpha (SORTORDER 1) comes first, although
        // Zeta was inserted first.
        EXPECT_LT(places.at("Alpha").second, places.at("Mid").second) << id;
        EXPECT_LT(places.at("Mid").second, places.at("Zeta").second) << id;
        // One word is below another if it is on a later page, or on the same page more than 10
        // points lower. The margin keeps words on the same row from counting.
        const auto below = [&](const std::string& upper, const std::string& lower) {
            const auto& a = places.at(upper);
            const auto& b = places.at(lower);
            return a.first < b.first || (a.first == b.first && a.second + 10 < b.second);
        };
        EXPECT_TRUE(below("Zeta", "Remark1")) << id;
        EXPECT_TRUE(below("Total", "Remark1")) << id;
        const std::string last = "Remark" + std::to_string(commentLines);
        ASSERT_TRUE(places.count(last)) << id;
        // With a single comment line, last is Remark1 itself, so there is no second word to
        // compare.
        EXPECT_TRUE(commentLines == 1 || below("Remark1", last)) << id;
        struct stat st {};
        ASSERT_EQ(::stat(PdfPath(id).c_str(), &st), 0);
        // Only the permission bits are compared. The file-type bits are masked out.
        EXPECT_EQ(st.st_mode & 0777, 0644u) << id;
    }
    ::umask(oldMask);
}

TEST_F(InvoiceTest, ItemTextsInManyScripts)
{
    // The amounts 1 to 6 add up to the $21.00 subtotal checked below.
    const std::vector<std::array<std::string, 3>> lines = {
        {"A1", "\u0641\u0627\u062a\u0648\u0631\u0629 \u0633\u0644\u0627\u0645", "1"},  // Arabic, with lam-alef
        {"H1", "\u05d7\u05e9\u05d1\u05d5\u05e0\u05d9\u05ea", "2"},                     // Hebrew
        {"D1", "\u0928\u092e\u0938\u094d\u0924\u0947", "3"},                           // Devanagari
        {"C1", "\u53d1\u7968\u5546\u54c1", "4"},                                       // Han
        {"J1", "\u304b\u306a\u30ab\u30ca", "5"},                                       // Kana
        {"T1", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", "6"},                           // Thai
    };
    Order("SCRIPTS", "", lines);
    Print("SCRIPTS");
    // Each name's letters stand on its row's line (poppler may split a right-to-left word and reorder lam-alef).
    const std::string text = PdfText("SCRIPTS");
    // The layout text is split into lines so that each item can be found on its own row.
    std::istringstream rows(text);
    std::vector<std::string> textLines;
    for (std::string line; std::getline(rows, line);) textLines.push_back(line);
    // The bound i + 1 < lines.size() skips the last entry. Its name is checked in -raw output
    // further down.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // The product id with a space on each side locates its row.
        auto row = std::find_if(textLines.begin(), textLines.end(), [&](const std::string& line) {
            return line.find(" " + lines[i][0] + " ") != std::string::npos;
        });
        ASSERT_NE(row, textLines.end()) << lines[i][0] << "\n" << text;
        // The row's letters and the name's letters are flattened and sorted. Word splits and
        // letter order in the extracted text then no longer matter.
        std::u32string have, want;
        for (const std::u32string& word : SortedWords(*row)) have += word;
        for (const std::u32string& word : SortedWords(lines[i][1])) want += word;
        std::sort(have.begin(), have.end());
        std::sort(want.begin(), want.end());
        // std::includes works on sorted ranges and counts repeats, so every letter of the name
        // must appear on the row at least as often.
        EXPECT_TRUE(std::includes(have.begin(), have.end(), want.begin(), want.end())) << lines[i][0] << ": " << *row;
    }
    // The -raw mode keeps content-stream order, and there the last name must appear whole.
    EXPECT_NE(PdfText("SCRIPTS", "-raw").find(lines.back()[1]), std::string::npos);
    EXPECT_NE(text.find("$21.00"), std::string::npos);

    // Every character had a glyph: drawn directly with the same layout.
    testutil::TTempDir dir;
    // A bare document, with "ja" as its language, draws the same six names. UnknownGlyphs then
    // counts characters that no font could render.
    platform::pdf::TPdfDocument doc((dir.Path() / "x.pdf").string(), platform::pdf::kA4, "ja");
    doc.BeginDoc();
    for (const auto& line : lines) doc.TextRect({100, 100, 1000, 500}, line[1]);
    doc.EndDoc();
    EXPECT_EQ(doc.UnknownGlyphs(), 0);
}

TEST_F(InvoiceTest, RateLanguageAndTaxesOfTheOrder)
{
    // EXCH_RATE 2 doubles every amount, the order keeps its own.
    Order("RATE", "EXCH_RATE = 2");
    Print("RATE");
    std::string text = PdfText("RATE");
    for (const char* expected : {"$200.00", "$51.00", "$251.00", "$50.20", "$15.00", "$330.20", "$2.00"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // The stored TAX1 is still 25.1. The rate is applied only while printing.
    EXPECT_EQ(testutil::SelectText(s_root->SiteDatabase(), "SELECT TAX1 FROM ORDERS WHERE OUNIQUE_ID = 'RATE'"),
              "25.1");

    // A stored 0 stays 0.
    Order("RATE0", "EXCH_RATE = 0");
    Print("RATE0");
    // With rate 0 the amounts do not print at their stored values, so $100.00 is absent.
    EXPECT_EQ(PdfText("RATE0").find("$100.00"), std::string::npos);

    // The order's language: a translated caption, English for an empty or unknown language.
    testutil::ExecWith(s_root->MasterDatabase(),
                       "UPDATE LANGUAGE SET GERMAN = 'Rechnungsadresse' WHERE ENGLISH = 'Bill to'");
    // The language name is lower case here and is still matched. Locale 1031 changes the date and
    // number formats.
    Order("DE", "LANGUAGE = 'german', LOCALEID = 1031");
    Order("EMPTY", "LANGUAGE = ''");
    Order("UNKNOWN", "LANGUAGE = 'KLINGON'");
    Print("DE");
    Print("EMPTY");
    Print("UNKNOWN");
    text = PdfText("DE");
    EXPECT_NE(text.find("Rechnungsadresse"), std::string::npos) << text;
    // The German locale prints day.month.year and uses a decimal comma.
    EXPECT_NE(text.find("29.02.2024"), std::string::npos) << text;
    EXPECT_NE(text.find("100,00"), std::string::npos) << text;
    // Both an empty and an unknown language fall back to the English caption.
    for (const char* id : {"EMPTY", "UNKNOWN"}) EXPECT_NE(PdfText(id).find("Bill to"), std::string::npos) << id;

    // Only TAXNAME1: one tax row in the PDF, three in the page.
    EXPECT_EQ(PdfText("EMPTY").find("$3.00"), std::string::npos);
    // The HTML page lists three tax rows with fixed captions, even though only TAXNAME1 is set.
    const std::string html = Html("EMPTY");
    for (const char* caption : {"<b>Tax1</b>", "<b>Tax2</b>", "<b>Tax3</b>"})
        EXPECT_NE(html.find(caption), std::string::npos) << caption;
    EXPECT_NE(html.find("<nobr>$3.00</nobr>"), std::string::npos);

    // A euro locale shows the euro sign in the page.
    EXPECT_NE(Html("DE").find("100,00\u00a0\u20ac"), std::string::npos) << Html("DE");
}

// The first print writes the file and the second rewrites it.
TEST_F(InvoiceTest, TheFileIsReplacedWholeOrNotAtAll)
{
    Order("FILE");
    Print("FILE");
    const std::string first = ReadFile(PdfPath("FILE"));
    Print("FILE");
    EXPECT_EQ(ReadFile(PdfPath("FILE")), first);  // dates from the order: the same bytes

    // Changing the order changes the file, which shows that each print rebuilds it.
    Exec("UPDATE ORDERS SET REP_ID = 'Rep Bob' WHERE OUNIQUE_ID = 'FILE'");
    Print("FILE");
    EXPECT_NE(PdfText("FILE").find("Rep Bob"), std::string::npos);
    const std::string second = ReadFile(PdfPath("FILE"));

    // A failure in the middle leaves the previous file and no temporary one.
    builders::SetInvoiceTestStep([] { throw std::runtime_error("disk full"); });
    // The order changes after the hook is installed. If the print went through, the file would
    // show Rep Cyd.
    Exec("UPDATE ORDERS SET REP_ID = 'Rep Cyd' WHERE OUNIQUE_ID = 'FILE'");
    // The hook's runtime_error reaches the caller as an EComError.
    EXPECT_THROW(Print("FILE"), platform::EComError);
    builders::SetInvoiceTestStep(nullptr);
    // The file still holds the bytes of the last good print.
    EXPECT_EQ(ReadFile(PdfPath("FILE")), second);
    // Any partial file would carry a .tmp name, and none is left in Temp.
    for (const std::string& name : TempFiles()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

    // Ids that are not record keys write nothing.
    const std::vector<std::string> before = TempFiles();
    // These ids contain path separators, dot segments, an over-long key, nothing, or a blank. Each
    // one is rejected before any file is written.
    for (const char* id : {"..", "a/b", "../../x", "ABCDEFGHIJ123456789", "", "a b"})
        EXPECT_THROW(Print(id), platform::EComError) << id;
    // Temp holds exactly the same names as before.
    EXPECT_EQ(TempFiles(), before);

    // An id without an order is an error naming it, and no file: an empty invoice linked as if it were one would
    // mislead.
    try {
        // Reaching the next line means no error was thrown.
        Print("NOSUCHORDER");
        ADD_FAILURE() << "an invoice for an order that does not exist";
    } catch (const platform::EComError& e) {
        EXPECT_EQ(e.ErrorCode(), platform::E_INVALIDARG);
        // The message names the field and quotes the missing id.
        EXPECT_EQ(e.Description(), "ounique_id: there is no order 'NOSUCHORDER'");
    }
    // Temp is unchanged after the failed lookup.
    EXPECT_EQ(TempFiles(), before);
}

TEST_F(InvoiceTest, ThreadsPrintingAtOnceAllGetValidFiles)
{
    // Each of the four threads gets its own order, and so its own file.
    for (int i = 0; i < 4; ++i) Order("TH" + std::to_string(i));
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the vector needs no lock. It is read after every
    // join.
    std::vector<std::string> errors(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i, &errors] {
            try {
                // Each thread prints twice, so writes to the same file also overlap with the other
                // threads.
                for (int k = 0; k < 2; ++k) Print("TH" + std::to_string(i));
            } catch (const std::exception& e) {
                // Any exception is recorded, not thrown, because a throw escaping a std::thread
                // would terminate the process.
                errors[static_cast<std::size_t>(i)] = e.what();
            }
        });
    // All threads must finish before the errors and files are read.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(errors[static_cast<std::size_t>(i)], "");
        // Each file is complete and shows the default total, 125.50 + 25.10 + 3 + 4 + 7.50.
        EXPECT_NE(PdfText("TH" + std::to_string(i)).find("$165.10"), std::string::npos);
    }
}

TEST_F(InvoiceTest, TheLogoKeepsItsJpegBytes)
{
    Order("LOGO");
    // The folder is created here and removed at the end, so the logo does not reach other tests.
    const std::string folder = s_root->SiteFolder() + "ImagesGlobal";
    fs::create_directories(folder);
    // A 40 by 20 RGB image with no alpha channel, 8 bits per sample, filled with one colour.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 20);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    // Saving as "jpeg" writes a JPEG file that the invoice can pass on without re-encoding.
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (folder + "/logo.jpg").c_str(), "jpeg", nullptr, nullptr));
    // The pixbuf is released once saved, because only the file is needed.
    g_object_unref(pixbuf);
    Print("LOGO");
    // pdfimages lists each image's encoding. "jpeg" means the JPEG data was embedded as it is.
    const std::string images = RunCommand("pdfimages -list " + PdfPath("LOGO"));
    EXPECT_NE(images.find("jpeg"), std::string::npos) << images;
    // The HTML page links the logo file rather than embedding it.
    EXPECT_NE(Html("LOGO").find("<img src=\"../Addrbooks/Acme/ImagesGlobal/logo.jpg\"  >"), std::string::npos);

    // A file that is no picture is left out; the invoice still prints.
    fs::remove(folder + "/logo.jpg");
    // The file has an image name but text content, so it cannot be decoded as a picture.
    std::ofstream(folder + "/logo.png") << "not a picture";
    Print("LOGO");
    // No image is embedded after the undecodable file, yet the text further down still prints.
    EXPECT_EQ(RunCommand("pdfimages -list " + PdfPath("LOGO")).find("jpeg"), std::string::npos);
    EXPECT_NE(PdfText("LOGO").find("Subtotal"), std::string::npos);
    // remove_all also deletes logo.png, so later tests find no logo.
    fs::remove_all(folder);
}

TEST_F(InvoiceTest, HtmlPageAsWrittenWithValuesEscaped)
{
    // An empty ADDRESS1 shows as an empty cell in the page below.
    Exec("UPDATE GLOBALS SET ADDRESS1 = '', TAXNAME1 = 'VAT'");
    // BILLTO, COMMENT, PRODID and PRODNAME carry markup characters, so each one must appear
    // entity-escaped in the page. The CR in BILLTO becomes a <br>.
    Order("HTML", "BILLTO = '<script>x</script>' || ASCII_CHAR(13) || 'B&B', COMMENT = 'a\"b'",
          {{"P<1>", "Name & Co", "10"}});
    const std::string html = Html("HTML");
    // The whole page is compared. The total 49.60 is 10 + 25.10 + 3 + 4 + 7.50, and the tax rows
    // keep their fixed captions Tax1 to Tax3.
    const std::string expected =
        std::string(
            R"(<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8"><style>th { font-family: Verdana; font-size: 12px; font-weight: bold; border-bottom-style: solid; border-bottom-width: 1px } td           { font-family: Verdana; font-size: 10px; padding-top: 3px; padding-bottom: 3px }.invoice     { font-family: Verdana; font-size: 16px; font-weight: bold }.BillToShipTo { font-family: Verdana; font-size: 12px; font-weight: bold; border-bottom-style: solid; border-bottom-width: 1px } @media print {table { page-break-after:auto }tr    { page-break-inside:avoid; page-break-after:auto }td    { page-break-inside:avoid; page-break-after:auto }thead { display:table-header-group }tfoot { display:table-footer-group }input     { display: none; }}</style><script>function printpage(){ window.print() }</script><body><input type="button" value="Print this page" onclick="printpage();" /><table width=100%><tr><td valign=top>)") +
        R"(<Table  cellpadding="2" cellspacing="2"><tr><td><b>From</b></td><tr><tr><td>Fennary Supplies</td><tr><tr><td></td><tr><tr><td></td><tr><tr><td></td><tr>)"
        R"(<tr><td>Phone: 555-0100</td><tr><tr><td>Fax: </td><tr><tr><td>Email: sales@example.com</td><tr><tr><td>Web site: http://example.com</td><tr><tr><td>&nbsp</td><tr></table>)"
        R"(</td><td valign=top>)"
        R"(<img src="../Addrbooks/Acme/ImagesGlobal/ProfilePhoto.gif"  >)"
        R"(<Table width=100%  cellpadding="4" cellspacing="4"><tr><td>&nbsp;</td> <td align=right class=invoice>INVOICE: INV-1</td></tr><tr><td height=5></td></tr>)"
        R"(<tr><td>&nbsp;</td><td align=right>Tax number : TX-77</td></tr><tr><td>&nbsp;</td><td align=right>Invoice Date : 2/29/2024</td></tr>)"
        R"(<tr><td>&nbsp;</td><td align=right>Order number : ORD-1</td></tr><tr><td>&nbsp;</td><td align=right>Order Date : 2/27/2024</td></tr></table>)"
        R"(</td></tr></table>)"
        R"(<Table width=100%  cellpadding="4" cellspacing="4"><tr><td width=50% class=BillToShipTo>Bill to</td> <td class=BillToShipTo>Ship to</td></tr><tr><td>&lt;script&gt;x&lt;/script&gt;<br>B&amp;B</td><td>Ship Person</td><tr><td height=5></td></tr></table>)"
        R"(<Table width=100%  cellpadding="4" cellspacing="4"><tr><td width=33% class=BillToShipTo>Representative</td> <td width=33% class=BillToShipTo>Ship via</td><td width=33% class=BillToShipTo>Terms</td></tr><tr><td>Rep Ann</td><td>Courier</td><td>Net 30</td><tr><td height=5></td></tr></table>)"
        R"(<Table width=100%  cellpadding="4" cellspacing="4"><b><thead><th align="left">ID</th><th align="left">Name</th><th align="left">Description</th><th align="right">Quantity</th><th align="right">Unit Price</th><th align="right"><nobr>Discount %</nobr></th><th align="right">Discount</th><th align="right">Total</th></thead></b>)"
        R"(<tr><td align="left" valign=top>P&lt;1&gt;<td align="left" valign=top>Name &amp; Co<td align="left" valign=top>Desc<td align="right" valign=top>2<td align="right" valign=top><nobr>$10.00</nobr><td align="right" valign=top>12.5<td align="right" valign=top><nobr>$1.00</nobr><td align="right" valign=top><nobr>$10.00</nobr></td><tr>)"
        R"(<tr><td colspan=7></td><td><hr></td></tr>)"
        R"(<tr><td rowspan=6 valign=top><b>Comment</b><br>a&quot;b<td colspan="5" rowspan="6">&nbsp;</td><td align="right" class="Totals"><b>Subtotal</b></td><td align="right"><nobr>$10.00</nobr></td></tr>)"
        R"(<tr><td align="right" class="Totals"><b>Tax1</b></td><td align="right"><nobr>$25.10</nobr></td></tr>)"
        R"(<tr><td align="right" class="Totals"><b>Tax2</b></td><td align="right"><nobr>$3.00</nobr></td></tr>)"
        R"(<tr><td align="right" class="Totals"><b>Tax3</b></td><td align="right"><nobr>$4.00</nobr></td></tr>)"
        R"(<tr><td align="right" class="Totals"><b>Shipping</b></td><td align="right"><nobr>$7.50</nobr></td></tr>)"
        R"(<tr><td align="right" class="Totals"><b>Total</b></td><td align="right"><nobr>$49.60</nobr></td></tr> )"
        R"(<tr><td colspan=7></td><td><hr size=4></td></tr></table></body></html>)";
    // Any change to the markup, the escaping or the number formats shows up here.
    EXPECT_EQ(html, expected);
}

TEST(PdfStyles, StyleTextsOverABase)
{
    using namespace platform::pdf;
    // Only fontSize is set on the base. It is the value a style text overrides.
    TStyle base;
    base.fontSize = 9;
    // The leading "0;" does not stop the named keys after it from being applied.
    const TStyle s = ParseStyle("0; Alignment=Center;SpaceBefore=20;SpaceAfter=20;FontSize=12;FontBold=1", base);
    EXPECT_EQ(s.alignment, TAlign::Center);
    EXPECT_EQ(s.spaceBefore, 20);
    EXPECT_EQ(s.fontSize, 12);
    EXPECT_TRUE(s.bold);
    const TStyle cell = ParseStyle("FontName=Arial Unicode MS;Alignment=Right;BorderStyle=LeftRight;BorderMargins=10;"
                                   "BrushColor=240,240,240;FontColor=black;BorderColor=silver",
                                   base);
    EXPECT_EQ(cell.fontName, "Arial Unicode MS");
    // LeftRight sets exactly the left and right border bits.
    EXPECT_EQ(cell.borders, unsigned(kBorderLeft | kBorderRight));
    // A single BorderMargins value reaches index 3 of the four margins.
    EXPECT_EQ(cell.borderMargins[3], 10);
    EXPECT_EQ(*cell.brushColor, (TColor{240, 240, 240}));
    // The colour name "silver" maps to 192, 192, 192.
    EXPECT_EQ(*cell.borderColor, (TColor{192, 192, 192}));
    // Four Margins values fill the indices 0 to 3, so index 3 takes the last value, 50.
    EXPECT_EQ(ParseStyle("Margins=200,100,200,50", base).margins[3], 50);
    // 8421504 is 128 × 65536 + 128 × 256 + 128, so every channel is 128.
    EXPECT_EQ(ColorFromNumber(8421504), (TColor{128, 128, 128}));
    // A non-numeric size, a colour with two parts, an unknown alignment, three margins and an
    // unknown key each raise EPdfError.
    for (const char* bad : {"FontSize=big", "BrushColor=1,2", "Alignment=Middle", "Margins=1,2,3", "Nonsense=1"})
        EXPECT_THROW(ParseStyle(bad, base), EPdfError) << bad;
    // The paper size follows the locale: Letter for en_US, A4 for de_DE.
    EXPECT_EQ(PaperSizeOf("en_US").height, kLetter.height);
    EXPECT_EQ(PaperSizeOf("de_DE").height, kA4.height);
}

TEST(PdfBands, ABandThatDoesNotFitStartsANewPage)
{
    using namespace platform::pdf;
    testutil::TTempDir dir;
    TPdfDocument doc((dir.Path() / "bands.pdf").string(), kA4, "en");
    doc.BeginDoc();
    // Margins of 50 on each side limit the band's rows to the page height minus 100.
    TBand band(doc, "Alignment=Center; Margins=50,50,50,50; BorderStyle=TopBottom");
    band.SetCellStyle("BorderMargins=10");
    band.AddCell(500);
    band.AddCell(500, "Alignment=Right");
    band.SetCellText(0, "short");
    // The second cell's text wraps inside its 500-wide cell, which makes the row taller than one
    // line.
    band.SetCellText(1, "a longer text that wraps onto several lines inside its narrow cell, more and more words");
    const int before = doc.Y();
    band.Output();
    // The height of one row is taken from how far the document's Y moved.
    const int rowHeight = doc.Y() - before;
    EXPECT_GT(rowHeight, 100);                           // as tall as the wrapped cell
    // Every page after the first holds (height − 100) / rowHeight whole rows.
    const int perPage = (kA4.height - 100) / rowHeight;  // rows on a page after the first
    for (int i = 0; i < 40; ++i) {
        band.Output();
        // A row that would cross the bottom margin starts a new page instead.
        EXPECT_LE(doc.Y(), kA4.height - 50);  // never past the bottom margin
    }
    // There are 41 rows in all. The first page takes (height − 50 − before) / rowHeight of them,
    // and the rest fill later pages, rounded up.
    const int expectedPages = 1 + (41 - (kA4.height - 50 - before) / rowHeight + perPage - 1) / perPage;
    EXPECT_EQ(doc.PageCount(), expectedPages);
    // The band has only cells 0 and 1, so index 2 raises EPdfError.
    EXPECT_THROW(band.SetCellText(2, "x"), EPdfError);
    doc.EndDoc();
    // pdfinfo reads the page count back from the finished file.
    EXPECT_NE(RunCommand("pdfinfo " + (dir.Path() / "bands.pdf").string())
                  .find("Pages:           " + std::to_string(expectedPages)),
              std::string::npos);
}

TEST(PdfBands, ABandStrokesItsBordersAsOnePath)
{
    using namespace platform::pdf;
    testutil::TTempDir dir;
    const std::string file = (dir.Path() / "grid.pdf").string();
    TPdfDocument doc(file, kA4, "en");
    doc.BeginDoc();
    // Both the band and each of its six cells ask for Rect borders.
    TBand band(doc, "Margins=50,50,50,50; BorderStyle=Rect");
    band.SetCellStyle("BorderStyle=Rect; BorderMargins=10");
    for (int i = 0; i < 6; ++i) band.AddCell(250);
    for (int i = 0; i < 6; ++i) band.SetCellText(i, "cell " + std::to_string(i));
    // Twenty rows fit on one A4 page, so the expected count is simply kRows.
    constexpr int kRows = 20;
    for (int row = 0; row < kRows; ++row) band.Output();
    doc.EndDoc();
    // The stroke operators of the page's content streams: one path per band, not one per cell side.
    const std::string strokes = RunCommand("python3 -c \"import re,sys,zlib\n"
                                           "data=open(sys.argv[1],'rb').read()\n"
                                           "n=0\n"
                                           "for m in re.finditer(rb'stream\\r?\\n(.*?)\\r?\\nendstream',data,re.S):\n"
                                           "  try: text=zlib.decompress(m.group(1))\n"
                                           "  except Exception: continue\n"
                                           "  n+=len(re.findall(rb'(?m)^S$|\\sS\\n',text))\n"
                                           "print(n)\" " +
                                           file);
    // The Python code counts S operators in the decompressed streams, either alone on a line or
    // after whitespace before a newline. One stroke per row means the borders are drawn as a
    // single path.
    EXPECT_EQ(std::stoi(strokes), kRows) << strokes;
    // The text of the last cell must be in the file as well.
    EXPECT_NE(RunCommand("pdftotext " + file + " -").find("cell 5"), std::string::npos);
}

}  // namespace
