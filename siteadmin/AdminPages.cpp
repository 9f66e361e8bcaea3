/*
 * Builds fixed HTML fragments for the site administration pages as strings. One function gives a
 * head and opening body that take caller pieces; another gives a head with two script functions
 * and a set of style classes; the rest give table and page closing tags. Every argument of
 * GetStyle goes into the markup verbatim, with no escaping, so callers pass ready HTML or
 * attribute text. GetEndPage closes the font element that GetStyle's body opens, along with the
 * body and html elements.
 */
#include "siteadmin/AdminPages.h"

namespace siteadmin {

std::string GetStyle(const std::string& BaseTarget, const std::string& Margins, bool bDisableLinks,
                     const std::string& Onload, const std::string& JavaHead, const std::string& bgColor)
{
    // BaseTarget is placed right after the meta tag inside the head, for example a base element.
    std::string html = R"(<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8">)" +
                       BaseTarget +
                       "<STYLE type=\"text/css\" title=\"Bright Colours\"> \r\n"
                       "TD { font-size : 11px; font-family : Verdana, Arial;border-color:#C4E8FF;} \r\n"
                       "P { font-size : 11px; font-family : Verdana, Arial} \r\n"
                       "BODY { border-width:0; font-size : 11px; font-family : Verdana, Arial} \r\n";
    // With bDisableLinks true, link colours are left to the browser; with false, links are black,
    // active links are red, and none are underlined.
    if (!bDisableLinks) {
        html += "A:link { color : black; text-decoration: none } \r\n"
                "A:visited { color : black; text-decoration: none } \r\n"
                "A:active { color : red; text-decoration: none } \r\n";
    }
    // Margins sets only topmargin, and the left margin is fixed at 5 with the rest at 0. Onload
    // goes in as raw attribute text between bgcolor and rightmargin, so it must carry its own name
    // and quotes, for example onload="init()". JavaHead goes just before </head>, and the result
    // ends inside an open font element.
    html += "</STYLE>" + JavaHead + "</head> \r\n<body topmargin=\"" + Margins + "\" leftmargin=\"5\" bgcolor=\"" +
            bgColor + "\" " + Onload +
            "  rightmargin=\"0\" bottommargin=\"0\" marginwidth=\"0\" marginheight=\"0\"> \r\n"
            "<font face=\"Arial\" >\r\n";
    return html;
}

std::string GetStyle3()
{
    // Formsubmit submits the form named MyForm. jumpLeftPage reads the selected option's value
    // and, when it is not empty, goes to LeftBottom.asp with that value appended as ServerGrp. The
    // string ends after </head> with no body opened.
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
           "<script language=\"JavaScript\">\r\n"
           "function Formsubmit() { \r\n"
           "document.MyForm.submit(); \r\n"
           "} \r\n"
           "</script> \r\n"
           "<script language=\"JAVASCRIPT\">\r\n"
           "function jumpLeftPage(newLoc) {\r\n"
           "newPage = newLoc.options[newLoc.selectedIndex].value;\r\n"
           "if (newPage != \"\") {\r\n"
           "window.location.href = \"./LeftBottom.asp?ServerGrp=\" + newPage;\r\n"
           "}\r\n"
           "}\r\n"
           "</script>\r\n"
           "<style>\r\n"
           ".Site {\r\n"
           "color: #8B8CB6; font-family: Arial, Verdana; font-size: 11px; background-color: #DEDEEB;\r\n"
           "border-style: single; border-width: 1px;\r\n"
           "}\r\n"
           ".MenuSub {\r\n"
           "font-family: Arial; font-size: 10px;\r\n"
           "}\r\n"
           ".OutSideTable {\r\n"
           "color: #FFFFFF; font-family: Arial, Verdana; font-size: 11px; background-color: #F7F7F7;\r\n"
           "border: 1px solid #59A5C1;\r\n"
           "}\r\n"
           ".InsideTable {\r\n"
           "font-family: Arial, Verdana; font-size: 10px; color: #FFFFFF; background-color: #D5E1F2;\r\n"
           "border: 1px solid #DDDDEE;\r\n"
           "}\r\n"
           ".Site2 {\r\n"
           "color: #8B8CB6; font-family: Arial, Verdana; font-size: 11px; background-color: #DEDEEB;\r\n"
           "border-left-style: single; border-left-width: 1px; border-top-style: single; border-top-width: 1px;\r\n"
           "border-bottom-style: single; border-bottom-width: 1px;\r\n"
           "}\r\n"
           ".Site3 {\r\n"
           "color: #333333; font-family: Arial, Verdana; font-size: 10px; background-color: #DEDEEB;\r\n"
           "border-style: single; border-width: 1px;\r\n"
           "}\r\n"
           "a:link {\r\n"
           "font-family: Verdana, Arial; font-size: 11px; color: #000080; text-decoration: none;\r\n"
           "}\r\n"
           "a:visited {\r\n"
           "color: #000080; text-decoration: none;\r\n"
           "}\r\n"
           "a:active {\r\n"
           "color: #FF0000; text-decoration: none;\r\n"
           "}\r\n"
           "td {\r\n"
           "border-bottom: 1px solid #C0C0C0; font-family: Verdana, Arial; font-size: 11px; color: #000080;\r\n"
           "background-color: #F7F7F7;\r\n"
           "}\r\n"
           ".Watch {\r\n"
           "font-family: Arial; font-size: 11px; color: #333333;\r\n"
           "}\r\n"
           ".Profile {\r\n"
           "color: #808080; font-family: Arial; font-size: 11px;\r\n"
           "}\r\n"
           ".HeaderText {\r\n"
           "color: #5E5F97; font-family: Arial, Verdana; font-size: 12px; background-color: #DEDEEB;\r\n"
           "border-style: single; border-width: 1px;\r\n"
           "padding-left: 2px; padding-right: 2px; padding-top: 3px; padding-bottom: 3px;\r\n"
           "}\r\n"
           ".SubmitText { font-size: 11px; color: #333333; font-family: Arial, Verdana; "
           "background-color: #ffffff; text-align: left }"
           ".Warning { font-family: Arial; font-size: 11px; color: #FF0000 }\r\n"
           "</style>\r\n"
           "</head>\r\n";
}

// Only the opening tag is returned; the caller adds the rows and closes with GetEndTable.
std::string GetStartTable() { return "<table border=\"0\" >"; }

std::string GetEndTable() { return "</table>"; }

// Closes the font element left open by GetStyle's body, then the body and the document.
std::string GetEndPage() { return "</font></p></body></html>"; }

}  // namespace siteadmin
