#pragma once
// Charts: a report chosen by name drawn as one to three charts, each beside its data table. The page continues the
// front end's chart page: it writes the chart scripts into the open document-ready handler, closes it, and adds
// the title bar and the tables.
#include <string>

#include "builders/Reports.h"

namespace core {
class TDM;
}  // namespace core

namespace builders {

// The page of the report PlotNum (blanks removed; a name not in the report table gives a page without charts).
void GetPlotsFinal(core::TDM& DM, const std::string& UserID, const std::string& PlotNum, const std::string& Language,
                   std::string& Result);

// Adds one plot: its chart script to Res and its chart area and data table to sTable; advances Current, CurRow and
// CurCol.
void AddPlot(core::TDM& DM, const std::string& UserID, int& Current, int& CurRow, int& CurCol, int TotalCols,
             const std::string& PlotType, std::string& Res, const std::string& SeriesColors, std::string& sTable,
             const std::string& Title, const std::string& Query, const std::string& MyCurrency,
             const std::string& Language, std::string& Result);

// The 450 x 450 area of chart PlotNum.
std::string GetPlotDiv(int PlotNum);

// The chart scripts by kind. Each runs the report runner where it uses data (TableContents receives its table) and
// returns the script of chart PlotNum.
using TPlotWriter = std::string (*)(core::TDM& DM, int PlotNum, const std::string& SeriesColors,
                                    const std::string& Title, const std::string& DataPath, const std::string& Query,
                                    TfrmReports& frmReports, const std::string& UserID, std::string& TableContents,
                                    const std::string& MyCurrency, const std::string& Language);
std::string GetPiePlot(core::TDM&, int, const std::string&, const std::string&, const std::string&, const std::string&,
                       TfrmReports&, const std::string&, std::string&, const std::string&, const std::string&);
std::string GetSkewPlot(core::TDM&, int, const std::string&, const std::string&, const std::string&, const std::string&,
                        TfrmReports&, const std::string&, std::string&, const std::string&, const std::string&);
std::string GetHorBarPlot(core::TDM&, int, const std::string&, const std::string&, const std::string&,
                          const std::string&, TfrmReports&, const std::string&, std::string&, const std::string&,
                          const std::string&);
std::string GetFunnelPlot(core::TDM&, int, const std::string&, const std::string&, const std::string&,
                          const std::string&, TfrmReports&, const std::string&, std::string&, const std::string&,
                          const std::string&);
std::string GetVertBarPlot(core::TDM&, int, const std::string&, const std::string&, const std::string&,
                           const std::string&, TfrmReports&, const std::string&, std::string&, const std::string&,
                           const std::string&);
std::string GetBarPlot(core::TDM&, int, const std::string&, const std::string&, const std::string&, const std::string&,
                       TfrmReports&, const std::string&, std::string&, const std::string&, const std::string&);
std::string GetLinePlot(core::TDM&, int, const std::string&, const std::string&, const std::string&, const std::string&,
                        TfrmReports&, const std::string&, std::string&, const std::string&, const std::string&);
std::string GetGaugePlot(core::TDM&, int, const std::string&, const std::string&, const std::string&,
                         const std::string&, TfrmReports&, const std::string&, std::string&, const std::string&,
                         const std::string&);

// The names of the report table, in its order.
std::vector<std::string> ReportNames();

}  // namespace builders
