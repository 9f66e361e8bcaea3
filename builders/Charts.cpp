/*
 * Turns a report name into the jqPlot script and HTML body of a report page. GetPlotsFinal strips
 * spaces from the name and looks it up in kReports. It reads the captions for the name and the
 * plot titles in one batch, then passes each plot to AddPlotTranslated. That step picks a writer
 * by kind; the writer runs the plot's statement through TfrmReports::DoQuery, and its script is
 * appended while its table goes into a layout cell. The shared counter Current numbers both the
 * chart divs and the plotN variables, so each div and its script agree. The page then gets the
 * shared theme object temp, the scripts, a theme activation per plot, the header and the layout
 * table.
 */
#include "builders/Charts.h"

#include <array>
#include <string_view>

#include "core/DataWeb.h"
#include "core/Translate.h"
#include "pageengine/Builders.h"
#include "platform/Escape.h"
#include "platform/Strings.h"

namespace builders {

namespace {

// Every generated script line ends with this carriage return rather than a newline, so line
// boundaries in the output are "\r".
constexpr std::string_view kCR = "\r";

// Used twice: as each plot's seriesColors option, written by Head, and inside seriesStyles of the
// shared theme temp in GetPlotsFinal.
constexpr const char* kSeriesColors =
    R"(seriesColors: ["#5BA29E","#C2522F","#E49307","#F3E548","#AFA0A4","#C6A482","#8A774F","#D5CAB4","#066351","#F3D479","#026482"] )";

// Begins with "//", so in the emitted JavaScript it is a comment line marking the end of one
// plot's script.
constexpr const char* kSeparator = "/////////////////////////////////////////////////////";

// The statements the reports share.
constexpr const char* kQ1 =
    "SELECT leadsource,sum(actual) actual,sum(forecast) forecast FROM oppor GROUP BY leadsource ";
// Grouped by stage instead of lead source, with the same two sums, so the result keeps the
// label-plus-two-numbers shape of kQ1.
constexpr const char* kQ2 = "SELECT stage,sum(actual) actual,sum(forecast) forecast FROM oppor GROUP BY stage ";
// Groups by two keys, giving one row per lead source and stage pair; the horizontal-bar reports
// use it.
constexpr const char* kQ3 =
    "SELECT leadsource,sum(actual) actual,sum(forecast) forecast, stage  FROM oppor GROUP BY leadsource,stage ";
// The second count, aliased NULL1, repeats COUNT(*) so that the statement yields a label and two
// numbers, the same shape as the sum statements.
constexpr const char* kQ4 =
    "SELECT username, COUNT(*) MyCount, COUNT(*) NULL1 FROM oppor,users WHERE oppor.userid = users.userid GROUP BY "
    "username ";
// Reads the campaigns table rather than oppor, summing budget and cost per campaign type.
constexpr const char* kQ5 = "SELECT camptype,sum(budget) budget,sum(cost) cost FROM campaigns GROUP BY camptype ";

// One plot of a report; a null title marks an unused slot, and both loops in GetPlotsFinal skip
// such slots.
struct TPlotDef {
    const char* title = nullptr;
    const char* kind = nullptr;
    const char* query = nullptr;
};

// The name is compared exactly, case included, with the request's report name after its spaces are
// removed. A report with fewer than three plots leaves the rest of the array default-constructed,
// with null fields.
struct TReportDef {
    const char* name;
    std::array<TPlotDef, 3> plots;
};

// The reports: name, then up to three plots (title, kind, statement) in drawing order.
const std::array<TReportDef, 20> kReports = {{
    {"LeadSources",
     {{{"All Opportunities by Lead Source", "Pie", kQ1},
       {"Lead Count by lead source", "Skew",
        "SELECT leadsource,count(*) MyTotal,count(*) NULL1 FROM oppor GROUP BY leadsource "},
       {"Lead Value by lead source", "Skew", kQ1}}}},
    {"Stages",
     {{{"Opportunity count by stage", "Skew",
        "SELECT stage,count(*) MyTotal,count(*) NULL1 FROM oppor GROUP BY stage "},
       {"Opportunity value by stage", "Skew", kQ2}}}},
    {"Forecasting",
     {{{"My Forecasting", "Skew",
        "SELECT leadsource,sum(forecast) forecast,sum(actual) actual FROM oppor GROUP BY leadsource "}}}},
    {"Pipelines", {{{"My Pipeline by Sales Stage", "Funnel", kQ2}, {"Pipeline by Sales Stage", "Funnel", kQ1}}}},
    {"Leadsbystatusbyuser", {{{"Leads by status by user", "HorBar", kQ3}}}},
    {"Closedwonopportunitiesbyuserbyleadsource",
     {{{"Closed Won Opportunities by user by lead source", "HorBar", kQ3}}}},
    {"Opportunitiesbyuser",
     {{{"Opportunity Count by user", "Skew", kQ4},
       {"Opportunity value by user", "Skew",
        "SELECT username, sum(actual) actual,sum(forecast) forecast FROM oppor,users WHERE oppor.userid = "
        "users.userid GROUP BY username "}}}},
    {"Opportunitiesclosingthismonth",
     {{{"Number of opportunities by user closing this month", "Skew", kQ4},
       {"Value of opportunities by user closing this month", "Skew",
        "SELECT username, sum(actual) actual,sum(forecast) forecast FROM oppor,users WHERE oppor.userid = "
        "users.userid GROUP BY username  "}}}},
    // The engine takes neither MONTH()/YEAR() nor a user name outside the grouping: the same statement in its terms.
    {"OpenIssuesbymonthbyuser",
     {{{"Open Issues by month by user", "VertBar",
        "SELECT username, EXTRACT(MONTH FROM submitted) MyMonth, EXTRACT(YEAR FROM submitted) MyYear, COUNT(*) "
        "MyCount FROM issues,users WHERE issues.userid = users.userid GROUP BY issues.userid, "
        "username,MyYear,MyMonth "}}}},
    {"Issuesbytype", {{{"Issues by type", "Skew", kQ1}}}},
    {"Openissuesbyuser",
     {{{"Open issues by user", "Skew",
        "SELECT username, COUNT(*) MyCount,COUNT(*) NULL1  FROM issues,users WHERE issues.userid = users.userid "
        "GROUP BY issues.userid, username "}}}},
    {"Issuesbystatus",
     {{{"Issues by status", "Skew", "SELECT status,count(*) MyTotal,count(*) NULL1 FROM issues GROUP BY status  "}}}},
    {"Openissuesbypriority",
     {{{"Open issues by priority", "Skew",
        "SELECT priority,count(*) MyTotal,count(*) NULL1 FROM issues GROUP BY priority  "}}}},
    {"Callsbyteambyuser", {{{"Calls by team by user", "HorBar", kQ5}}}},
    {"CampaignROI", {{{"Campaign ROI", "Skew", kQ5}}}},
    {"AccountsbyTypeByIndustry", {{{"Accounts by Type by Industry", "HorBar", kQ3}}}},
    {"Contactsbycategory", {{{"Contacts by Category", "Skew", kQ5}}}},
    {"Contactsbyindustry", {{{"Contacts by Industry", "Skew", kQ5}}}},
    {"MeetingsbyTeamByUser", {{{"Meetings by Team by User", "HorBar", kQ3}}}},
    {"MeetingsbyStatus", {{{"Meetings by Status", "Skew", kQ5}}}},
}};

// Sample data of the kinds no report uses (the dashboard frames show them).
constexpr const char* kBarTicks = R"(['Q1', 'Q2', 'Q3', 'Q4'])";
// Used only by GetBarPlot as the x-axis label, together with the fixed kBarTicks.
constexpr const char* kBarAxisLabel = "Quarter";
// Fixed data points for GetLinePlot, which runs no statement.
constexpr const char* kLineSeries = "[[1, 2], [2, 5.5], [3, 4], [4, 7], [5, 6.5], [6, 9]]";
// A single-value array, drawn by GetGaugePlot as the meter's reading.
constexpr const char* kGaugeValue = "[52]";

// One run of the report runner.
struct TRun {
    // Series labels from DoQuery; only the vertical bar writer uses them, as its series option.
    std::string labels;
    // Category tick labels for the x axis, used by the Skew and VertBar writers.
    std::string xLabels;
    // HTML table of the query's rows, handed back to the caller as TableContents.
    std::string table;
    // The data array text that Head places as the first argument of $.jqplot.
    std::string result;
    // Upper bound for the Skew writer's y axis; it starts at 0 when DoQuery leaves it untouched.
    long long max = 0;
};

// Collects DoQuery's output parameters into one value. Fields is passed through unchanged, and
// each writer chooses its own selector ("12", "2", "23" or "DateSeries").
TRun Run(core::TDM& DM, TfrmReports& form, const std::string& DataPath, const std::string& Query,
         const std::string& UserID, const char* Fields, const std::string& MyCurrency, const std::string& Language)
{
    TRun run;
    form.DoQuery(DM, DataPath, Query, UserID, Fields, run.labels, run.xLabels, run.table, run.max, MyCurrency, Language,
                 run.result);
    return run;
}

// Each line followed by a carriage return.
std::string Lines(std::initializer_list<std::string> lines)
{
    // For example, Lines({"a", "b"}) gives "a\rb\r"; an empty list gives an empty string.
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += kCR;
    }
    return out;
}

// A caption as the chart shows it: from the translations its page read ahead, where the page keeps them.
std::string Translated(core::TDM& DM, const TfrmReports& form, const std::string& text, const std::string& Language)
{
    // Uses the page's pre-read captions when the form has them; otherwise each text is looked up
    // on its own through GetTransString.
    return form.Captions != nullptr ? form.Captions->Of(text) : core::GetTransString(DM, text, Language);
}

// "plotN = $.jqplot('chartN" + opener + data + closer, the title and colour lines.
std::string Head(core::TDM& DM, const TfrmReports& form, int PlotNum, bool bracketed, const std::string& data,
                 const std::string& Title, const std::string& SeriesColors, const std::string& Language)
{
    // Bracketed wraps the data in one more array. For example, PlotNum 2, bracketed true and data
    // "[[x,1]]" give "plot2 = $.jqplot('chart2', [[[x,1]]], {". The translated title is escaped
    // with JsString, and the colour line ends with "," so that further options can follow.
    const std::string n = std::to_string(PlotNum);
    return "plot" + n + " = $.jqplot('chart" + n + (bracketed ? "', [" : "', ") + data + (bracketed ? "], {" : ", {") +
           std::string(kCR) + "title: '" + platform::JsString(Translated(DM, form, Title, Language)) + "'," +
           std::string(kCR) + SeriesColors + "," + std::string(kCR);
}

// Closes the options object and the $.jqplot call. With ownTheme it registers and activates the
// 'uma' theme from the page's temp object, so temp must already be defined by then. It ends with
// the separator and a blank line.
std::string Tail(int PlotNum, bool ownTheme)
{
    const std::string n = std::to_string(PlotNum);
    std::string out = Lines({"});"});
    if (ownTheme)
        out += Lines({"plot" + n + ".themeEngine.newTheme('uma', temp);", "plot" + n + ".activateTheme('uma');"});
    return out + kSeparator + std::string(kCR) + std::string(kCR);
}


// Ends with "}" and no comma, so it must be the last option before Tail's "});". Both the Pie and
// Funnel writers place it there.
const std::string kPieLegend = Lines({"legend: {", "renderer: $.jqplot.EnhancedLegendRenderer,", "rendererOptions: {",
                                      "numberRows:3", "},", "location:'s',", "show:true", "}"});

// Ends with "}," so more options must follow; the HorBar and Funnel writers place it right after
// Head.
const std::string kBoxGrid =
    Lines({"grid: {", "drawGridLines: true,", "gridLineColor: '#cccccc',", "background: '#F3F5F7'", "},"});

// The size text becomes its own line inside tickOptions, for example "fontSize: '11px'". Tick
// labels are rotated by -30 degrees.
std::string AxesDefaults(std::string_view size)
{
    return Lines({"axesDefaults: {", "tickRenderer: $.jqplot.CanvasAxisTickRenderer ,", "tickOptions: {",
                  "fontFamily: 'Arial',", "angle: -30,", std::string(size), "}", "},"});
}

// Reads the field names left by the last DoQuery on this form, so it must be called after Run. A
// column past the end yields an empty name before translation.
std::string Caption(core::TDM& DM, const TfrmReports& form, std::size_t column, const std::string& Language)
{
    const auto& names = form.FieldNames();
    const std::string name = column < names.size() ? TfrmReports::GetHeader(names[column]) : std::string();
    return platform::JsString(Translated(DM, form, name, Language));
}

// Exact, case-sensitive match on the kind string. For an unknown kind it returns nullptr;
// AddPlotTranslated then writes no script but still emits the div and advances the counters.
TPlotWriter WriterOf(std::string_view kind)
{
    if (kind == "Pie") return GetPiePlot;
    if (kind == "Skew") return GetSkewPlot;
    if (kind == "HorBar") return GetHorBarPlot;
    if (kind == "Funnel") return GetFunnelPlot;
    if (kind == "VertBar") return GetVertBarPlot;
    if (kind == "Bar") return GetBarPlot;
    if (kind == "Line") return GetLinePlot;
    if (kind == "Gauge") return GetGaugePlot;
    return nullptr;
}

// Linear scan in table order that returns the first matching name, or nullptr when none matches.
const TReportDef* FindReport(const std::string& name)
{
    for (const TReportDef& report : kReports)
        if (name == report.name) return &report;
    return nullptr;
}

// Registers the builder "GetPlots" with the page engine. Its UserID, PlotNum and Language
// arguments go to GetPlotsFinal, and the page text comes back as the result.
const pageengine::TBuilderRegistration kGetPlots("GetPlots", [](pageengine::TCall& call) {
    std::string result;
    GetPlotsFinal(call.DM(), call.Arg("UserID"), call.Arg("PlotNum"), call.Arg("Language"), result);
    return result;
});

}  // namespace

