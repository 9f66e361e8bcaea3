// Reports and charts on a private copy of the test data root: the runner's table and series, the chart page of
// every report, the scripts run through a real JavaScript engine, GetReport and the reports menu.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "builders/Charts.h"
#include "builders/Reports.h"
#include "core/DataWeb.h"
#include "pageengine/CallFrame.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "tests/support/DataRoot.h"
#include "tests/support/FileText.h"
#include "tests/support/StatementCount.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using builders::TfrmReports;

// A run of the runner.
struct TOut {
    std::string labels;
    std::string xLabels;
    std::string table;
    std::string result;
    long long max = 0;
};

// Fixture over one data root for the whole suite; the rows are seeded once in SetUpTestSuite, and
// each test opens its own TDM on that root in SetUp.
class ReportsTest : public ::testing::Test {
protected:
    // Builds the shared root and seeds it: the expected sums, counts and escapes in every test
    // below come from exactly these rows.
    static void SetUpTestSuite()
    {
        s_root = std::make_unique<testutil::TRegisteredDataRoot>();
        core::TDM dm;
        Open(dm);
        auto exec = [&](const std::string& sql, const core::TSqlParams& params = {}) {
            dm.QueryExec(dm.Query1, sql, params);
        };
        // Emptying the three tables first leaves only the rows inserted here, so Web's actual is
        // O1+O2 = 1000.5+250.25 = 1250.75 and its forecast 1200+300 = 1500.
        for (const char* table : {"OPPOR", "ISSUES", "CAMPAIGNS"}) exec(std::string("DELETE FROM ") + table);
        exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('RU1', 'report-ann')");
        exec("INSERT INTO USERS (USERID, USERNAME) VALUES ('RU2', 'report-bob')");
        // O3's lead source holds a double quote, an apostrophe and "</script>" to exercise HTML
        // and script escaping, and O4's holds a non-ASCII letter.
        const struct {
            const char* id;
            const char* user;
            const char* source;
            const char* stage;
            double actual;
            double forecast;
        } oppor[] = {
            {"O1", "RU1", "Web", "Won", 1000.5, 1200},
            {"O2", "RU1", "Web", "Lost", 250.25, 300},
            {"O3", "RU2", "Zoe's \"A\" </script>", "Won", 99.995, 100},
            {"O4", "RU2", "Zürich", "Open", 12.345, 0},
        };
        // The values go in as bound parameters, so O3's quotes reach the table as written.
        for (const auto& o : oppor)
            exec("INSERT INTO OPPOR (OPPOR_ID, USERID, LEADSOURCE, STAGE, ACTUAL, FORECAST) VALUES (?, ?, ?, ?, ?, ?)",
                 {o.id, o.user, o.source, o.stage, o.actual, o.forecast});
        // I1 falls in January 2026, inside the twelve months that end at the fixed now of March
        // 2026 set in SetUp; I2, in February 2025, falls outside them.
        exec("INSERT INTO ISSUES (ISSUE_ID, USERID, SUBMITTED, STATUS, PRIORITY) VALUES ('I1', 'RU1', ?, 'New', '1')",
             {core::TSqlParam::DateTime(platform::EncodeDateTime(2026, 1, 10, 9, 0, 0, 0))});
        exec("INSERT INTO ISSUES (ISSUE_ID, USERID, SUBMITTED, STATUS, PRIORITY) VALUES ('I2', 'RU2', ?, 'Open', '2')",
             {core::TSqlParam::DateTime(platform::EncodeDateTime(2025, 2, 10, 9, 0, 0, 0))});
        exec("INSERT INTO CAMPAIGNS (CAMP_ID, CAMPTYPE, BUDGET, COST) VALUES ('C1', 'Mail', 500, 123.456)");
        // The seeding connection's tables are closed before any test opens its own.
        dm.CloseTables();
    }
    // Drops the shared root once every test of the suite has run.
    static void TearDownTestSuite() { s_root.reset(); }

