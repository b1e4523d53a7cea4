#pragma once

#include <cstdint>

// The platform's 8-byte date-time: days since 30 December 1899 with the time of day as the
// fraction. Used on the messenger wire and in the local database.
using TDateTime = double;

// Local time of day and date, as the messenger stamps chat lines and history pieces.
TDateTime DateTimeNow();

// A civil date and time (no time zone) as a date-time. Months and days count from 1.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);

// The whole-day part (truncated toward zero, as the platform does).
TDateTime DateOf(TDateTime value);

// The 8 bytes of the wire form (IEEE double, little-endian when written through TByteWriter).
uint64_t DateTimeBits(TDateTime value);
TDateTime DateTimeFromBits(uint64_t bits);