// Names come back in kReports order, including every report listed there.
std::vector<std::string> ReportNames()
{
    std::vector<std::string> names;
    for (const TReportDef& report : kReports) names.emplace_back(report.name);
    return names;
}

// The div id "chartN" is the element that Head's $.jqplot('chartN' call draws into, so both must
// get the same PlotNum.
std::string GetPlotDiv(int PlotNum)
{
    return R"(<div id="chart)" + std::to_string(PlotNum) +
           R"(" style="margin-top:20px; margin-left:10px; width:450px; height:450px;"></div>)";
}

// Passes its data bracketed and is the only writer that activates its own theme in Tail.
// GetPlotsFinal also activates the theme for every plot number, so a pie plot gets it twice.
std::string GetPiePlot(core::TDM& DM, int PlotNum, const std::string& SeriesColors, const std::string& Title,
                       const std::string& DataPath, const std::string& Query, TfrmReports& frmReports,
                       const std::string& UserID, std::string& TableContents, const std::string& MyCurrency,
                       const std::string& Language)
{
    TRun run = Run(DM, frmReports, DataPath, Query, UserID, "12", MyCurrency, Language);
    TableContents = run.table;
    return Head(DM, frmReports, PlotNum, true, run.result, Title, SeriesColors, Language) +
           Lines({"seriesDefaults: {", "renderer:$.jqplot.PieRenderer,", "rendererOptions: {", "showDataLabels: true,",
                  "dataLabels: 'value',", "widthRatio: 0.5,", "sectionMargin: 0", "}", "},"}) +
           kPieLegend + Tail(PlotNum, true);
}

