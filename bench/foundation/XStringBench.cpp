/*
 * Times XString's Format and Find beside snprintf and std::string::find doing the same work. Text
 * and Pattern supply both search benchmarks with identical input, chosen by the argument: 0 for
 * ordinary words, 1 for a long run of 'a'. Neither pattern occurs in its text, so a search has to
 * cover the whole text.
 */
#include "foundation/XString.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using Veltrane::QOV::XString;

namespace {

void BM_XStringFormat(benchmark::State& state)
{
    XString s;
    for (auto _ : state) {
        s.Format("%d_%d %s %.6f", 1234, 5678, "tile", 3.14159);
        benchmark::DoNotOptimize(s.GetLength());
    }
}
BENCHMARK(BM_XStringFormat);

void BM_SnprintfStdString(benchmark::State& state)
{
    std::string s;
    for (auto _ : state) {
        // The first call only measures: it returns 23, the length without the terminator. The
        // second is given size() + 1 to make room for that terminator.
        const int n = std::snprintf(nullptr, 0, "%d_%d %s %.6f", 1234, 5678, "tile", 3.14159);
        s.resize(static_cast<size_t>(n));
        std::snprintf(s.data(), s.size() + 1, "%d_%d %s %.6f", 1234, 5678, "tile", 3.14159);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_SnprintfStdString);

// 1 MB texts: a plain English-like text and an adversarial run of 'a'.
std::string Text(bool adversarial)
{
    std::string t;
    t.reserve(1 << 20);
    const char* words = "the quick brown fox jumps over the lazy dog ";
    while (t.size() < (1u << 20))
        t += adversarial ? std::string(64, 'a') : std::string(words);
    // Cuts the overshoot: the 44-character phrase does not divide 1,048,576 evenly.
    t.resize(1 << 20);
    return t;
}

// In the run of 'a', a plain left-to-right comparison matches 31 characters before failing on the
// 'b', at nearly every position.
std::string Pattern(bool adversarial) { return adversarial ? std::string(31, 'a') + "b" : "lazy cat"; }

void BM_XStringFind(benchmark::State& state)
{
    const bool adv = state.range(0) != 0;
    const XString text(Text(adv).c_str());
    const std::string pat = Pattern(adv);
    for (auto _ : state)
        benchmark::DoNotOptimize(text.Find(pat.c_str(), 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * text.GetLength());
}
BENCHMARK(BM_XStringFind)->Arg(0)->Arg(1);

void BM_StdStringFind(benchmark::State& state)
{
    const bool adv = state.range(0) != 0;
    const std::string text = Text(adv);
    const std::string pat = Pattern(adv);
    for (auto _ : state)
        benchmark::DoNotOptimize(text.find(pat));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_StdStringFind)->Arg(0)->Arg(1);

}  // namespace
