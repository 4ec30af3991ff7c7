// The times of zip entries: the DOS date and time an entry records, as the seconds of a file's time.
#pragma once

#include <climits>
#include <cstdint>
#include <ctime>

// The width of this system's time_t: 32 bits on i686, where times end in 2038.
const int kTimeBits = static_cast<int>(sizeof(time_t) * CHAR_BIT);

// The DOS date and time of a zip entry (the date in the upper 16 bits; local
// time, in two-second steps, years 1980 to 2107) as seconds since the epoch,
// 64 bits wide, so that every date the field can hold has its value. The
// fields are read as the C library's mktime reads them: local time with the
// zone's daylight saving time as it applies that day, and a field out of its
// range carried over (month 13 is January of the next year, day 0 the last
// day of the month before). Where a time_t of timeBits bits holds the date,
// the value is mktime's own; past that, where mktime has no answer, it is
// counted here, with the zone's offset at the latest time time_t holds.
std::int64_t DosTimeToSeconds(std::uint32_t dosTime, int timeBits = kTimeBits);

// The time a time_t of timeBits bits holds for seconds: seconds itself, or,
// where it lies beyond, the latest (or earliest) time such a time_t holds,
// never a wrapped one.
std::int64_t ClampToTimeBits(std::int64_t seconds, int timeBits = kTimeBits);