// The y axis runs from 0 to the maximum that DoQuery reports. The x ticks come from the query's
// category labels, and varyBarColor gives each bar its own colour.
std::string GetSkewPlot(core::TDM& DM, int PlotNum, const std::string& SeriesColors, const std::string& Title,
                        const std::string& DataPath, const std::string& Query, TfrmReports& frmReports,
                        const std::string& UserID, std::string& TableContents, const std::string& MyCurrency,
                        const std::string& Language)
{
    TRun run = Run(DM, frmReports, DataPath, Query, UserID, "2", MyCurrency, Language);
    TableContents = run.table;
    return Head(DM, frmReports, PlotNum, true, run.result, Title, SeriesColors, Language) +
           Lines({"grid: {", "backgroundColor: '#F3F5F7'", "},", "seriesDefaults: {", "renderer:$.jqplot.BarRenderer,",
                  "rendererOptions:{ varyBarColor : true },", "pointLabels: { show : true }", "},"}) +
           AxesDefaults("fontSize: '11px'") +
           Lines({"axes: {", "xaxis: {", "renderer: $.jqplot.CategoryAxisRenderer,", "ticks: " + run.xLabels, "},",
                  "yaxis: {", "tickOptions:{ formatString:'%d'},", "autoscale:true,", "min:0,",
                  "max:" + std::to_string(run.max), "}", "},", "highlighter: { show: false }"}) +
           Tail(PlotNum, false);
}

