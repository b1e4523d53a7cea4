/*
 * Reads the engine's two settings from the environment on every call.
 */
#include "outside/quvenda/uEngineSettings.h"

#include <cstdlib>
#include <cstring>

namespace quvenda {

bool TestSourceOn() {
    const char* v = std::getenv("QUVENDA_TEST_SOURCE");
    // Only the exact string "1" turns the source on; "true" or "yes" do not.
    return v != nullptr && std::strcmp(v, "1") == 0;
}

std::string SinkFolder() {
    const char* v = std::getenv("QUVENDA_SINK_DIR");
    return v == nullptr ? std::string() : std::string(v);
}

} // namespace quvenda
