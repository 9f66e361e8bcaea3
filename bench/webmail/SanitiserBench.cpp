// The mail HTML sanitiser against the bare gumbo parse it rests on, in one run, timed as interleaved pairs:
//   flat: a 1 MB newsletter of tables, paragraphs, links and pictures: sanitise (bound, parse, write back) against
//         parsing and freeing the same text (goal: 2 or less);
//   deep: 1,000,000 nested <div>s (5 MB) against the bare parse of 5 MB of flat markup: the nesting costs no more
//         than markup of the same size does (goal: 1 or less; the bare parse of the nested text itself grows with
//         the square of the depth and is not run).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/support/Paired.h"
#include "webmail/MailHtml.h"

namespace {

using benchutil::Timed;
using benchutil::TPairs;

std::map<std::string, TPairs> g_pairs;

std::string Repeat(const std::string& piece, std::size_t bytes)
{
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

void BareParse(const std::string& html)
{
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(output->root);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
}

void Pairs(benchmark::State& state, const char* name, const std::string& mail, const std::string& bare)
{
    TPairs& pairs = g_pairs[name];
    for (auto _ : state) {
        pairs.Add("sanitise", Timed([&] { benchmark::DoNotOptimize(webmail::SanitizeMailHtml(mail, "")); }));
        pairs.Add("bare", Timed([&] { BareParse(bare); }));
    }
    state.counters["sanitise_ms"] = pairs.Wall("sanitise");
    state.counters["bare_ms"] = pairs.Wall("bare");
}

void BM_Flat(benchmark::State& state)
{
    const std::string newsletter = Repeat(
        "<table width=\"600\"><tr><td style=\"color:#333\"><h2>News</h2><p>Some <b>bold</b> and <i>quiet</i> text with "
        "<a href=\"https://example.com/a?b=1&amp;c=2\">a link</a>.</p><img src=\"https://example.com/p.png\" alt=\"p\">"
        "<ul><li>one<li>two</ul></td></tr></table>\n",
        1 << 20);
    Pairs(state, "flat", newsletter, newsletter);
}
BENCHMARK(BM_Flat)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_Deep(benchmark::State& state)
{
    const std::string deep = Repeat("<div>", 5000000) + "deep text";
    Pairs(state, "deep", deep, Repeat("<p>text</p>", deep.size()));
}
BENCHMARK(BM_Deep)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nMedians of the paired samples (wall ms / process CPU ms):\n");
    for (const auto& [name, goal] : std::map<std::string, double>{{"flat", 2.0}, {"deep", 1.0}}) {
        auto it = g_pairs.find(name);
        if (it == g_pairs.end()) continue;
        const TPairs& p = it->second;
        const double ratio = p.Wall("sanitise") / p.Wall("bare");
        std::printf("%s: sanitise / bare parse: wall %.3f (%.3f / %.3f), CPU %.3f (%.3f / %.3f); goal <= %.0f: %s\n",
                    name.c_str(), ratio, p.Wall("sanitise"), p.Wall("bare"), p.Cpu("sanitise") / p.Cpu("bare"),
                    p.Cpu("sanitise"), p.Cpu("bare"), goal, ratio <= goal ? "met" : "MISSED");
    }
    return 0;
}
