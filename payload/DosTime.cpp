// The times of zip entries: the DOS date and time an entry records, as the seconds of a file's time.
#include "payload/DosTime.h"

#include <time.h>

#include <algorithm>

namespace {

const std::int64_t kSecondsPerDay = 24 * 60 * 60;

// Further from UTC than any time zone's local time, daylight saving time included.
const std::int64_t kZoneReach = kSecondsPerDay;

std::int64_t LatestTime(int timeBits)
{
    return timeBits >= 64 ? INT64_MAX : (std::int64_t(1) << (timeBits - 1)) - 1;
}

std::int64_t EarliestTime(int timeBits)
{
    return timeBits >= 64 ? INT64_MIN : -(std::int64_t(1) << (timeBits - 1));
}

// The fields as the library's zip reader hands them to mktime.
struct tm DosFields(std::uint32_t dosTime)
{
    struct tm fields = {};
    fields.tm_year = static_cast<int>(dosTime >> 25) + 80;
    fields.tm_mon = static_cast<int>(dosTime >> 21 & 0x0f) - 1;
    fields.tm_mday = static_cast<int>(dosTime >> 16 & 0x1f);
    fields.tm_hour = static_cast<int>(dosTime >> 11 & 0x1f);
    fields.tm_min = static_cast<int>(dosTime >> 5 & 0x3f);
    fields.tm_sec = static_cast<int>(dosTime & 0x1f) * 2;
    fields.tm_isdst = -1;
    return fields;
}

// Days from 1970-01-01 to the first day of the month (1 to 12) in the
// Gregorian calendar, counted in eras of 400 years, which all have the same
// number of days; the year of an era starts on March 1st, so that the leap
// day is its last day.
std::int64_t DaysToMonth(std::int64_t year, int month)
{
    if (month <= 2)
        --year;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The fields read as UTC; a field out of its range is carried over, as mktime does.
std::int64_t SecondsAsUtc(const struct tm& fields)
{
    const int month = (fields.tm_mon % 12 + 12) % 12;
    const std::int64_t year = 1900 + std::int64_t(fields.tm_year) + (fields.tm_mon - month) / 12;
    const std::int64_t days = DaysToMonth(year, month + 1) + fields.tm_mday - 1;
    return days * kSecondsPerDay + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
}

// How far the local time zone is ahead of UTC at the time (as near to it as
// this system's time_t reaches).
std::int64_t ZoneOffsetAt(std::int64_t seconds)
{
    const time_t at = static_cast<time_t>(ClampToTimeBits(seconds, kTimeBits));
    struct tm local;
    tzset();   // localtime_r need not look at TZ again
    return localtime_r(&at, &local) ? local.tm_gmtoff : 0;
}

} // namespace

std::int64_t DosTimeToSeconds(std::uint32_t dosTime, int timeBits)
{
    struct tm fields = DosFields(dosTime);
    const std::int64_t asUtc = SecondsAsUtc(fields);
    if (asUtc <= LatestTime(timeBits) - kZoneReach) {
        const time_t seconds = mktime(&fields);
        // No answer is -1; a wrapped one lies far from the fields' own.
        if (seconds != static_cast<time_t>(-1) && std::int64_t(seconds) >= asUtc - kZoneReach &&
            std::int64_t(seconds) <= asUtc + kZoneReach)
            return seconds;
    }
    // Later than time_t holds, or nearly: the zone's offset matters only
    // where a time within a day of time_t's end comes out earlier than it.
    return asUtc - ZoneOffsetAt(std::min(asUtc, LatestTime(timeBits)));
}

std::int64_t ClampToTimeBits(std::int64_t seconds, int timeBits)
{
    return std::min(std::max(seconds, EarliestTime(timeBits)), LatestTime(timeBits));
}
