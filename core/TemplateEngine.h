#pragma once
// The template engine: every HTML page and dialog served from a file passes through ParseFile, which reads the
// template into a list of lines and fills its placeholders from the request's data module.
//
// Placeholders are written in braces on one line: a field of a table ("{events_fstart_val}"), an English text to
// translate ("{Save_lan}"), an include file ("{includefile_PageHome\x.inc}"), and the fixed words of the pages
// ("{operation}", "{unique_id}", "{tab_selected1}", ...). A fill runs in four stages: the request values, the
// whole-text replacements in their fixed order, the line pass (one line at a time, placeholder by placeholder) and
// the final pass (the "{0}"/"{1}" characters, the message viewer text, the include file).
//
// Placeholders are filled once. Every value taken from data (a field, a request value, a translation) is escaped
// for HTML text and attributes by EscapeTemplateValue, which also writes braces as character references, so the
// line pass finds nothing to fill in it and the final pass leaves it alone. Markup the system builds (selects,
// check boxes) is inserted as it is; the placeholders it names (a select's name in braces) are filled by the line
// pass.
//
//   core::TParseArgs args;
//   args.Operation = "Edit"; args.Unique_id = contactKey; args.MainTableName = "customer";
//   args.Language = "ENGLISH"; args.userID = userId;
//   std::vector<std::string> lines;
//   core::ParseFile(dm, dataRoot + "PageAddressbook/EditContact.htm", lines, args);
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ComError.h"
#include "platform/DateTime.h"

namespace core {

class TDM;

// A template or include file that cannot be found or read, or that lies outside the data root.
class ETemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The context of one fill, as the callers give it (all texts).
struct TParseArgs {
    std::string Header;         // not empty: a line "<html>" is passed over
    std::string Operation;      // "New", "Edit", "Compose", "Forward", "Reply", ...
    std::string Unique_id;      // the contact key (ADDRBOOK.UNIQUE_ID) the page is about
    std::string MainTableName;  // the request word of the record's table
    std::string SelectedTab;    // the tab word for "{DefaultFields}" and "{CustomFields}"
    std::string Skin;
    std::string Language;  // a language column of LANGUAGE
    std::string userID;
    std::string year, month, day, hrs, minutes;  // accepted, not read
    std::string readonly;                        // "readonly" for a read-only page
    std::string MyVars;                          // the posted values (core/PostedValues.h)
    std::string LocalID;                         // the record's key within its table
    std::string TheType;
    std::string Issue_ID;  // the issue key of the issue links, or "Empty"
};

// The working values of one fill, shared with the page-specific steps (core/TemplatePages.h).
struct TFillState {
    TParseArgs Args;  // Unique_id may change during the fill
    std::string Filename;
    std::vector<std::string> ListField, ListValue;
    std::string ounique_id, uniqitemid, uniqprodid, prodid, transfilter, seltrans;
    platform::TDateTime zStart = 0, zEnd = 0;
    std::string incFilename;
    int IncFileNum = -1;
    // Translations of the page's "{..._lan}" placeholders, read at once before the line pass (by English text).
    std::map<std::string, std::string> Translations;
};

// Loads Filename (a path under the data root, "\" or "/" separated, found without regard to letter case) into
// MyList, replacing what it held, and fills it. Filename and the include file must be templates (TemplateFile, for
// the data module's site; ENotATemplate otherwise; an include that is none stays as written). Throws
// ETemplateError for a template that cannot be read;
// database errors and the field-not-found error of a placeholder naming an unknown column end the fill.
void ParseFile(TDM& DM, const std::string& Filename, std::vector<std::string>& MyList, const TParseArgs& Args);

// The grammar, shared with the providers.

// A value taken from data, ready to be inserted into a template: escaped for HTML text and attribute values, with
// "{", "}", "Ü" and "Ý" as character references (so it is never filled again nor turned into "{0}"/"{1}").
std::string EscapeTemplateValue(std::string_view value);
// Markup that holds data and no placeholder of its own (built by a routine outside the engine), made inert in the
// same way: braces, "Ü" and "Ý" as character references.
std::string InertMarkup(std::string_view markup);
// A text for a JavaScript string literal of a template (without its quotes), made inert as script escapes:
// JsString's escaping, and "{", "}", "Ü", "Ý" and the viewer word written as \u escapes, which the browser reads
// back as the same characters.
std::string InertJsString(std::string_view text);

// A token as the line pass dispatches it: a token holding "_" is trimmed and lower-cased, and one of exactly three
// parts whose third is "name" loses it ("customer_city_name" -> "customer_city"). Other tokens stay as written.
std::string NormaliseToken(const std::string& token);

// Fills the placeholders of one line by the line-pass rules; text values produced by data are never filled again.
// Used by ParseFile; exposed for the callers that fill a single line of their own.
std::string FillLine(TDM& DM, TFillState& State, std::string line);

// The full path of a file named relative to the data root (or by a full path inside it): "\" read as "/", each
// component matched without regard to letter case. Throws ETemplateError for a name outside the data root.
std::string DataRootFile(const std::string& name);

// A name that is not a template: a file outside the folders of templates, or not a text file of the kinds templates
// are (a database, the settings, another site's files). The caller's fault (E_INVALIDARG), named in the text.
class ENotATemplate : public platform::EComError {
public:
    ENotATemplate(const std::string& name, const std::string& why);
};

// The full path of a template or include file a caller or template names, as DataRootFile finds it, when it is one:
// in a page folder of the data root (every folder whose name begins with "Page"), in Mobi or Skins, or in the
// Templates or Email/Templates folder of the site whose folder is siteFolder (ending with "/"; empty: none); and
// named .htm, .html, .inc, .txt, .js, .css or .xml, and none of the private files (platform/PrivateFiles.h).
// Throws ENotATemplate otherwise (a name outside the data root too), ETemplateError when no data root is set.
std::string TemplateFile(const std::string& siteFolder, const std::string& name);

// The text of a template or include file: a UTF-8 or UTF-16 byte-order mark decides its encoding, else the ANSI code
// page setting. Throws ETemplateError when it cannot be read.
std::string ReadTemplateText(const std::string& path);

}  // namespace core
