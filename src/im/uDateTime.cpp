/*
 * Converts civil dates and the local clock into the platform's day-count date-time, truncates to
 * the date, and exposes the double's raw bits for the wire.
 */
#include "im/uDateTime.h"

#include <time.h>

#include <bit>
#include <chrono>
#include <cmath>

namespace {

// 1899-12-30 is 25569 days before 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

} // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    using namespace std::chrono;
    const sys_days date =
        year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    // The 25569 days shift days since 1970 to the 1899 epoch. For 1970-01-01 12:00, days is 25569
    // and ms is 43200000, giving 25569.5.
    const double days = static_cast<double>(date.time_since_epoch().count()) + kUnixEpochDays;
    const double ms = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
    return days + ms / 86400000.0;
}

TDateTime DateTimeNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const time_t secs = system_clock::to_time_t(now);
    // localtime_r drops fractions of a second, so the clock's milliseconds are taken separately
    // and added.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    tm local{};
    localtime_r(&secs, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(ms));
}

TDateTime DateOf(TDateTime value) {
    return std::trunc(value);
}

uint64_t DateTimeBits(TDateTime value) {
    return std::bit_cast<uint64_t>(value);
}

TDateTime DateTimeFromBits(uint64_t bits) {
    return std::bit_cast<double>(bits);
}
