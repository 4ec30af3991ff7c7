#include <gtest/gtest.h>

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
    const char* text;
    const char* expected;
};

class ExpandOemVariablesTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandOemVariablesTest, ExpandsPlaceholders)
{
    const ExpandCase& c = GetParam();
    EXPECT_EQ(std::string(ExpandOemVariables(SampleVariables(), wxString::FromUTF8(c.text)).utf8_str()),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandOemVariablesTest,
    ::testing::Values(
        ExpandCase{"<OEMPRODUCT> wurde vollständig installiert und gestartet",
                   "Vandor ISDN 3.6.5274 wurde vollständig installiert und gestartet"},
        ExpandCase{"(c) <OEMYEAR>", "(c) 2012"},
        ExpandCase{"<oemyear>!", "!"},
        ExpandCase{"a <unknown> b", "a  b"},
        ExpandCase{"a <> b", "a  b"},
        ExpandCase{"a < b", "a < b"},
        ExpandCase{"x <OEMNAME", "x <OEMNAME"},
        ExpandCase{"if a < b and c > d", "if a  d"},
        ExpandCase{"no placeholder", "no placeholder"},
        ExpandCase{"", ""},
        ExpandCase{"<OEMNAME><OEMYEAR>", "Brenholt Aktiengesellschaft2012"},
        ExpandCase{"<a<OEMYEAR>", ""},
        ExpandCase{"<x><OEMYEAR>", "2012"}));

// A value goes in as it is, whatever placeholders it names: a title that named
// its own placeholder used to be expanded again and again without end.
TEST(ExpandOemVariablesValueTest, ValuesAreNotExpandedAgain)
{
    OemVariables variables = SampleVariables();
    variables["OEMPRODUCT"] = "Net <OEMYEAR> <x> 3.6.5274";
    EXPECT_EQ(std::string(ExpandOemVariables(variables, "<OEMPRODUCT>, <OEMYEAR>").utf8_str()),
              "Net <OEMYEAR> <x> 3.6.5274, 2012");
}

} // namespace
