// The cost of filling a 200-line dialog template for one contact (field values, a few translated captions, the
// whole-text steps and the line pass; the contact's row fetched by its key, as the member does) against what it
// cannot do without: reading the template file and fetching the contact's row with the keyed statement through the
// engine's own API on a held attachment. The site holds 100,000 contacts besides the demo's. Timed as interleaved
// pairs; prints the median ratio fill / bare. The first argument sets the seconds the pairs run (default 3).
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/DataWeb.h"
#include "core/TemplateEngine.h"
#include "platform/CodePage.h"
#include "bench/support/KeptRoot.h"
#include "bench/support/Paired.h"
#include "bench/support/RawFirebird.h"
#include "platform/db/Database.h"
#include "tools/DataRoot.h"

namespace {

tools::DataRootResult g_root;
core::TDM* g_dm = nullptr;
std::string g_template;
std::string g_contact;
std::string g_admin;

// 200 lines: every fourth a field row with a caption, the others plain markup or fields.
std::string DialogText()
{
    const char* fields[] = {"name", "surname", "company", "email", "phone", "city", "country", "idstatus"};
    const char* captions[] = {"First name", "Last name", "Company", "E-mail",
                              "Phone",      "City",      "Country", "Contact status"};
    std::string text = "\xEF\xBB\xBF<html>\r\n<body>\r\n<form>\r\n";
    for (int i = 0; i < 196; ++i) {
        const int f = i % 8;
        if (i % 4 == 0)
            text += "  <tr><td>{" + std::string(captions[f]) + "_lan}</td><td><input name=\"customer_" + fields[f] +
                    "\" value=\"{customer_" + fields[f] + "_val}\"></td></tr>\r\n";
        else if (i % 4 == 1)
            text += "  <tr><td class=\"x\">&nbsp;</td><td>{customer_" + std::string(fields[f]) + "_val}</td></tr>\r\n";
        else
            text += "  <div class=\"row\" style=\"margin:0\"><span>text " + std::to_string(i) + "</span></div>\r\n";
    }
    return text + "</body>\r\n</html>\r\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaly-template-bench";
    std::filesystem::remove_all(dir);
    tools::DataRootOptions options;
    options.root = dir.string();
    options.sites = {"Bench"};
    options.adminPassword = "Bench-Pass1";
    options.demo = true;
    g_root = tools::MakeDataRoot(options);
    ::setenv("TESSALY_REGISTRY", g_root.registryFile.c_str(), 1);
    g_template = g_root.root + "PageHome/Dialog200.htm";
    std::ofstream(g_template, std::ios::binary) << DialogText();
    const std::string site = core::SiteDatabaseFile(g_root.root + "Addrbooks/Bench/");
    {
        // 100,000 contacts besides the demo's, so that the record is found by its key among many.
        db::TDatabase database;
        database.SetFileName(site);
        database.Open();
        benchutil::ExecStatement(database, "execute block as declare i integer = 0; begin while (i < 100000) do "
                                           "begin insert into ADDRBOOK (UNIQUE_ID, NAME, SURNAME, COMPANY) values "
                                           "('B' || lpad(:i, 17, '0'), 'Name ' || :i, 'Surname ' || :i, 'Company ' "
                                           "|| :i); i = i + 1; end end");
    }
    {
        core::TDM dm;
        dm.Connect(site, g_root.masterFile);
        dm.OpenTables();
        g_dm = &dm;
        dm.QueryOpen(dm.Query1, "SELECT UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Smith'");
        g_contact = dm.Query1.Field(0).AsString();
        dm.QueryOpen(dm.Query1, "SELECT USERID FROM USERS WHERE USERTYPE = 'Administrator'");
        g_admin = dm.Query1.Field(0).AsString();
        dm.Query1.Close();

        core::TParseArgs args;
        args.Operation = "Edit";
        args.Unique_id = g_contact;
        args.MainTableName = "customer";
        args.Language = "GERMAN";
        args.userID = g_admin;
        std::vector<std::string> lines;
        benchutil::TRawFirebird raw(site);
        benchutil::RunPairs(
            "template fill / file and keyed record (raw API)",
            [&] {
                g_dm->TableCustomer.Locate("UNIQUE_ID", g_contact);
                core::ParseFile(*g_dm, g_template, lines, args);
                if (lines.empty()) std::abort();
            },
            [&] {
                if (platform::ReadTextFile(g_template).empty()) std::abort();
                raw.Begin();
                if (raw.Run("SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?", {g_contact}) != 1) std::abort();
                raw.Commit();
            },
            2.0, seconds);
        g_dm = nullptr;
    }
    db::DropPooledAttachments();
    std::filesystem::remove_all(dir);
    return 0;
}
