#pragma once

class IMixerSystem;

// The mute of one line of the first mixer device, read or set directly. Line kinds: 0 the
// speakers, 1 the microphone, 2 the wave output, 3 CD audio. Without a mixer device, or without
// a line of that kind, the line counts as not muted and nothing is set or shown. A line without
// a mute control shows "GetLineInfo Error", a failed read or write "SetControlDetails Error".
// User-interface thread.

constexpr int kLineSpeakers = 0;
constexpr int kLineMicrophone = 1;
constexpr int kLineWaveOut = 2;
constexpr int kLineCompactDisc = 3;

bool GetLineMute(int kind);
void SetLineMute(int kind, bool on);
// The same on a given mixer system.
bool GetLineMute(IMixerSystem& system, int kind);
void SetLineMute(IMixerSystem& system, int kind, bool on);
