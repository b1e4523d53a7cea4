#pragma once

#include <string_view>

// Processes of this user found by their program's file name: the file-name part of `path`,
// trimmed of blanks, compared exactly (case-sensitive) with the file name of each process's
// executable. Processes we may not signal, and this process itself, never match. Any thread.

// True when such a process runs.
bool IsProcessRunning(std::string_view path);
// Ends every such process at once (it cannot refuse).
void KillProcessByName(std::string_view path);
