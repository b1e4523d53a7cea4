#pragma once

#include <cstdlib>
#include <cstring>

// The test script runs every benchmark with --benchmark_min_time below a second, only to show
// that it runs. The benchmarks that stream or carry in real time take that as a smoke run and do
// a short form of their work; a quiet machine runs them without the flag for the numbers.
inline bool SmokeRun(int argc, char** argv) {
    constexpr const char* kMinTime = "--benchmark_min_time=";
    const size_t length = std::strlen(kMinTime);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kMinTime, length) == 0 &&
            std::strtod(argv[i] + length, nullptr) < 1.0) {
            return true;
        }
    }
    return false;
}
