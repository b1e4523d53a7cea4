#pragma once

#include <cstdlib>

// A fuzz target's assertion: libFuzzer reports the abort together with the input that made it.
inline void FuzzCheck(bool ok) {
    if (!ok) {
        std::abort();
    }
}
