// The times of payload entries: the DOS date and time an archive records, as
// the file's time, on systems whose time_t is 64 bits wide and on those where
// it is 32 bits and ends on 2038-01-19.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include <wx/datetime.h>

#include "PayloadFixture.h"
#include "payload/DosTime.h"

namespace {

const std::int64_t kLatest32 = 2147483647;   // 2038-01-19 03:14:07 UTC
// An hour ahead of UTC, two from the last Sunday of March to the last of October.
const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The DOS date (upper 16 bits) and time, fields as given, out of range or not.
std::uint32_t Dos(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<std::uint32_t>(year - 1980) << 25 | static_cast<std::uint32_t>(month) << 21 |
           static_cast<std::uint32_t>(day) << 16 | static_cast<std::uint32_t>(hour) << 11 |
           static_cast<std::uint32_t>(minute) << 5 | static_cast<std::uint32_t>(second / 2);
}

// Sets TZ for one test, and puts it back afterwards.
class ZoneSetting {
public:
    ZoneSetting()
    {
        const char* saved = getenv("TZ");
        hadZone = saved != nullptr;
        savedZone = saved ? saved : "";
    }
    ~ZoneSetting()
    {
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void Use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    bool hadZone;
    std::string savedZone;
};

struct DateCase {
    const char* zone;
    const char* what;
    std::uint32_t dos;
    std::int64_t seconds;   // the time the date stands for
    std::int64_t held32;    // what a 32-bit time_t holds of it
};

const DateCase kDates[] = {
    {"UTC0", "1980-01-01 00:00:00, the first DOS date", Dos(1980, 1, 1, 0, 0, 0), 315532800, 315532800},
    {"UTC0", "2037-12-31 23:59:58", Dos(2037, 12, 31, 23, 59, 58), 2145916798, 2145916798},
    {"UTC0", "2038-01-19 03:14:06, the last even second 32 bits hold", Dos(2038, 1, 19, 3, 14, 6), 2147483646,
     2147483646},
    {"UTC0", "2038-01-19 03:14:08", Dos(2038, 1, 19, 3, 14, 8), 2147483648, kLatest32},
    {"UTC0", "2040-06-01 12:00:00", Dos(2040, 6, 1, 12, 0, 0), 2222164800, kLatest32},
    {"UTC0", "2106-01-01 00:00:00", Dos(2106, 1, 1, 0, 0, 0), 4291747200, kLatest32},
    {"UTC0", "2107-12-31 23:59:58, the last DOS date", Dos(2107, 12, 31, 23, 59, 58), 4354819198, kLatest32},
    {kCentralEurope, "1980-01-01 00:00:00 CET", Dos(1980, 1, 1, 0, 0, 0), 315529200, 315529200},
    {kCentralEurope, "2037-07-01 12:00:00 CEST", Dos(2037, 7, 1, 12, 0, 0), 2130055200, 2130055200},
    {kCentralEurope, "2038-01-19 04:14:06 CET", Dos(2038, 1, 19, 4, 14, 6), 2147483646, 2147483646},
    {kCentralEurope, "2038-01-19 04:14:08 CET", Dos(2038, 1, 19, 4, 14, 8), 2147483648, kLatest32},
    {kCentralEurope, "2040-06-01 12:00:00 CEST", Dos(2040, 6, 1, 12, 0, 0), 2222157600, kLatest32},
    {kCentralEurope, "2106-01-01 00:00:00 CET", Dos(2106, 1, 1, 0, 0, 0), 4291743600, kLatest32},
};

TEST(DosTimeTest, DatesBecomeTheirTimeOrTheLatestATimeTHolds)
{
    ZoneSetting zone;
    for (const DateCase& c : kDates) {
        SCOPED_TRACE(std::string(c.what) + " in " + c.zone);
        zone.Use(c.zone);
        EXPECT_EQ(ClampToTimeBits(DosTimeToSeconds(c.dos, 64), 64), c.seconds);
        EXPECT_EQ(ClampToTimeBits(DosTimeToSeconds(c.dos, 32), 32), c.held32);
        // This build's own time_t.
        EXPECT_EQ(ClampToTimeBits(DosTimeToSeconds(c.dos)), kTimeBits == 32 ? c.held32 : c.seconds);
    }
}

// Up to 2037 a time is the one the library's own conversion gives, to the
// second, on both widths: in a zone with daylight saving time, at its changes
// (a time the clocks skip, a time they show twice) and with fields out of
// range, which are carried over.
TEST(DosTimeTest, TimesUpTo2037AreTheLibrarysOwn)
{
    ZoneSetting zone;
    zone.Use(kCentralEurope);
    std::vector<std::uint32_t> times = {
        Dos(2011, 3, 27, 2, 30, 0),    // skipped: the clocks go from 2:00 to 3:00
        Dos(2011, 10, 30, 2, 30, 0),   // shown twice: from 3:00 back to 2:00
        Dos(2011, 0, 1, 0, 0, 0),      // month 0
        Dos(2011, 13, 1, 0, 0, 0),     // month 13
        Dos(2011, 2, 31, 0, 0, 0),     // February 31st
        Dos(2011, 3, 0, 0, 0, 0),      // day 0
        Dos(2011, 3, 27, 31, 63, 62),  // hour 31, minute 63, second 62
        Dos(2036, 12, 31, 23, 59, 58),
    };
    // Every date from 1980 to 2036 in steps that hit every field's values.
    for (std::uint32_t dos = Dos(1980, 1, 1, 0, 0, 0); dos < Dos(2037, 1, 1, 0, 0, 0); dos += 0x12345)
        times.push_back(dos);

    for (const std::uint32_t dos : times) {
        const wxDateTime library = wxDateTime().SetFromDOS(dos);
        ASSERT_TRUE(library.IsValid()) << std::hex << dos;
        const std::int64_t expected = (library.GetValue() / 1000).GetValue();
        EXPECT_EQ(DosTimeToSeconds(dos, 64), expected) << std::hex << dos;
        EXPECT_EQ(DosTimeToSeconds(dos, 32), expected) << std::hex << dos;
    }
}

TEST(DosTimeTest, ClampGoesToTheNearestTimeHeldNeverAWrappedOne)
{
    EXPECT_EQ(ClampToTimeBits(0, 32), 0);
    EXPECT_EQ(ClampToTimeBits(kLatest32, 32), kLatest32);
    EXPECT_EQ(ClampToTimeBits(kLatest32 + 1, 32), kLatest32);
    EXPECT_EQ(ClampToTimeBits(std::int64_t(1) << 32, 32), kLatest32);
    EXPECT_EQ(ClampToTimeBits(-kLatest32 - 2, 32), -kLatest32 - 1);
    EXPECT_EQ(ClampToTimeBits(INT64_MAX, 64), INT64_MAX);
    EXPECT_EQ(ClampToTimeBits(std::int64_t(1) << 32, 64), std::int64_t(1) << 32);
}

// The files extracted get the entries' times, past 2038 too.
class EntryTimeTest : public PayloadTest {
protected:
    // Gives the archive's entries, in the order of its directory, these DOS
    // times, in the directory and in the local headers.
    void SetEntryTimes(const std::vector<std::uint32_t>& times)
    {
        std::string bytes = ReadFile(ArchivePath());
        const size_t end = bytes.rfind("PK\5\6");
        ASSERT_NE(end, std::string::npos);
        size_t record = Little32(bytes, end + 16);
        for (const std::uint32_t time : times) {
            ASSERT_EQ(bytes.compare(record, 4, "PK\1\2"), 0);
            Put32(bytes, record + 12, time);
            Put32(bytes, Little32(bytes, record + 42) + 10, time);
            record += 46 + Little16(bytes, record + 28) + Little16(bytes, record + 30) + Little16(bytes, record + 32);
        }
        WriteFile(ArchivePath(), bytes);
    }

