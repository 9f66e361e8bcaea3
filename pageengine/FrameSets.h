#pragma once
// The dashboard framesets of FrameSetGet: the module list pages of the web front end (events, tasks,
// opportunities, campaigns, contacts, mail, notes, issues, calls) in one of the named layouts, each module frame
// given only when the user holds its view right, with the frame borders the browser needs.
//
// Layouts: "MyWorkDay" (events, tasks, calls, notes), "MyWorkDay2" (opportunities, issues, campaigns),
// "MyWorkDay3" (charts), "MyWorkDay4" (a chart test page), "MyWorkDay5" (four fixed module pages), "Basic" (three
// columns of three frames) and any other name (two columns of notes, opportunities, issues and calls). The charts
// of "MyWorkDay3" and "MyWorkDay4" are the front end's chart pages ("../PageReports/Pie.asp?Theme=BUSINESS", ...),
// which comhost stands in for.
#include <string>

namespace core {
class TDM;
}

namespace pageengine {

// The page of layout FrameSet for the user UserID (read by a bound key; a user id that names no user gets no module
// frame), its borders chosen by the browser's identification text.
std::string FrameSetGetFinal(core::TDM& DM, const std::string& FrameSet, const std::string& UserID,
                             const std::string& Browser);
// The fixed page head, each line ended by a carriage return alone.
std::string GetPre();
// The view right of the USERS row TableUsers stands on: the column Right (upper-cased) empty or 1. False when
// TableUsers stands on no row.
bool GetUserSecurity(core::TDM& DM, const std::string& Right);
// The chart test page of "MyWorkDay4" (a pie chart, then a table of 4 rows of 3 chart cells), and one chart cell
// of it: Kind "2" the pie chart page, any other the bar chart page, each in an inline frame.
std::string GraphStart();
std::string GetGraph(const std::string& Kind);

}  // namespace pageengine
