#pragma once
// The chart pages of the web front end that the dashboard's chart layouts name ("../PageReports/Funnel.asp",
// ...): comhost draws each as an inline SVG picture of fixed sample data, as the front end's chart pages drew
// theirs (they show no records, so they ask for no right). No script, no file of the data root.
#include <string>
#include <string_view>

namespace host {

// The picture of the chart page of that name ("Pie.asp", compared without regard to case), "" for a name that is
// no chart page.
std::string SampleChart(std::string_view page);

}  // namespace host
