#pragma once

#include <QString>

// A new GUID in its text form without braces: 36 characters, 8-4-4-4-12 upper-case hexadecimal
// digits with "-" between the groups (the names of pasted pictures). Any thread.
QString NewGUIDString();