// The data is not bracketed, so DoQuery's result must already be the list of series. The bars are
// stacked, and the two series are labelled with the captions of result columns 1 and 2. For kQ3,
// column 0 is the lead source, so columns 1 and 2 are actual and forecast.
std::string GetHorBarPlot(core::TDM& DM, int PlotNum, const std::string& SeriesColors, const std::string& Title,
                          const std::string& DataPath, const std::string& Query, TfrmReports& frmReports,
                          const std::string& UserID, std::string& TableContents, const std::string& MyCurrency,
                          const std::string& Language)
{
    TRun run = Run(DM, frmReports, DataPath, Query, UserID, "23", MyCurrency, Language);
    TableContents = run.table;
    return Head(DM, frmReports, PlotNum, false, run.result, Title, SeriesColors, Language) + kBoxGrid +
           Lines({"stackSeries: true,", "captureRightClick: true,", "seriesDefaults: {",
                  "renderer:$.jqplot.BarRenderer,", "shadowAngle: 135,", "rendererOptions: {",
                  "barDirection: 'horizontal',", "barPadding: 8,", "barMargin: 20", "},",
                  "pointLabels: {show: true, formatString: '%d'}", "},", "legend: {", "show: true,", "location: 'ne',",
                  "placement: 'outsideGrid'", "},",
                  "series: [{label: '" + Caption(DM, frmReports, 1, Language) + "'}, {label: '" +
                      Caption(DM, frmReports, 2, Language) + "'}],"}) +
           AxesDefaults("fontSize: '10pt'") +
           Lines({"axes: {", "yaxis: {", "renderer: $.jqplot.CategoryAxisRenderer", "}", "}"}) + Tail(PlotNum, false);
}

