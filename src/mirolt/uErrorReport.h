#pragma once

#include <string_view>

namespace mirolt {

// The library's error-report hook: swallowed failures are described here and go to the log
// sink (none is set inside the shipped library, so they are discarded).
void ReportError(std::string_view text);

} // namespace mirolt