    static size_t Little16(const std::string& bytes, size_t at)
    {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    }
    static size_t Little32(const std::string& bytes, size_t at)
    {
        return Little16(bytes, at) | Little16(bytes, at + 2) << 16;
    }
    static void Put32(std::string& bytes, size_t at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
};

TEST_F(EntryTimeTest, FilesGetTheEntriesTimesPast2038)
{
    ZoneSetting zone;
    zone.Use("UTC0");
    std::vector<Entry> entries;
    std::vector<std::uint32_t> times;
    for (const DateCase& c : kDates) {
        if (std::string(c.zone) != "UTC0")
            continue;
        entries.push_back({"1/1/0/file-" + std::to_string(entries.size()), "data"});
        times.push_back(c.dos);
    }
    WriteArchive(entries);
    SetEntryTimes(times);

    EXPECT_TRUE(setup->CheckPayload());
    EXPECT_TRUE(setup->CopyFiles());
    size_t index = 0;
    for (const DateCase& c : kDates) {
        if (std::string(c.zone) != "UTC0")
            continue;
        SCOPED_TRACE(c.what);
        struct stat info;
        ASSERT_EQ(stat(Target("file-" + std::to_string(index++)).c_str(), &info), 0);
        const std::int64_t expected = kTimeBits == 32 ? c.held32 : c.seconds;
        EXPECT_EQ(static_cast<std::int64_t>(info.st_mtime), expected);
        EXPECT_EQ(static_cast<std::int64_t>(info.st_atime), expected);
    }
    // Only a system whose times end in 2038 has something to say, once.
    const std::string log = setup->Log();
    const size_t note = log.find(" is dated later than this system's file times reach; it and every later-dated "
                                 "file get 2038-01-19 03:14:07 UTC\n");
    if (kTimeBits == 32) {
        EXPECT_NE(note, std::string::npos) << log;
        EXPECT_EQ(log.find("dated later", note + 1), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("dated later"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Couldn't"), std::string::npos) << log;
}

} // namespace
