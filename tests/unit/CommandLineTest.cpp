/*
 * Runs ParseCommandLine over two tables of command lines and compares the returned flags and
 * values with the expected ones. The first table varies the options under the program name setup
 * and checks the whole result, including lines that do not parse or ask for help. The second
 * varies the program name, which alone decides between installing and uninstalling.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/CommandLine.h"

namespace {

// The program name stays in front as element 0, since the parser takes the install flag from it.
wxArrayString Args(const std::vector<const char*>& args)
{
    wxArrayString result;
    for (const char* arg : args)
        result.push_back(arg);
    return result;
}

// One command line and the result expected from it. The install flag has no field here because the
// rows all start with "setup", for which the test expects 1.
struct OptionCase {
    std::vector<const char*> args;
    bool help;
    bool force, gui, console;
    OutputMode mode;
    const char* oemDir;
    const char* packagePath;
};

// GoogleTest finds this overload through the parameter's namespace, so it has to stay beside the
// struct. A failing case then shows its command line instead of raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    for (const char* arg : c.args)
        *os << arg << ' ';
}

class OptionTableTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTableTest, SetsFlagsAndValues)
{
    const OptionCase& c = GetParam();
    const CommandLine line = ParseCommandLine(Args(c.args));
    EXPECT_EQ(line.helpRequested, c.help);
    EXPECT_EQ(line.flags.install, 1u);
    EXPECT_EQ(line.flags.force, c.force ? 1u : 0u);
    EXPECT_EQ(line.flags.gui, c.gui ? 1u : 0u);
    EXPECT_EQ(line.flags.console, c.console ? 1u : 0u);
    EXPECT_EQ(line.flags.outputMode, static_cast<unsigned>(c.mode));
    // Must stay 0 for lines that fail to parse as well.
    EXPECT_EQ(line.flags.reserved, 0u);
    EXPECT_EQ(line.oemDir, c.oemDir);
    EXPECT_EQ(line.packagePath, c.packagePath);
}

// Quiet beats Silent in either order, and a repeated -r keeps the last value, so "-r=/x -r /y"
// gives "/y". One bad argument discards the good ones too: "-f -r" lacks the value of -r, and
// force is expected to be off. Help also resets the rest, so "-qfh" expects Normal without force,
// and in "-r -h" the -h counts as the help request, not as the directory for -r.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionTableTest,
    ::testing::Values(
        // args                                   help   force  gui    console mode    -r       -p
        OptionCase{{"setup"},                      false, false, false, false, Normal, "", ""},
        OptionCase{{"setup", "-s"},                false, false, false, false, Silent, "", ""},
        OptionCase{{"setup", "--silent"},          false, false, false, false, Silent, "", ""},
        OptionCase{{"setup", "-q"},                false, false, false, false, Quiet, "", ""},
        OptionCase{{"setup", "-q", "-s"},          false, false, false, false, Quiet, "", ""},
        OptionCase{{"setup", "-s", "-q"},          false, false, false, false, Quiet, "", ""},
        OptionCase{{"setup", "--silent", "--quiet"}, false, false, false, false, Quiet, "", ""},
        OptionCase{{"setup", "-fgc"},              false, true,  true,  true,  Normal, "", ""},
        OptionCase{{"setup", "--force", "--gui", "--console", "-s"}, false, true, true, true, Silent, "", ""},
        OptionCase{{"setup", "-c"},                false, false, false, true,  Normal, "", ""},
        OptionCase{{"setup", "-r", "/media/cd", "-p", "/media/cd/setup"},
                                                    false, false, false, false, Normal, "/media/cd", "/media/cd/setup"},
        OptionCase{{"setup", "-r=/x", "-r", "/y"}, false, false, false, false, Normal, "/y", ""},
        // A line that does not parse runs with the default flags and no values.
        OptionCase{{"setup", "-x", "-q", "-f"},    false, false, false, false, Normal, "", ""},
        OptionCase{{"setup", "-s", "-f", "positional"}, false, false, false, false, Normal, "", ""},
        OptionCase{{"setup", "-f", "-r"},          false, false, false, false, Normal, "", ""},
        OptionCase{{"setup", "--unknown"},         false, false, false, false, Normal, "", ""},
        // A request for help wins over everything else on the line.
        OptionCase{{"setup", "-h"},                true,  false, false, false, Normal, "", ""},
        OptionCase{{"setup", "--help"},            true,  false, false, false, Normal, "", ""},
        OptionCase{{"setup", "-?"},                true,  false, false, false, Normal, "", ""},
        OptionCase{{"setup", "-s", "-x", "--help"}, true, false, false, false, Normal, "", ""},
        OptionCase{{"setup", "-qfh"},              true,  false, false, false, Normal, "", ""},
        OptionCase{{"setup", "-r", "-h"},          true,  false, false, false, Normal, "", ""}));

struct NameCase {
    const char* argv0;
    bool install;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.argv0;
}

class ProgramNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProgramNameTest, DecidesTheMode)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(ParseCommandLine(Args({c.argv0})).flags.install, c.install ? 1u : 0u);
    // The mode comes from the name alone, also when the rest does not parse.
    EXPECT_EQ(ParseCommandLine(Args({c.argv0, "-x"})).flags.install, c.install ? 1u : 0u);
}

// The whole path counts, not just its last part: "/tmp/uninstall-kit/setup" is expected to
// uninstall although the program is called setup. Case matters, so "./Uninstall" and "./UNINSTALL"
// install.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramNameTest,
    ::testing::Values(NameCase{"./uninstall", false}, NameCase{"/opt/x/uninstall", false},
                      NameCase{"/usr/lib/vandor/uninstall", false},
                      NameCase{"/tmp/uninstall-kit/setup", false}, NameCase{"./Uninstall", true},
                      NameCase{"./UNINSTALL", true}, NameCase{"./setup", true},
                      NameCase{"/media/cd/linux/setup", true}));

} // namespace
