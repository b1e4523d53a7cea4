// Escaping of outside text on its way into the chat panes: every chat line, nick and notice
// passes HtmlEscape and TextToHtml.
#include "common/uHtmlText.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

// Chat-like text: mostly letters and Chinese, some characters to escape and line ends.
std::string ChatText(size_t bytes) {
    static const char* const kPieces[] = {"hello ", "你好", "<b>",  "&",     "\"q\"",
                                          "'",      "[5]",  "\r\n", "world", "%s"};
    std::mt19937 rng(8);
    std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
    std::string out;
    while (out.size() < bytes) {
        out += kPieces[pick(rng)];
    }
    out.resize(bytes);
    return out;
}

void BM_HtmlEscape(benchmark::State& state) {
    const std::string text = ChatText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(HtmlEscape(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HtmlEscape)->Range(64, 64 << 10);

void BM_TextToHtml(benchmark::State& state) {
    const std::string text = ChatText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(TextToHtml(text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TextToHtml)->Range(64, 64 << 10);

} // namespace

BENCHMARK_MAIN();