// Same query selector and legend as the pie, but drawn with the funnel renderer and the boxed
// grid; it does not activate its own theme.
std::string GetFunnelPlot(core::TDM& DM, int PlotNum, const std::string& SeriesColors, const std::string& Title,
                          const std::string& DataPath, const std::string& Query, TfrmReports& frmReports,
                          const std::string& UserID, std::string& TableContents, const std::string& MyCurrency,
                          const std::string& Language)
{
    TRun run = Run(DM, frmReports, DataPath, Query, UserID, "12", MyCurrency, Language);
    TableContents = run.table;
    return Head(DM, frmReports, PlotNum, true, run.result, Title, SeriesColors, Language) + kBoxGrid +
           Lines({"seriesDefaults: {", "renderer:$.jqplot.FunnelRenderer,", "rendererOptions: {",
                  "showDataLabels: true,", "dataLabels: 'label',", "widthRatio: 0.3,", "sectionMargin: 0", "}", "},"}) +
           kPieLegend + Tail(PlotNum, false);
}

std::string GetVertBarPlot(core::TDM& DM, int PlotNum, const std::string& SeriesColors, const std::string& Title,
                           const std::string& DataPath, const std::string& Query, TfrmReports& frmReports,
                           const std::string& UserID, std::string& TableContents, const std::string& MyCurrency,
                           const std::string& Language)
{
    TRun run = Run(DM, frmReports, DataPath, Query, UserID, "DateSeries", MyCurrency, Language);
    TableContents = run.table;
    return Head(DM, frmReports, PlotNum, false, run.result, Title, SeriesColors, Language) +
           Lines({"stackSeries: true,", "grid: {", "backgroundColor: '#F3F5F7'", "},",
                  "gridPadding: {top:null, right:120, bottom:50, left:20},"}) +
           AxesDefaults("fontSize: '10px'") +
           Lines({"legend: {", "show: true,", "location: 'ne',", "placement: 'outside'", "},", "seriesDefaults: {",
                  "renderer: $.jqplot.BarRenderer,", "rendererOptions: {", "}", "},", "series: " + run.labels + ",",
                  "axes: {", "xaxis: {", "renderer: $.jqplot.CategoryAxisRenderer,", "ticks: " + run.xLabels, "}",
                  "}"}) +
           Tail(PlotNum, false);
}

