// The room's message filter over a large pattern file: the file is written and read as the room
// window reads "Setting\FilterMessage.txt", then chat lines of a typical length are masked. The
// argument is the number of patterns; the first benchmark compiles them once (the window's way),
// the second compiles each pattern for every line (FilterText).
#include "common/uSettingFiles.h"
#include "room/uMessageFilter.h"
#include "room/uRoomChatText.h"
#include "support/uTempFolder.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Words of the pattern file: letters and Chinese characters, some with a class or a repeat.
std::vector<std::string> Patterns(size_t count) {
    std::mt19937 random(11);
    const std::vector<std::string> pieces = {"广告", "代开", "发票", "赌", "博", "网站",
                                             "彩票", "ab",   "cd",   "x",  "qq", "微信"};
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        std::string p = pieces[random() % pieces.size()] + pieces[random() % pieces.size()];
        switch (random() % 4) {
            case 0:
                p += std::to_string(i);
                break;
            case 1:
                p += "[0-9]+";
                break;
            case 2:
                p = "(" + p + "|" + std::to_string(i) + "号)";
                break;
            default:
                p += ".?" + std::to_string(i % 97);
                break;
        }
        lines.push_back(p);
    }
    return lines;
}

// Chat lines of up to 120 characters, some holding a masked word.
std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 32; ++i) {
        std::string line = "大家好，今天的节目很精彩，欢迎点歌 " + std::to_string(i);
        if (i % 4 == 0) {
            line += " 广告代开123 ";
        }
        line += " hello everyone, welcome to the room";
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> FromFile(size_t count) {
    TTempFolder folder("bench_filter");
    const auto file = folder.Path() / "FilterMessage.txt";
    (void)WriteTextLines(file, Patterns(count));
    return ReadFilterPatterns(file);
}

void BM_FilterCompiledOnce(benchmark::State& state) {
    const TMessageFilter filter(FromFile(static_cast<size_t>(state.range(0))));
    const std::vector<std::string> lines = Lines();
    size_t bytes = 0;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& line = lines[i++ % lines.size()];
        benchmark::DoNotOptimize(filter.Filter(line));
        bytes += line.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FilterCompiledOnce)->RangeMultiplier(10)->Range(10, 10000);

void BM_FilterTextPerLine(benchmark::State& state) {
    const std::vector<std::string> patterns = FromFile(static_cast<size_t>(state.range(0)));
    const std::vector<std::string> lines = Lines();
    size_t bytes = 0;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& line = lines[i++ % lines.size()];
        benchmark::DoNotOptimize(FilterText(line, patterns));
        bytes += line.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FilterTextPerLine)->RangeMultiplier(10)->Range(10, 1000);

} // namespace

BENCHMARK_MAIN();
