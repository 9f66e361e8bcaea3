#pragma once
// Reports: the runner that turns one GROUP BY statement into a data table and the data series of a chart, the
// member GetReport (the lead-source series), and the reports menu with its tree script.
//
//   builders::TfrmReports form;
//   form.Query = &dm.Query1;
//   form.DoQuery(dm, "", sql, userID, "12", labels, xLabels, table, max, "$", language, series);
#include <string>
#include <vector>

namespace core {
class TDM;
class TTranslations;
}  // namespace core

namespace db {
class TQuery;
}  // namespace db

namespace builders {

class TfrmReports {
public:
    // The query the runner opens (the data module's work query).
    db::TQuery* Query = nullptr;
    // The translations of the page the runner writes for, when it keeps them (a chart page): DoQuery adds its
    // captions to them and the page's charts take their labels from them. Without them DoQuery reads its own.
    core::TTranslations* Captions = nullptr;

    // Runs Query (upper-cased) once and writes the data table (MyTable), the series (Result) and, by Fields ("2",
    // "3", "12", "13", "23", "DateSeries", other), the axis labels (MyXLabels), series labels (MyLabels, date series
    // only) and the axis maximum (MyMax). The first column is the category; columns named NULL... fill the column
    // count and stay out of the table. Columns 2 to 4 are money in the module's locale when numeric. Labels go into
    // the script as script strings and into the table as HTML text. A statement that fails, or has fewer than three
    // columns, raises an error; so does a total beyond the money range. DataFolder, userid and MyCurrency are not
    // read.
    void DoQuery(core::TDM& DM, const std::string& DataFolder, const std::string& QueryText, const std::string& userid,
                 const std::string& Fields, std::string& MyLabels, std::string& MyXLabels, std::string& MyTable,
                 long long& MyMax, const std::string& MyCurrency, const std::string& Language, std::string& Result);

    // The caption of a column name ("USERNAME" gives "User name", ...; any other name is its own caption).
    static std::string GetHeader(const std::string& FieldName);

    // The column names of the last run.
    const std::vector<std::string>& FieldNames() const { return m_fieldNames; }

private:
    std::vector<std::string> m_fieldNames;
};

// The statement of GetReport.
inline constexpr const char* kLeadSourceQuery =
    "SELECT leadsource,sum(actual) actual,sum(forecast) forecast FROM oppor GROUP BY leadsource ";

// The series of the lead-source report (GetReport).
std::string GetReportFinal(core::TDM& DM, const std::string& UserID, const std::string& Language);

// The folder of the reports tree script: the setting ReportsTreeFolder, else <data root>PageReports/XTree; made when
// missing.
std::string ReportsTreeFolder();
// Writes tree.js into folder: a whole new file renamed over the old one.
void WriteJSFile(const std::string& folder);
// tree.js written, then the menu page.
std::string GetReportsFoldersFinal(core::TDM& DM);

}  // namespace builders
