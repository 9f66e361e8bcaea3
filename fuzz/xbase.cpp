// The xBase reader of the old address books (TTable::Read and the engine's commands over it). The input is a table:
// the bytes before the first "#MEMO#\r\n" are the .dbf, the bytes after it its memo file (written both as .dbt and
// .fpt, so either kind of table finds it), in a temporary folder of this process. What must hold: a broken table
// fails with EXBaseError and nothing else; every record and field of a table that opens reads without a fault;
// the table written again (EmptyLike, every record copied, Write) reads back to the same fields, records, deleted
// flags and values, memos included; and the engine's append from the table fails, if at all, with EXBaseError.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/xbase/XBase.h"

namespace {

// A broken invariant: the line of its check, then a fault the engine reports.
[[noreturn]] void Broken(int line)
{
    std::fprintf(stderr, "invariant broken: fuzz/%s.cpp line %d\n", "xbase", line);
    std::abort();
}

namespace fs = std::filesystem;

const std::string& Folder()
{
    static const std::string folder = [] {
        // The engine flushes every table it writes: a folder in memory (/dev/shm) when TMPDIR names none keeps
        // the target ten times faster than one on disk.
        const char* tmp = std::getenv("TMPDIR");
        std::error_code error;
        const std::string base = tmp && *tmp ? tmp : fs::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/fuzz-xbase-XXXXXX";
        if (!::mkdtemp(pattern.data())) Broken(__LINE__);
        static const std::string removeAtExit = pattern;
        std::atexit([] {
            std::error_code error;
            fs::remove_all(removeAtExit, error);
        });
        return pattern;
    }();
    return folder;
}

void WriteBytes(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Broken(__LINE__);
}

bool SameValue(const xbase::TValue& a, const xbase::TValue& b)
{
    const bool sameNumber = a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
    return a.kind == b.kind && a.text == b.text && sameNumber && a.julian == b.julian && a.millis == b.millis &&
           a.logical == b.logical;
}

void ReadAll(const xbase::TTable& table)
{
    for (std::size_t r = 0; r < table.RecordCount(); ++r) {
        (void)table.Deleted(r);
        for (std::size_t f = 0; f < table.Fields().size(); ++f) (void)table.Get(r, f);
    }
}

void CheckSame(const xbase::TTable& a, const xbase::TTable& b)
{
    if (a.RecordCount() != b.RecordCount() || a.Fields().size() != b.Fields().size()) Broken(__LINE__);
    for (std::size_t f = 0; f < a.Fields().size(); ++f) {
        const xbase::TFieldDef &x = a.Fields()[f], &y = b.Fields()[f];
        if (x.name != y.name || x.type != y.type || x.length != y.length || x.decimals != y.decimals ||
            x.offset != y.offset)
            Broken(__LINE__);
    }
    for (std::size_t r = 0; r < a.RecordCount(); ++r) {
        if (a.Deleted(r) != b.Deleted(r)) Broken(__LINE__);
        for (std::size_t f = 0; f < a.Fields().size(); ++f)
            if (const xbase::TValue x = a.Get(r, f), y = b.Get(r, f); !SameValue(x, y)) {
                std::fprintf(
                    stderr, "record %zu field %s (%c, %d bytes): kind %d '%s' %Lg, read back kind %d '%s' %Lg\n", r,
                    a.Fields()[f].name.c_str(), a.Fields()[f].type, a.Fields()[f].length, static_cast<int>(x.kind),
                    x.text.c_str(), x.number, static_cast<int>(y.kind), y.text.c_str(), y.number);
                Broken(__LINE__);
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& folder = Folder();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t marker = input.find("#MEMO#\r\n");
    WriteBytes(folder + "/t.dbf", input.substr(0, marker));
    std::error_code error;
    for (const char* memo : {"/t.dbt", "/t.fpt"}) {
        if (marker == std::string_view::npos)
            fs::remove(folder + memo, error);
        else
            WriteBytes(folder + memo, input.substr(marker + 8));
    }

    xbase::TTable table;
    try {
        table = xbase::TTable::Read(folder + "/t.dbf");
    } catch (const xbase::EXBaseError&) {
        return 0;
    }
    ReadAll(table);

    xbase::TTable copy = xbase::TTable::EmptyLike(table, folder + "/c.dbf");
    for (std::size_t r = 0; r < table.RecordCount(); ++r) copy.CopyRecord(table, r);
    copy.Write();
    CheckSame(table, xbase::TTable::Read(folder + "/c.dbf"));

    try {
        xbase::TEngine engine;
        engine.Execute("set default to \"" + folder + "\"");
        engine.Execute("use c exclusive");
        engine.Execute("zap");
        engine.Execute("append from t");
        engine.Execute("close all");
    } catch (const xbase::EXBaseError&) {}
    ReadAll(xbase::TTable::Read(folder + "/c.dbf"));
    return 0;
}
