/*
 * Checks how ExpandOemVariables replaces names in angle brackets by their values. A table of cases
 * runs through one parameterised test against a fixed set of variables, and a separate test
 * overwrites one value with text that itself holds placeholders. Results are compared as UTF-8
 * bytes.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "setup/Setup.h"

namespace {

OemVariables SampleVariables()
{
    OemVariables v;
    v["OEMPRODUCT"] = "Vandor ISDN 3.6.5274";
    v["OEMYEAR"] = "2012";
    v["OEMNAME"] = "Brenholt Aktiengesellschaft";
    return v;
}

struct ExpandCase {
    const char* label;   // the row's test name
    const char* text;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExpandCase; without it a failure would show the struct's raw bytes.
void PrintTo(const ExpandCase& c, std::ostream* os)
{
    *os << c.label;
}

class ExpandOemVariablesTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandOemVariablesTest, ExpandsPlaceholders)
{
    const ExpandCase& c = GetParam();
    // The table's texts are UTF-8 (the ä in one row), so both conversions name the encoding
    // instead of relying on the locale.
    EXPECT_EQ(std::string(ExpandOemVariables(SampleVariables(), wxString::FromUTF8(c.text)).utf8_str()),
              c.expected);
}

// Labels must be unique and hold only letters, digits or underscores, or GoogleTest rejects them.
// A name runs from the first < to the next >: "<a<OEMYEAR>" asks for "a<OEMYEAR", which is
// unknown, so nothing remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandOemVariablesTest,
    ::testing::Values(
        ExpandCase{"ProductInAMessage", "<OEMPRODUCT> wurde vollständig installiert und gestartet",
                   "Vandor ISDN 3.6.5274 wurde vollständig installiert und gestartet"},
        ExpandCase{"Year", "(c) <OEMYEAR>", "(c) 2012"},
        ExpandCase{"LowerCaseNameIsUnknown", "<oemyear>!", "!"},
        ExpandCase{"UnknownPlaceholderGoes", "a <unknown> b", "a  b"},
        ExpandCase{"EmptyPlaceholderGoes", "a <> b", "a  b"},
        ExpandCase{"LoneLessThanStays", "a < b", "a < b"},
        ExpandCase{"UnclosedPlaceholderStays", "x <OEMNAME", "x <OEMNAME"},
        ExpandCase{"LessThanUpToGreaterThanGoes", "if a < b and c > d", "if a  d"},
        ExpandCase{"NoPlaceholder", "no placeholder", "no placeholder"},
        ExpandCase{"EmptyText", "", ""},
        ExpandCase{"TwoPlaceholdersSideBySide", "<OEMNAME><OEMYEAR>", "Brenholt Aktiengesellschaft2012"},
        ExpandCase{"PlaceholderInsideAnOpenOne", "<a<OEMYEAR>", ""},
        ExpandCase{"UnknownThenKnown", "<x><OEMYEAR>", "2012"}),
    [](const ::testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.label); });

// A value goes in as it is, whatever placeholders it names: a title that named
// its own placeholder used to be expanded again and again without end.
TEST(ExpandOemVariablesValueTest, ValuesAreNotExpandedAgain)
{
    OemVariables variables = SampleVariables();
    // A second pass over this value would give "Net 2012  3.6.5274".
    variables["OEMPRODUCT"] = "Net <OEMYEAR> <x> 3.6.5274";
    EXPECT_EQ(std::string(ExpandOemVariables(variables, "<OEMPRODUCT>, <OEMYEAR>").utf8_str()),
              "Net <OEMYEAR> <x> 3.6.5274, 2012");
}

} // namespace
