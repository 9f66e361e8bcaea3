// The upgrade of a site with 100,000 contacts (TfrmUpgrade::Upgraded: set aside, check, template copy, the rows
// of every table, swap) against the bare copy of the same rows on the engine's own interface: one prepared INSERT
// per table with the select's row as its bound values, blobs copied, one transaction, on attachments held across
// the runs (a fresh copy of the template database for each run, made outside the timing).
// Prints the ratio upgrade / bare copy at the end; goal <= 1.5.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "core/SiteUpgrade.h"
#include "platform/Strings.h"
#include "platform/db/Database.h"
#include "platform/db/Engine.h"
#include "tools/DataRoot.h"

namespace fs = std::filesystem;
using namespace Firebird;
using db::detail::TStatus;

namespace {

constexpr int kContacts = 100000;

tools::DataRootResult g_root;
std::string g_site;  // the site folder, without "/"

struct TTableCopy {
    std::string table;
    std::string columns;  // the columns both databases have, quoted, comma-separated
    std::string marks;
};
std::vector<TTableCopy> g_tables;

void FillSite()
{
    db::TDatabase site;
    site.SetFileName(g_site + "/Data.fdb");
    db::TTransaction transaction(site);
    db::TQuery fill(site, transaction);
    fill.SetParamCheck(false);
    fill.SetSQL(
        "execute block as declare i integer = 0; begin while (i < " + std::to_string(kContacts) +
        ") do begin insert into ADDRBOOK (UNIQUE_ID, MYID, COMPANY, NAME, SURNAME, CITY, CTIME, ETIME, MEMO1) "
        "values (lpad(:i, 18, '0'), :i, 'Company ' || :i, 'Name ' || :i, 'Surname ' || :i, 'City', "
        "current_timestamp, current_timestamp, iif(mod(:i, 10) = 0, 'A note on contact ' || :i, null)); "
        "i = i + 1; end end");
    fill.ExecSQL();
    transaction.Commit();
    site.Close();
    db::DropPooledAttachments();
}

// The tables and columns the copy moves, as the upgrade finds them (old and new have the same schema here).
void ListTables()
{
    db::TDatabase site;
    site.SetFileName(g_site + "/Data.fdb");
    for (const std::string& table : site.TableNames()) {
        TTableCopy copy{table, "", ""};
        for (const db::TColumnInfo& column : site.Columns(table)) {
            copy.columns += (copy.columns.empty() ? "\"" : ", \"") + column.name + "\"";
            copy.marks += copy.marks.empty() ? "?" : ", ?";
        }
        g_tables.push_back(copy);
    }
    site.Close();
    db::DropPooledAttachments();
}

void BM_Upgrade(benchmark::State& state)
{
    for (auto _ : state) {
        core::TfrmUpgrade upgrade(g_root.root);
        std::string result;
        upgrade.Upgraded(g_site, result);
        if (result != "Ok") state.SkipWithError(result.c_str());
    }
}
BENCHMARK(BM_Upgrade)->Unit(benchmark::kMillisecond)->Iterations(3);

struct TRelease {
    template <class T>
    void operator()(T* p) const { if (p) p->release(); }
};

IAttachment* Attach(const std::string& file)
{
    const db::detail::TConnectParams params = db::detail::ReadConnectParams(file);
    const std::vector<unsigned char> dpb = db::detail::BuildDpb(params);
    TStatus status;
    return db::detail::Provider()->attachDatabase(&status, params.Target().c_str(),
                                                  static_cast<unsigned>(dpb.size()), dpb.data());
}

void CopyBlob(IAttachment* from, ITransaction* fromTr, IAttachment* to, ITransaction* toTr, ISC_QUAD* id)
{
    TStatus status;
    IBlob* source = from->openBlob(&status, fromTr, id, 0, nullptr);
    ISC_QUAD newId{};
    IBlob* target = to->createBlob(&status, toTr, &newId, 0, nullptr);
    char buffer[32768];
    unsigned length = 0;
    for (;;) {
        const int result = source->getSegment(&status, sizeof buffer, buffer, &length);
        if (result == IStatus::RESULT_NO_DATA) break;
        target->putSegment(&status, length, buffer);
    }
    source->close(&status);
    target->close(&status);
    *id = newId;
}

void CopyTable(IAttachment* from, ITransaction* fromTr, IAttachment* to, ITransaction* toTr, const TTableCopy& copy)
{
    TStatus status;
    const std::string select = "SELECT " + copy.columns + " FROM \"" + copy.table + "\"";
    const std::string insert = "INSERT INTO \"" + copy.table + "\" (" + copy.columns + ") VALUES (" + copy.marks + ")";
    std::unique_ptr<IStatement, TRelease> query(
        from->prepare(&status, fromTr, 0, select.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA));
    std::unique_ptr<IMessageMetadata, TRelease> row(query->getOutputMetadata(&status));
    std::vector<unsigned> blobs;  // offsets of blob columns with their null flags
    std::vector<unsigned> blobNulls;
    for (unsigned i = 0; i < row->getCount(&status); ++i)
        if ((row->getType(&status, i) & ~1u) == SQL_BLOB) {
            blobs.push_back(row->getOffset(&status, i));
            blobNulls.push_back(row->getNullOffset(&status, i));
        }
    std::vector<unsigned char> buffer(row->getMessageLength(&status));
    std::unique_ptr<IResultSet, TRelease> cursor(query->openCursor(&status, fromTr, nullptr, nullptr, row.get(), 0));
    std::unique_ptr<IStatement, TRelease> write;
    while (cursor->fetchNext(&status, buffer.data()) == IStatus::RESULT_OK) {
        if (!write) {
            to->execute(&status, toTr, 0, ("DELETE FROM \"" + copy.table + "\"").c_str(), 3, nullptr, nullptr,
                        nullptr, nullptr);
            write.reset(to->prepare(&status, toTr, 0, insert.c_str(), 3, 0));
        }
        for (std::size_t b = 0; b < blobs.size(); ++b) {
            short isNull = 0;
            std::memcpy(&isNull, buffer.data() + blobNulls[b], sizeof isNull);
            if (!isNull)
                CopyBlob(from, fromTr, to, toTr, reinterpret_cast<ISC_QUAD*>(buffer.data() + blobs[b]));
        }
        write->execute(&status, toTr, row.get(), buffer.data(), nullptr, nullptr);
    }
    cursor->close(&status);
    cursor.release();
}

void BM_BareCopy(benchmark::State& state)
{
    const std::string target = g_root.root + "bare.fdb";
    std::unique_ptr<IAttachment, TRelease> old(Attach(g_site + "/Data.fdb"));
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(g_root.templateFile, target, fs::copy_options::overwrite_existing);
        std::unique_ptr<IAttachment, TRelease> fresh(Attach(target));
        state.ResumeTiming();

        TStatus status;
        ITransaction* fromTr = old->startTransaction(&status, 0, nullptr);
        ITransaction* toTr = fresh->startTransaction(&status, 0, nullptr);
        for (const TTableCopy& copy : g_tables) CopyTable(old.get(), fromTr, fresh.get(), toTr, copy);
        toTr->commit(&status);
        fromTr->commit(&status);

        state.PauseTiming();
        fresh->detach(&status);
        fresh.release();
        state.ResumeTiming();
    }
    TStatus status;
    old->detach(&status);
    old.release();
}
BENCHMARK(BM_BareCopy)->Unit(benchmark::kMillisecond)->Iterations(3);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string folder = (fs::temp_directory_path() / "tessaly-siteupgrade-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    tools::DataRootOptions options;
    options.root = folder;
    options.sites = {"Bench"};
    g_root = tools::MakeDataRoot(options);
    ::setenv("TESSALY_REGISTRY", g_root.registryFile.c_str(), 1);
    g_site = g_root.sites.at(0).folder;
    FillSite();
    ListTables();

    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double upgrade = reporter.m_times["BM_Upgrade"];
    const double bare = reporter.m_times["BM_BareCopy"];
    if (upgrade > 0 && bare > 0)
        std::cout << "upgrade / bare copy (" << kContacts << " contacts): " << upgrade / bare << " (goal <= 1.5: "
                  << (upgrade / bare <= 1.5 ? "met" : "MISSED") << ")\n";
    db::DropPooledAttachments();
    fs::remove_all(folder);
    return 0;
}
