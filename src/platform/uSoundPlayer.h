#pragma once

#include <filesystem>

// Plays a sound file once without waiting for it; nothing happens when the file is missing or
// the machine has no sound output. User-interface thread.
void PlaySoundFile(const std::filesystem::path& file);