    // Connects to the Acme site database under the root and to the root's master database, then
    // opens the tables.
    static void Open(core::TDM& dm)
    {
        dm.Connect(core::SiteDatabaseFile(s_root->Root() + "Addrbooks/Acme/"),
                   core::MasterDatabaseFile(s_root->Root()));
        dm.OpenTables();
    }

    // Locale 1033 gives the "$1,250.75" money format the expectations use; the clock is fixed so
    // every month window is April 2025 to March 2026.
    void SetUp() override
    {
        Open(m_dm);
        m_dm.Regional.SetMyLocaleID(1033);
        platform::SetNowForTests([] { return platform::EncodeDateTime(2026, 3, 15, 10, 0, 0, 0); });
    }
    // Restores the real clock so later tests do not see the fixed date.
    void TearDown() override { platform::ResetNow(); }

    // Runs one report through TfrmReports::DoQuery on this test's Query1, with "$" and "English",
    // and gathers the five outputs it fills.
    TOut Run(const std::string& sql, const std::string& fields)
    {
        TfrmReports form;
        form.Query = &m_dm.Query1;
        TOut out;
        form.DoQuery(m_dm, "", sql, "", fields, out.labels, out.xLabels, out.table, out.max, "$", "English",
                     out.result);
        return out;
    }

    // Builds the whole chart page of the named report for user RU1.
    std::string Plots(const std::string& name)
    {
        std::string page;
        builders::GetPlotsFinal(m_dm, "RU1", name, "English", page);
        return page;
    }

    core::TDM m_dm;
    static std::unique_ptr<testutil::TRegisteredDataRoot> s_root;
};

std::unique_ptr<testutil::TRegisteredDataRoot> ReportsTest::s_root;

// Two rows of a label and two numbers, used to show how the fields argument picks the series.
constexpr const char* kTwoRows =
    "select 'A' label, 3 v1, 4 v2 from rdb$database union all select 'B', 5, 6 from rdb$database";

// Each fields string picks columns: "2" and "3" give one column's values, "23" pairs both numbers,
// "12" and "13" pair the label with one number, and any other string gives whole rows.
TEST_F(ReportsTest, SeriesKindsOfTwoRows)
{
    const struct {
        const char* fields;
        const char* result;
    } cases[] = {
        {"23", "[[3,4],[5,6]]"},
        {"2", "[3,5]"},
        {"3", "[4,6]"},
        {"12", R"([["A",3],["B",5]])"},
        {"13", R"([["A",4],["B",6]])"},
        {"other", R"([["A",3,4],["B",5,6]])"},
    };
    for (const auto& c : cases) {
        const TOut out = Run(kTwoRows, c.fields);
        EXPECT_EQ(out.result, c.result) << c.fields;
        EXPECT_EQ(out.xLabels, R"(["A","B"])");
        EXPECT_EQ(out.labels, "");
        EXPECT_EQ(out.max, 10);  // largest second column 5
    }
    // The run leaves the query closed.
    EXPECT_FALSE(m_dm.Query1.Active());
}

