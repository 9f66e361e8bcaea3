// The cost of filling a 200-line dialog template for one contact (field values, a few translated captions, the
// whole-text steps and the line pass) against what it cannot do without: reading the template file and fetching
// the contact's row, on the same data module and attachment. Prints the ratio fill / bare at the end.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/DataWeb.h"
#include "core/TemplateEngine.h"
#include "platform/CodePage.h"
#include "bench/support/RatioReporter.h"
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
    const char* captions[] = {"First name", "Last name", "Company", "E-mail", "Phone", "City", "Country",
                              "Contact status"};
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

void BM_FillTemplate(benchmark::State& state)
{
    core::TParseArgs args;
    args.Operation = "Edit";
    args.Unique_id = g_contact;
    args.MainTableName = "customer";
    args.Language = "GERMAN";
    args.userID = g_admin;
    std::vector<std::string> lines;
    for (auto _ : state) {
        g_dm->TableCustomer.Locate("UNIQUE_ID", g_contact);
        core::ParseFile(*g_dm, g_template, lines, args);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_FillTemplate)->Unit(benchmark::kMicrosecond);

void BM_ReadFileAndRecord(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text = platform::ReadTextFile(g_template);
        g_dm->QueryOpen(g_dm->Query1, "SELECT * FROM ADDRBOOK WHERE UNIQUE_ID = ?", {g_contact});
        std::string name = g_dm->Query1.FieldByName("NAME").AsString();
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(BM_ReadFileAndRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaly-template-bench";
    std::filesystem::remove_all(dir);
    tools::DataRootOptions options;
    options.root = dir.string();
    options.sites = {"Bench"};
    options.adminPassword = "Bench-Pass1";
    options.demo = true;
    g_root = tools::MakeDataRoot(options);
    ::setenv("TESSALY_REGISTRY", g_root.registryFile.c_str(), 1);
    g_template = g_root.root + "Dialog200.htm";
    std::ofstream(g_template, std::ios::binary) << DialogText();
    {
        core::TDM dm;
        dm.Connect(core::SiteDatabaseFile(g_root.root + "Addrbooks/Bench/"), g_root.masterFile);
        dm.OpenTables();
        g_dm = &dm;
        dm.QueryOpen(dm.Query1, "SELECT UNIQUE_ID FROM ADDRBOOK WHERE SURNAME = 'Smith'");
        g_contact = dm.Query1.Field(0).AsString();
        dm.QueryOpen(dm.Query1, "SELECT USERID FROM USERS WHERE USERTYPE = 'Administrator'");
        g_admin = dm.Query1.Field(0).AsString();
        dm.Query1.Close();

        benchmark::Initialize(&argc, argv);
        benchutil::TRatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        reporter.PrintRatio("template fill / file and record", "BM_FillTemplate", "BM_ReadFileAndRecord", 2.0);
        g_dm = nullptr;
    }
    db::DropPooledAttachments();
    std::filesystem::remove_all(dir);
    return 0;
}
