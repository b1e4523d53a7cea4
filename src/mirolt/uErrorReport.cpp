/*
 * Prefixes each error report with "Mirolt: " and passes it to the log sink.
 */
#include "mirolt/uErrorReport.h"

#include "common/uLogSink.h"

#include <string>

namespace mirolt {

void ReportError(std::string_view text) {
    ZLog(std::string("Mirolt: ").append(text));
}

} // namespace mirolt
