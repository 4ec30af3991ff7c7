// The size format of the disk-space line: units, rounding and the odd negative size.
#include <gtest/gtest.h>

#include "app/ConsoleSetup.h"

namespace {

struct SizeCase {
    long long bytes;
    const char* text;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.bytes;
}

class FormatSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatSizeTest, RoundsUpToTheShownUnit)
{
    EXPECT_EQ(FormatSize(GetParam().bytes), GetParam().text) << GetParam().bytes;
}

constexpr long long KiB = 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatSizeTest,
    ::testing::Values(SizeCase{0, "0kB"}, SizeCase{1, "1kB"}, SizeCase{1024, "1kB"}, SizeCase{1025, "2kB"},
                      SizeCase{999 * KiB, "999kB"}, SizeCase{999 * KiB + 1, "1.0MB"},
                      SizeCase{1000 * KiB, "1.0MB"}, SizeCase{1001 * KiB, "1.1MB"},
                      SizeCase{1024 * KiB, "1.1MB"}, SizeCase{200 * 1024 * KiB, "204.8MB"},
                      SizeCase{999999 * KiB, "1000.0MB"}, SizeCase{999999 * KiB + 1, "1.0GB"},
                      SizeCase{10 * 1024 * 1024 * KiB, "10.5GB"},
                      // Negative sizes never occur; they come out as whole kB.
                      SizeCase{-1, "0kB"}, SizeCase{-2048, "-1kB"}, SizeCase{-5000 * KiB, "-4999kB"}));

} // namespace
