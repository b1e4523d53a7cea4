/*
 * Collects every log line in a vector through SetLogSink and drives one TDropLog. Each drop name
 * keeps its own count, and only the drops numbered 1, 2, 4 and 8 of that name write a line.
 */
#include "common/uLogSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(DropLog, LogsThe1st2nd4th8thDropOfEachName) {
    std::vector<std::string> lines;
    SetLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
    TDropLog log("Hall");
    for (int i = 0; i < 9; ++i) {
        log.Drop("HALL_VALUE", "length", 7);
        if (i == 2) {
            log.Drop("HALL_NOTICE", "sender", 12);
        }
    }
    // Cleared before the checks so later code logs nowhere near this lambda, which holds a
    // reference to a local vector.
    SetLogSink(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Hall: HALL_VALUE dropped (length, 7 bytes, 1 so far)",
                         "Hall: HALL_VALUE dropped (length, 7 bytes, 2 so far)",
                         "Hall: HALL_NOTICE dropped (sender, 12 bytes, 1 so far)",
                         "Hall: HALL_VALUE dropped (length, 7 bytes, 4 so far)",
                         "Hall: HALL_VALUE dropped (length, 7 bytes, 8 so far)",
                     }));
}