// The data comes from the query, but the ticks and axis label are the fixed quarter samples rather
// than the query's labels.
std::string GetBarPlot(core::TDM& DM, int PlotNum, const std::string& SeriesColors, const std::string& Title,
                       const std::string& DataPath, const std::string& Query, TfrmReports& frmReports,
                       const std::string& UserID, std::string& TableContents, const std::string& MyCurrency,
                       const std::string& Language)
{
    TRun run = Run(DM, frmReports, DataPath, Query, UserID, "2", MyCurrency, Language);
    TableContents = run.table;
    return Head(DM, frmReports, PlotNum, true, run.result, Title, SeriesColors, Language) +
           Lines({"seriesDefaults: {", "renderer:$.jqplot.BarRenderer,", "pointLabels: { show : true }", "},",
                  "axes: {", "xaxis: {", "renderer: $.jqplot.CategoryAxisRenderer,",
                  std::string("ticks: ") + kBarTicks + ",", std::string("label: '") + kBarAxisLabel + "'", "}", "}"}) +
           Tail(PlotNum, false);
}

// Runs no statement and draws kLineSeries; TableContents is cleared, so the plot's table cell
// stays empty.
std::string GetLinePlot(core::TDM& DM, int PlotNum, const std::string& SeriesColors, const std::string& Title,
                        const std::string& /*DataPath*/, const std::string& /*Query*/, TfrmReports& frmReports,
                        const std::string& /*UserID*/, std::string& TableContents, const std::string& /*MyCurrency*/,
                        const std::string& Language)
{
    TableContents.clear();
    return Head(DM, frmReports, PlotNum, true, kLineSeries, Title, SeriesColors, Language) +
           Lines({"axes: {", "xaxis: {", "min:1", "}", "}"}) + Tail(PlotNum, false);
}

// Runs no statement and draws the fixed kGaugeValue with a meter-gauge renderer; the table cell
// stays empty.
std::string GetGaugePlot(core::TDM& DM, int PlotNum, const std::string& SeriesColors, const std::string& Title,
                         const std::string& /*DataPath*/, const std::string& /*Query*/, TfrmReports& frmReports,
                         const std::string& /*UserID*/, std::string& TableContents, const std::string& /*MyCurrency*/,
                         const std::string& Language)
{
    TableContents.clear();
    return Head(DM, frmReports, PlotNum, true, kGaugeValue, Title, SeriesColors, Language) +
           Lines({"seriesDefaults: {", "renderer: $.jqplot.MeterGaugeRenderer,", "rendererOptions: {", "label: '%'",
                  "}", "}"}) +
           Tail(PlotNum, false);
}

namespace {

// AddPlot, with the translations of the page when it keeps them (captions may be null).
void AddPlotTranslated(core::TDM& DM, core::TTranslations* captions, const std::string& UserID, int& Current,
                       int& CurRow, int& CurCol, int TotalCols, const std::string& PlotType, std::string& Res,
                       const std::string& SeriesColors, std::string& sTable, const std::string& Title,
                       const std::string& Query, const std::string& MyCurrency, const std::string& Language)
{
    // A new form for each plot; its Query is pointed at DM.Query1, and each writer's DoQuery goes
    // through that object.
    TfrmReports form;
    form.Query = &DM.Query1;
    form.Captions = captions;
    // The first plot restarts sTable, replacing anything the caller already had in it.
    if (Current == 1) sTable = "<table cellspacing=0 cellspacing=0><tr>";
    sTable += "<td>" + GetPlotDiv(Current) + "</td><td width=20></td>";
    std::string tableContents;
    // DM.SiteFolder() is passed as the writer's DataPath; the writer's output is appended to Res
    // in call order.
    if (TPlotWriter writer = WriterOf(PlotType))
        Res += writer(DM, Current, SeriesColors, Title, DM.SiteFolder(), Query, form, UserID, tableContents, MyCurrency,
                      Language);
    // Advanced even when the kind had no writer, so plot numbers stay aligned with the divs
    // already emitted.
    ++Current;
    ++CurCol;
    sTable += "<td valign=top>" + tableContents + "</td>" + std::string(kCR);
    // With TotalCols 1, as GetPlotsFinal passes, CurCol goes from 1 to 2 after every plot. Each
    // plot therefore ends its row and adds a rule row beneath it.
    if (CurCol > TotalCols) {
        CurCol = 1;
        ++CurRow;
        sTable += "</tr><tr><tr><td colspan=3><hr size=1 color=#CCCCCC></td></tr>";
    }
}

}  // namespace

