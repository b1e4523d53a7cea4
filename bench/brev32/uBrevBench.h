#pragma once

// What the codec benchmarks share: the inputs (fixed seeds), the real-time counter, a libopus
// encoder at 32 kbit/s wideband, and a main that prints, after the usual table, how many times
// faster our codec ran than libopus on the same input ("x libopus", from the medians of the
// x_realtime counters, so that --benchmark_repetitions steadies it on a busy machine).

#include "brev32/uBrevSignals.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace brevbench {

inline constexpr int kRate = 16000;
inline constexpr int kSeconds = 4;
inline constexpr int kOpusFrame = kRate / 50; // 20 ms

// Argument 0: speech-like noise; 1: a 1 kHz tone.
inline std::vector<int16_t> Input(int64_t kind) {
    const size_t count = size_t{kRate} * kSeconds;
    return kind == 0 ? brevtest::SpeechLike(kRate, count)
                     : brevtest::Tone(kRate, 1000, 10000, count);
}

inline const char* InputName(const std::string& arg) {
    return arg == "0" ? "speech-like noise" : "1 kHz tone";
}

inline void SetRealTime(benchmark::State& state, size_t samplesPerIteration) {
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(samplesPerIteration) / kRate * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// libopus at 32 kbit/s, wideband, for voice; nullptr when it cannot be made.
inline OpusEncoder* MakeOpusEncoder() {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    if (enc != nullptr) {
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
        opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    }
    return enc;
}

// Our benchmark and libopus's for the same job, run with the same arguments.
struct TPair {
    const char* what;   // "decode"
    const char* ours;   // benchmark name without arguments
    const char* theirs; // likewise
};

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit TRatioReporter(std::vector<TPair> pairs)
        : ConsoleReporter(OO_Tabular)
        , m_pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("x_realtime");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred &&
                it != run.counters.end()) {
                m_rates[run.run_name.function_name][run.run_name.args].push_back(it->second);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        for (const TPair& pair : m_pairs) {
            for (auto& [args, ours] : m_rates[pair.ours]) {
                auto& theirs = m_rates[pair.theirs][args];
                if (theirs.empty()) {
                    continue;
                }
                const double a = Median(ours);
                const double b = Median(theirs);
                char line[200];
                std::snprintf(line, sizeof line,
                              "%s, %s: %.2f \u00d7 libopus (%.0f \u00d7 real time against %.0f)\n",
                              pair.what, InputName(args), a / b, a, b);
                out << line;
            }
        }
    }

private:
    static double Median(std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }

    std::vector<TPair> m_pairs;
    std::map<std::string, std::map<std::string, std::vector<double>>> m_rates;
};

inline int RunWithRatios(int argc, char** argv, std::vector<TPair> pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    TRatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace brevbench
