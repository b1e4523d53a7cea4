#pragma once

#include <string>

// How the engine finds its devices, read from the environment each time an object is made.
// QUVENDA_TEST_SOURCE=1: the only inputs are a test microphone (a tone) and a test camera (a
// moving picture with the frame number as a strip). QUVENDA_SINK_DIR=<folder>: players write
// into a test sink there (one WAV file per opened player) instead of a sound card.

namespace quvenda {

bool TestSourceOn();
// Empty when not set.
std::string SinkFolder();

inline constexpr const char* kTestMicrophoneName = "Quvenda test microphone";
inline constexpr const char* kTestCameraName = "Quvenda test camera";

} // namespace quvenda
