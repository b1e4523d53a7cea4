#pragma once

#include <string_view>

// Processes of this user found by their program: `path`, trimmed of blanks, made absolute and
// with its links resolved, compared exactly with the path of each process's executable. A copy
// of the program in another folder never matches, nor do processes we may not signal, nor this
// process itself. Any thread.

// True when such a process runs.
bool IsProcessRunning(std::string_view path);
// Ends every such process at once (it cannot refuse).
void KillProcessByName(std::string_view path);
