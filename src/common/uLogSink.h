#pragma once

#include <functional>
#include <string_view>

// Lines from the Qt-free code (dropped packets, refused input) go to one sink that the program
// sets at start-up (the debug log window). Thread-safe; without a sink lines are dropped.
void ZLog(std::string_view line);
void SetLogSink(std::function<void(std::string_view)> sink);