// Without the page's captions, every title and series caption is looked up one at a time; the
// trailing Result parameter is not read.
void AddPlot(core::TDM& DM, const std::string& UserID, int& Current, int& CurRow, int& CurCol, int TotalCols,
             const std::string& PlotType, std::string& Res, const std::string& SeriesColors, std::string& sTable,
             const std::string& Title, const std::string& Query, const std::string& MyCurrency,
             const std::string& Language, std::string& /*Result*/)
{
    AddPlotTranslated(DM, nullptr, UserID, Current, CurRow, CurCol, TotalCols, PlotType, Res, SeriesColors, sTable,
                      Title, Query, MyCurrency, Language);
}

void GetPlotsFinal(core::TDM& DM, const std::string& UserID, const std::string& PlotNum, const std::string& Language,
                   std::string& Result)
{
    // Spaces are removed only for the lookup, so "Lead Sources" finds "LeadSources". The original
    // PlotNum, spaces included, is what gets translated and shown.
    const std::string name = platform::ReplaceAll(PlotNum, " ", "");
    const TReportDef* report = FindReport(name);
    // Plot numbers start at 1; afterwards current is one past the last plot added, which bounds
    // the activation loop below.
    int current = 1;
    int curRow = 1;
    int curCol = 1;
    std::string scripts;
    std::string table;
    // The page's captions: the charts' titles and the report's name are read together before the charts; each
    // chart's table adds its column captions, which label its series.
    core::TTranslations captions(DM, Language);
    if (report != nullptr) {
        // The report name goes first, followed by each used title, so a single Read covers every
        // caption the page will ask for.
        std::vector<std::string> texts = {PlotNum};
        for (const TPlotDef& plot : report->plots)
            if (plot.title != nullptr) texts.emplace_back(plot.title);
        captions.Read(texts);
        // One plot per row and "$" as the currency, in the report's drawing order.
        for (const TPlotDef& plot : report->plots)
            if (plot.title != nullptr)
                AddPlotTranslated(DM, &captions, UserID, current, curRow, curCol, 1, plot.kind, scripts, kSeriesColors,
                                  table, plot.title, plot.query, "$", Language);
    }

    // The shared theme object temp is written before any plot script, because Tail and the
    // activation loop below both refer to it.
    Result = "temp = {\rseriesStyles: {\r" + std::string(kSeriesColors) + std::string(kCR) +
             Lines({"},", "legend: { fontSize: '8pt' },", "title:  { fontSize: '18px' },",
                    "grid:   { backgroundColor: '#F3F5F7' }", "};"});
    Result += scripts;
    // For example, after three plots current is 4, and plot1 to plot3 each get newTheme and
    // activateTheme.
    for (int n = 1; n < current; ++n) {
        const std::string plot = "plot" + std::to_string(n);
        Result += Lines({plot + ".themeEngine.newTheme('uma', temp);", plot + ".activateTheme('uma');"});
    }
    // On unload, every element's bound handlers are removed; the script and head are then closed
    // and the body is opened.
    Result += Lines({"$(document).unload(function() {$('*').unbind(); });", "});", "</script>", "</head>", "<body>"});
    // Only a name of the report table is translated: translating adds the text to the shared table.
    const std::string title = report != nullptr ? captions.Of(PlotNum) : PlotNum;
    // The header title is HTML-escaped, whether it is translated or not.
    Result +=
        R"(<table border="0" width="100%" bgcolor="#D7DDE3" height="30" cellspacing="0" cellpadding="0" style="border-collapse: collapse">)"
        "<tr><td class=MyHeader>&nbsp;" +
        platform::HtmlText(title) + "</td></tr></table>";
    // The closing "</tr>" ends the last row that AddPlotTranslated opened.
    Result += "<table>" + table + "</tr></table>";
}

}  // namespace builders