TEST_F(ReportsTest, TheTableHasHeadingsMoneyAndTotals)
{
    // Rows group by lead source, so Web's two opportunities become one row and the table ends with
    // a total row.
    const TOut out = Run(builders::kLeadSourceQuery, "12");
    EXPECT_EQ(out.table,
              "<table class=tableData width=300><tr><td height=14></td></tr>\r<tr><td class=colTitle colspan=3>Details"
              "</td></tr><tr><td height=14></td></tr>\r"
              "<tr class=rowTR><td class=colTH>Lead Source</td><td class=colTH align=right>Actual</td>"
              "<td class=colTH align=right>Forecast</td></tr>"
              "<tr><td class=colTD>Web</td><td class=colTD align=right>$1,250.75</td>"
              "<td class=colTD align=right>$1,500.00</td></tr>"
              "<tr><td class=colTD>Zoe&#39;s &quot;A&quot; &lt;/script&gt;</td><td class=colTD align=right>$100.00</td>"
              "<td class=colTD align=right>$100.00</td></tr>"
              "<tr><td class=colTD>Zürich</td><td class=colTD align=right>$12.35</td>"
              "<td class=colTD align=right>$0.00</td></tr>"
              "<tr><tr><td class=colTD><b>Total</b></td><td class=colTD align=right><b>$1,363.09</b></td>"
              "<td class=colTD align=right><b>$1,600.00</b></td></tr></table>");
    // Script strings: the quote, the apostrophe and "</script>" cannot end the string or the script; Z stays.
    EXPECT_EQ(out.result, R"([["Web",1250.75],["Zoe\'s \"A\" \u003C/script\u003E",99.995],["Zürich",12.345]])");
    // The largest actual, 1250.75, gives an axis maximum of 1260.
    EXPECT_EQ(out.max, 1260);

    // Counts, a filler column, and a German locale.
    m_dm.Regional.SetMyLocaleID(1031);
    // The caption of MyTotal reads "Total" and the NULL1 column gets no header; under locale 1031
    // the counts are written as euro money, e.g. Won's 2 as "2,00 €". The groups come as Lost,
    // Open, Won, giving the series [1,1,2].
    const TOut counts = Run("SELECT stage,count(*) MyTotal,count(*) NULL1 FROM oppor GROUP BY stage ", "2");
    EXPECT_NE(counts.table.find("<td class=colTH>Stage</td><td class=colTH align=right>Total</td></tr>"),
              std::string::npos);
    EXPECT_NE(counts.table.find("<tr><td class=colTD>Won</td><td class=colTD align=right>2,00\u00A0€</td></tr>"),
              std::string::npos);
    EXPECT_NE(counts.table.find("<td class=colTD align=right><b>4,00\u00A0€</b></td></tr></table>"), std::string::npos);
    EXPECT_EQ(counts.result, "[1,1,2]");
}

// The table's captions (its title, its column headers and "Total") are read in one statement, however many
// columns the report has.
TEST_F(ReportsTest, CaptionsCostOneStatement)
{
    // Measures, with FewestStatements, the statements one run of a statement issues; a
    // seven-column report is compared with the three-column kTwoRows.
    const auto statements = [&](const std::string& sql) { return testutil::FewestStatements([&] { Run(sql, "23"); }); };
    EXPECT_EQ(statements("select 'A' label, 3 v1, 4 v2, 5 v3, 6 v4, 7 v5, 8 v6 from rdb$database"),
              statements(kTwoRows));
    EXPECT_EQ(statements(kTwoRows), 2u);  // the report's and the captions'

    // A chart page reads its titles and the report's name together, a plot's series labels are among its table's
    // captions, and a table reads only the captions the page has not read: a plot costs its statement, and its
    // table's captions when they are new to the page.
    const auto page = [&](const std::string& name) { return testutil::FewestStatements([&] { Plots(name); }); };
    EXPECT_EQ(page("Forecasting"), 3u);          // one plot
    EXPECT_EQ(page("Leadsbystatusbyuser"), 3u);  // one plot with two labelled series
    // Three plots; the tables of the second and third show the first's captions ("Total" is the table's own).
    EXPECT_EQ(page("LeadSources"), 5u);
}

// With no rows the series and labels are empty arrays, the axis maximum falls back to 5, and the
// table still ends with a zero total row.
TEST_F(ReportsTest, NoRowsAndTheAxisMaximum)
{
    const TOut none = Run("SELECT leadsource,sum(actual) actual,sum(forecast) forecast FROM oppor WHERE 1 = 0 "
                          "GROUP BY leadsource",
                          "12");
    EXPECT_EQ(none.result, "[]");
    EXPECT_EQ(none.xLabels, "[]");
    EXPECT_EQ(none.max, 5);
    // The marker is 39 characters long, so adding 39 skips the title block and leaves the table
    // body, which with no rows is the total row alone.
    EXPECT_EQ(none.table.substr(none.table.find("</td></tr><tr><td height=14></td></tr>\r") + 39),
              "<tr><tr><td class=colTD><b>Total</b></td><td class=colTD align=right><b>$0.00</b></td>"
              "<td class=colTD align=right><b>$0.00</b></td></tr></table>");

    const struct {
        const char* value;
        long long max;
    } cases[] = {{"4", 5}, {"4.99", 5}, {"5", 10}, {"7", 10}, {"9.99", 10}, {"10", 20}, {"12.5", 22}, {"-3", 5}};
    for (const auto& c : cases) {
        // One row whose second column is the tested value, so "2" makes it the only series value.
        const TOut out =
            Run(std::string("select 'A', cast(") + c.value + " as double precision), 1 from rdb$database", "2");
        EXPECT_EQ(out.max, c.max) << c.value;
    }
    // A NULL sum is written as 0, a text column as text (the statement runs upper-cased).
    const TOut nulls = Run("select 'A', cast(null as double precision) s, 'x' t from rdb$database", "23");
    EXPECT_EQ(nulls.result, R"([[0,"X"]])");
    EXPECT_NE(nulls.table.find("<td class=colTD align=right>$0.00</td><td class=colTD align=right>X</td>"),
              std::string::npos);
}

// Rows are user, month, year and count; the table's total of $26 adds every row's count
// (7+9+2+5+3), while the series and their labels come out as shown below.
TEST_F(ReportsTest, DateSeriesOverTheLastTwelveMonths)
{
    const TOut out = Run("select 'bob' username, 3 mymonth, 2025 myyear, 7 mycount from rdb$database"
                         " union all select 'old', 2, 2025, 9 from rdb$database"
                         " union all select 'bob', 1, 2026, 2 from rdb$database"
                         " union all select 'ann', 4, 2026, 5 from rdb$database"
                         " union all select 'bob', 4, 2025, 3 from rdb$database",
                         "DateSeries");
    EXPECT_EQ(out.labels, R"([{label: "BOB"},{label: "ANN"}])");  // the statement runs upper-cased
    EXPECT_EQ(out.xLabels, R"(["Apr 2025","May 2025","Jun 2025","Jul 2025","Aug 2025","Sep 2025","Oct 2025",)"
                           R"("Nov 2025","Dec 2025","Jan 2026","Feb 2026","Mar 2026"])");
    EXPECT_EQ(out.result, "[[3,0,0,0,0,0,0,0,0,2,0,0],[5,0,0,0,0,0,0,0,0,0,0,0]]");
    EXPECT_EQ(out.max, 10);
    EXPECT_NE(out.table.find("<b>$26.00</b>"), std::string::npos);
}

// A statement the database rejects throws its error; a statement that runs but cannot make the
// "12" report throws std::runtime_error.
TEST_F(ReportsTest, ABadStatementFailsTheRun)
{
    EXPECT_THROW(Run("SELECT nothing FROM nowhere", "12"), db::EDatabaseError);
    EXPECT_THROW(Run("select 'A', 1 from rdb$database", "12"), std::runtime_error);
    // The query is closed even after a failed run.
    EXPECT_FALSE(m_dm.Query1.Active());
}

// For each name ReportNames gives, the page builds without throwing, holds the first plot and its
// div, and contains no run of five asterisks.
TEST_F(ReportsTest, EveryReportGivesAPage)
{
    for (const std::string& name : builders::ReportNames()) {
        std::string page;
        ASSERT_NO_THROW(page = Plots(name)) << name;
        EXPECT_NE(page.find("plot1 = $.jqplot('chart1'"), std::string::npos) << name;
        EXPECT_NE(page.find(builders::GetPlotDiv(1)), std::string::npos) << name;
        EXPECT_EQ(page.find("*****"), std::string::npos) << name;
    }
}

// Asked with a space in the name, the page holds Lead Sources' three plots, starts with the theme
// block and applies the theme once the last plot is made.
TEST_F(ReportsTest, ThePageOfAReportByName)
{
    const std::string lead = Plots("Lead Sources");
    EXPECT_EQ(lead.rfind("temp = {\rseriesStyles: {\rseriesColors: [\"#5BA29E\"", 0), 0u);
    for (const char* part : {"plot1 = $.jqplot('chart1', [[[\"Web\",1250.75]", "plot2 = $.jqplot('chart2', [[2,1,1]]",
                             "plot3 = $.jqplot('chart3', [[1250.75,99.995,12.345]]",
                             "plot3.themeEngine.newTheme('uma', temp);\rplot3.activateTheme('uma');\r$(document)",
                             "<tr><td class=MyHeader>&nbsp;Lead Sources</td></tr></table>"})
        EXPECT_NE(lead.find(part), std::string::npos) << part;

    // An unknown name gives a page with no plot, whose header shows the name HTML-escaped.
    const std::string unknown = Plots("No Such Report <b>");
    EXPECT_EQ(unknown.find("jqplot"), std::string::npos);
    EXPECT_EQ(
        unknown.substr(unknown.find("};\r")),
        "};\r$(document).unload(function() {$('*').unbind(); });\r});\r</script>\r</head>\r<body>\r"
        R"(<table border="0" width="100%" bgcolor="#D7DDE3" height="30" cellspacing="0" cellpadding="0" style="border-collapse: collapse">)"
        "<tr><td class=MyHeader>&nbsp;No Such Report &lt;b&gt;</td></tr></table><table></tr></table>");

    // This report lays two plots side by side, each followed by a grey separator row, and has no
    // third chart.
    const std::string users = Plots("Opportunitiesbyuser");
    const std::string separator = "</tr><tr><tr><td colspan=3><hr size=1 color=#CCCCCC></td></tr>";
    const std::size_t tableStart =
        users.find("<table><table cellspacing=0 cellspacing=0><tr><td>" + builders::GetPlotDiv(1));
    ASSERT_NE(tableStart, std::string::npos);
    const std::size_t second = users.find("<td>" + builders::GetPlotDiv(2) + "</td><td width=20></td><td valign=top>");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(users.substr(second - separator.size(), separator.size()), separator);
    // The page ends with the separator and "</tr></table>", which is 13 characters.
    EXPECT_EQ(users.substr(users.size() - separator.size() - 13), separator + "</tr></table>");
    EXPECT_EQ(users.find("chart3"), std::string::npos);
}

// The script part of a page run by a real JavaScript engine with stand-ins for the chart library: it runs, and the
// data each chart receives is what the rows hold.
nlohmann::json RunScript(const std::string& page)
{
    // The page's script runs from its start to the first "</script>", which stays correct only
    // because the data strings escape "</script>".
    const std::string script = page.substr(0, page.find("</script>"));
    // Stubs record each jqplot call's id, data and title; the script is wrapped in "$(function()
    // {", which the page's own closing "});" ends.
    const std::string program = R"(
var calls = [];
var document = {};
function chart() { return { themeEngine: { newTheme: function() {} }, activateTheme: function() {} }; }
var $ = function(f) { if (typeof f === 'function') f(); return { unload: function() {} }; };
$.jqplot = function(id, data, options) { calls.push({ id: id, data: data, title: options.title }); return chart(); };
$(function() {
)" + script + "\nprint(JSON.stringify(calls));\n";
    testutil::TTempDir dir;
    testutil::WriteText(dir.Path() / "page.js", program);
    std::string output;
    // Runs the duk engine on the file with stderr merged into the output, so a script error shows
    // in the failure message.
    FILE* pipe = ::popen(("duk " + (dir.Path() / "page.js").string() + " 2>&1").c_str(), "r");
    // Without a pipe a JSON null comes back, which fails the callers' is_array checks.
    if (pipe == nullptr) return nullptr;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // Parsing without exceptions turns non-JSON output into a discarded value instead of throwing.
    return nlohmann::json::parse(output, nullptr, false);
}

// The engine's view of the data equals the stored rows: O3's source comes back with its quotes and
// "</script>" unescaped.
TEST_F(ReportsTest, TheScriptsRunInAJavaScriptEngine)
{
    const nlohmann::json lead = RunScript(Plots("LeadSources"));
    ASSERT_TRUE(lead.is_array()) << lead;
    ASSERT_EQ(lead.size(), 3u);
    EXPECT_EQ(lead[0]["id"], "chart1");
    EXPECT_EQ(lead[0]["title"], "All Opportunities by Lead Source");
    EXPECT_EQ(lead[0]["data"],
              nlohmann::json::parse(R"([[["Web",1250.75],["Zoe's \"A\" </script>",99.995],["Zürich",12.345]]])"));
    EXPECT_EQ(lead[1]["data"], nlohmann::json::parse("[[2,1,1]]"));

    const nlohmann::json issues = RunScript(Plots("OpenIssuesbymonthbyuser"));
    ASSERT_EQ(issues.size(), 1u);
    // The single open issue, I1 of January 2026, is the tenth of the twelve months from April
    // 2025.
    EXPECT_EQ(issues[0]["data"], nlohmann::json::parse("[[0,0,0,0,0,0,0,0,0,1,0,0]]"));

    for (const char* name : {"Leadsbystatusbyuser", "Pipelines", "Opportunitiesbyuser", "CampaignROI"}) {
        const nlohmann::json calls = RunScript(Plots(name));
        EXPECT_TRUE(calls.is_array() && !calls.empty()) << name;
    }
}

// The GetReport member returns the Lead Sources series as script text, escaped as in the table
// test.
TEST_F(ReportsTest, GetReportAndTheMenuThroughTheMembers)
{
    EXPECT_EQ(pageengine::RunMember("GetReport", {"Acme", "RU1", "", "English"}),
              R"([["Web",1250.75],["Zoe\'s \"A\" \u003C/script\u003E",99.995],["Zürich",12.345]])");

    // The menu page loads xtree/tree.js, and building it writes that script under the root's
    // PageReports/XTree folder, checked next.
    const std::string menu = pageengine::RunMember("GetReportsMenu", {"Acme", "", "English"});
    EXPECT_EQ(
        menu.rfind("<html>\r\n<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n", 0),
        0u);
    EXPECT_NE(menu.find("\r\n<script src=\"./xtree/tree.js\"></script>\r\n</body>\r\n</html>\r\n"), std::string::npos);
    const std::string tree = testutil::ReadText(s_root->Root() + "PageReports/XTree/tree.js");
    EXPECT_EQ(tree.rfind("if (document.getElementById) {\r\nvar tree = new WebFXTree('Reports');\r\n", 0), 0u);
    EXPECT_NE(
        tree.find("var a = new WebFXTreeItem(\"Sales\");\r\ntree.add(a);\r\na.add(new WebFXTreeItem(\"By Country\"));"),
        std::string::npos);
    EXPECT_NE(tree.find("c.add(new WebFXTreeItem(\"Debtors Age Analysis\"));\r\ndocument.write(tree);\r\n}\r\n"),
              std::string::npos);

    const std::string page = pageengine::RunMember("GetPlots", {"Acme", "RU1", "Stages", "English"});
    EXPECT_NE(page.find("plot2 = $.jqplot('chart2'"), std::string::npos);
}

// The tree folder is redirected through the registry to a fresh temporary path, so the writes
// below touch nothing shared.
TEST_F(ReportsTest, TheTreeScriptIsAlwaysWhole)
{
    testutil::TTempDir dir;
    platform::RegWriteString(platform::kControlKey, "ReportsTreeFolder", (dir.Path() / "x" / "XTree").string());
    std::string first;
    {
        core::TDM dm;
        Open(dm);
        builders::GetReportsFoldersFinal(dm);
        first = testutil::ReadText(dir.Path() / "x" / "XTree" / "tree.js");
    }
    ASSERT_FALSE(first.empty());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    // Eight threads each rewrite the script twenty times and read it back after every write; any
    // read that differs from the first file counts as torn.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                try {
                    builders::WriteJSFile((dir.Path() / "x" / "XTree").string());
                } catch (...) {
                    ++failures;
                }
                if (testutil::ReadText(dir.Path() / "x" / "XTree" / "tree.js") != first) ++torn;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path() / "x" / "XTree")) ++files;
    // A single entry left in the folder means the writes did not leave extra files beside tree.js.
    EXPECT_EQ(files, 1u);  // no temporary file left behind
    // Removes the redirect so later tests use the default tree folder.
    platform::RegDeleteValue(platform::kControlKey, "ReportsTreeFolder");
}

}  // namespace
