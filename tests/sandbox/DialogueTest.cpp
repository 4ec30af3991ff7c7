// The installer's whole console dialogue, run in the sandbox: help, the root
// check, the kernel warning in every output mode, the component rules, the
// confirmation, installation, failures and removal, the log, the language and
// the package directory.
#include "tests/sandbox/CompleteInstall.h"
#include "tests/sandbox/Dialogue.h"
#include "tests/support/Checks.h"
#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

#include <dlfcn.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <sys/stat.h>

namespace {

using namespace dialogue;
using fault::WriteHostFile;

// The disk-space line: both sizes in the shown units, then an empty line.
const std::regex kDiskSpaceLine(
    "Verfügbarer Platz [0-9]+(kB|\\.[0-9]MB|\\.[0-9]GB), benötigter Platz [0-9]+(kB|\\.[0-9]MB|\\.[0-9]GB)\n\n");

// The free space as the disk-space line in the output shows it.
std::string FreeSpaceShown(const std::string& out)
{
    std::smatch match;
    return std::regex_search(out, match, std::regex("Verfügbarer Platz ([^,]*),")) ? match.str(1) : "";
}

using complete::LoggedRuns;

// A run's log without kernel sources: the one failed system check.
const std::string kKernelCheck =
    "Die Kernelsourcecodes sind nicht vollständig installiert, 'uname -r' meldet " + kRelease + "|";
const std::string kKernelChecked = kKernelCheck + "\n";

// A copy of the package whose installer is named "uninstall".
std::string UninstallerCopy(Sandbox& sandbox)
{
    const std::string dir = sandbox.CopyPackage();
    EXPECT_EQ(rename((dir + "/setup").c_str(), (dir + "/uninstall").c_str()), 0);
    return dir + "/uninstall";
}

class DialogueTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GERMAN_LOCALE(); }

    std::string LogPath() const { return sandbox.Home() + "/setup.log"; }

    Sandbox sandbox;
};

// ---------------------------------------------------------------- command line

// The spellings of a request for help are the command line table's matter (CommandLineTest).
TEST_F(DialogueTest, HelpPrintsTheUsageAndDoesNothingElse)
{
    const RunResult result = sandbox.Run({kSetup, "-s", "-x", "--help"}, German());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: setup [-r <str>] [-p <str>] [-s] [-q] [-f] [-g] [-c]"), std::string::npos)
        << result.err;
    EXPECT_EQ(sandbox.Log(), "") << "a request for help must not even open the log";
    EXPECT_TRUE(sandbox.Changes().empty());
}

TEST_F(DialogueTest, UninstallerAskedForHelpRemovesNothing)
{
    sandbox.AddFile("/usr/lib/vandor/oeminfo.dat", "[OEM]\nAppTitle=Vandor ISDN\n");
    sandbox.AddFile("/usr/lib/vandor/runcapi.rc", "#!/bin/sh\n", 0755);
    sandbox.AddFile("/etc/init.d/runcapi.rc", "#!/bin/sh\n", 0755);
    const std::string uninstall = UninstallerCopy(sandbox);
    for (const char* help : {"--help", "-h", "-?"}) {
        const RunResult result = sandbox.Run({uninstall, "-x", help}, German());
        EXPECT_EQ(result.exitStatus, 0) << help;
        EXPECT_EQ(result.out, "") << help;
    }
    EXPECT_TRUE(sandbox.Changes().empty());
    EXPECT_TRUE(sandbox.Exists("/usr/lib/vandor/runcapi.rc"));
    EXPECT_EQ(sandbox.Log(), "");
}

TEST_F(DialogueTest, ALineThatDoesNotParseRunsWithDefaultFlags)
{
    // -s is ignored with the rest of the line: the question of Normal mode comes.
    const RunResult result = sandbox.Run({kSetup, "-s", "-f", "-x"}, German("n\n"));
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, kBanner + KernelWarning(LogPath()) + kContinue + kAborted);
    EXPECT_NE(result.err.find("Unknown option 'x'"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Usage: setup"), std::string::npos) << result.err;
}

// ---------------------------------------------------------------- root check

TEST_F(DialogueTest, WithoutRootRightsNothingHappens)
{
    const std::string setup = sandbox.CopyPackage("install") + "/setup";
    const std::string uninstall = UninstallerCopy(sandbox);
    RunOptions options = German();
    options.unprivileged = true;
    for (const std::string& program : {setup, uninstall}) {
        RunResult result = sandbox.Run({program}, options);
        EXPECT_EQ(result.exitStatus, 1) << program;
        EXPECT_EQ(result.out, kBanner + kAdministrator) << program;
        EXPECT_EQ(result.err, "") << program;

        result = sandbox.Run({program, "-q"}, options);
        EXPECT_EQ(result.exitStatus, 1) << program;
        EXPECT_EQ(result.out, "") << program;
        EXPECT_EQ(result.err, "") << program;
    }
    // Each run checks the system before it knows who runs it.
    EXPECT_EQ(LoggedRuns(sandbox.Log()), kKernelChecked + kKernelChecked + kKernelChecked + kKernelChecked);
    EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
}

// ---------------------------------------------------------------- kernel warning

// No kernel sources in the sandbox: the driver cannot be built. Normal mode
// warns and asks (-f counts only with -s or -q); -s and -q stop unless -f
// forces the run on, which then installs all but the driver.
struct UnsuitableKernelCase {
    const char* name;
    std::vector<std::string> args;
    std::string answers;
    int status;
    // All of standard output: "<log>" stands for the log's path, "<free>" for
    // the free space shown.
    std::string out;
    // Every entry logged after the failed check of the kernel sources.
    std::string log;
};

void PrintTo(const UnsuitableKernelCase& c, std::ostream* os)
{
    *os << c.name;
}

// The copy lines of an installation without the driver.
const std::string kCopiedWithoutTheDriver =
    "    Kopiere Datei 1/7/0/libcapi20.so.2\n"
    "    Kopiere Datei 1/7/0/libcapi20.so.3\n"
    "    Kopiere Datei 1/2/0/capicfg\n"
    "    Kopiere Datei 1/2/0/tracer\n"
    "    Kopiere Datei 2/7/0/liesmich.txt\n"
    "    Kopiere Datei 3/7/0/readme.txt\n";

// The log of an installation without the driver: nothing is built or started.
const std::string kInstalledWithoutTheDriver =
    "PreInstall started|PreInstall finished|PostInstall started|Exec(udevcontrol reload_rules)|"
    "Exec(udevcontrol reload_rules) returned 0:|PostInstall finished|";

const UnsuitableKernelCase kUnsuitableKernelCases[] = {
    {"NormalNo", {}, "n\n", 2, kBanner + KernelWarning("<log>") + kContinue + kAborted, ""},
    {"NormalForcedNo", {"-f"}, "n\n", 2, kBanner + KernelWarning("<log>") + kContinue + kAborted, ""},
    // Neither the driver nor the console tools: nothing left to install.
    {"NormalYesWithoutTools", {}, "y\nn\nn\n", 3,
     kBanner + KernelWarning("<log>") + kContinue + kConsoleTools +
         "Verfügbarer Platz <free>, benötigter Platz 0kB\n\n" + kConfirm + kAborted,
     ""},
    {"Silent", {"-s"}, "", 2, kBanner + kAborted, ""},
    {"Quiet", {"-q"}, "", 2, "", ""},
    // Forced: no warning, no question, and the driver itself is left out.
    {"SilentForced", {"-s", "-f", "-c"}, "", 0,
     kBanner + kPreparing + kCopying + kCopiedWithoutTheDriver + kFinishing + kInstalled, kInstalledWithoutTheDriver},
    {"QuietForced", {"-q", "-f", "-c"}, "", 0, "", kInstalledWithoutTheDriver},
};

class UnsuitableKernelTest : public DialogueTest, public ::testing::WithParamInterface<UnsuitableKernelCase> {};

TEST_P(UnsuitableKernelTest, StopsOrGoesOnAsTheModeAndTheAnswersSay)
{
    const UnsuitableKernelCase& c = GetParam();
    sandbox.AddDirectory("/etc/udev/rules.d");
    std::vector<std::string> argv = {kSetup};
    argv.insert(argv.end(), c.args.begin(), c.args.end());

    const RunResult result = sandbox.Run(argv, German(c.answers));

    std::string out = c.out;
    for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"<log>", LogPath()},
                                             {"<free>", FreeSpaceShown(result.out)}})
        if (const size_t at = out.find(placeholder); at != std::string::npos)
            out.replace(at, placeholder.size(), value);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(LoggedRuns(sandbox.Log()), kKernelCheck + c.log + "\n");
    if (c.status != 0) {
        EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
        return;
    }
    EXPECT_TRUE(sandbox.Exists("/usr/lib/vandor/libcapi20.so.2"));
    EXPECT_TRUE(sandbox.Exists("/usr/lib/vandor/capicfg"));
    EXPECT_FALSE(sandbox.Exists("/usr/lib/vandor/rmtcapi"));
    EXPECT_FALSE(sandbox.Exists("/usr/lib/vandor/build"));
    EXPECT_TRUE(sandbox.Calls("insmod").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsuitableKernelTest, ::testing::ValuesIn(kUnsuitableKernelCases),
                         [](const ::testing::TestParamInfo<UnsuitableKernelCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- confirmation

TEST_F(DialogueTest, DecliningTheConfirmationChangesNothing)
{
    sandbox.AddKernelTree(kRelease);
    const RunResult result = sandbox.Run({kSetup}, German("\nn\n"));
    EXPECT_EQ(result.exitStatus, 3);
    const std::string head = kBanner + kConsoleTools;
    ASSERT_EQ(result.out.substr(0, head.size()), head) << result.out;
    const std::string tail = kConfirm + kAborted;
    ASSERT_GE(result.out.size(), head.size() + tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    const std::string diskSpace = result.out.substr(head.size(), result.out.size() - head.size() - tail.size());
    EXPECT_TRUE(std::regex_match(diskSpace, kDiskSpaceLine)) << diskSpace;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(LoggedRuns(sandbox.Log()), "\n") << "a run that changes nothing logs nothing but its start";
    EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
}

// ---------------------------------------------------------------- components

// As the installer under test finds it: under emulation an i386 program,
// which loads only the 32-bit library.
bool HostHasGtk2()
{
    if (UnderEmulation()) {
        FILE* cache = popen("/sbin/ldconfig -p", "r");
        std::string entries;
        char buffer[4096];
        for (size_t got; cache && (got = fread(buffer, 1, sizeof buffer, cache)) > 0;)
            entries.append(buffer, got);
        if (cache)
            pclose(cache);
        return entries.find("\tlibgtk-x11-2.0.so.0 (libc6) =>") != std::string::npos;
    }
    void* library = dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (library)
        dlclose(library);
    return library != nullptr;
}

struct ComponentCase {
    const char* name;
    std::vector<std::string> args;
    std::string answers;
    bool consoleTools;
    bool graphicalTools;   // when the machine has GTK 2 at all
};

void PrintTo(const ComponentCase& c, std::ostream* os)
{
    *os << c.name;
}

class ComponentRulesTest : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(ComponentRulesTest, InstallsTheChosenTools)
{
    REQUIRE_GERMAN_LOCALE();
    const ComponentCase& c = GetParam();
    Sandbox sandbox;
    sandbox.AddKernelTree(kRelease);
    std::vector<std::string> argv = {kSetup};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult result = sandbox.Run(argv, German(c.answers));
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_TRUE(sandbox.Exists("/usr/lib/vandor/rmtcapi"));
    EXPECT_EQ(sandbox.Exists("/usr/lib/vandor/capicfg"), c.consoleTools);
    EXPECT_EQ(sandbox.Exists("/usr/lib/vandor/tracer"), c.consoleTools);
    EXPECT_EQ(sandbox.Exists("/usr/lib/vandor/capiview"), c.graphicalTools && HostHasGtk2());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentRulesTest,
    ::testing::Values(ComponentCase{"NormalEnter", {}, "\n\n", true, false},
                      ComponentCase{"NormalNoConsoleTools", {}, "n\n\n", false, false},
                      ComponentCase{"NormalIgnoresSwitches", {"-g"}, "\n\n", true, false},
                      ComponentCase{"Silent", {"-s"}, "", false, false},
                      ComponentCase{"SilentConsole", {"-s", "-c"}, "", true, false},
                      ComponentCase{"SilentGui", {"-s", "-g"}, "", false, true},
                      ComponentCase{"QuietBoth", {"-q", "-gc"}, "", true, true}),
    [](const ::testing::TestParamInfo<ComponentCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- installation and removal

// Enter at every question, the whole dialogue and the installed uninstaller:
// CompleteInstallTest (NormalGerman); the same dialogue ending in a failed
// build: CompleteInstallFailureTest.

TEST_F(DialogueTest, QuietUninstallerPrintsNothing)
{
    const std::string uninstall = UninstallerCopy(sandbox);
    const RunResult result = sandbox.Run({uninstall, "-q"}, German());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(DialogueTest, FailedCopyIsRolledBack)
{
    sandbox.AddKernelTree(kRelease);
    // A directory where the payload puts a file: that file cannot be created.
    sandbox.AddDirectory("/usr/lib/vandor/rmtcapi");
    const RunResult result = sandbox.Run({kSetup, "-s", "-c"}, German());
    EXPECT_EQ(result.exitStatus, 5);
    const std::string tail = "    Kopiere Datei 3/7/0/readme.txt\n" + kRollback;
    ASSERT_GE(result.out.size(), tail.size());
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail) << result.out;
    EXPECT_EQ(result.out.find(kFinishing), std::string::npos);
    EXPECT_FALSE(sandbox.Exists("/usr/lib/vandor/libcapi20.so.2"));
    EXPECT_NE(sandbox.Log().find("Couldn't create file /usr/lib/vandor/rmtcapi"), std::string::npos);
}

// ---------------------------------------------------------------- log

TEST_F(DialogueTest, EachRunAppendsToTheLog)
{
    EXPECT_EQ(sandbox.Run({kSetup}, German("n\n")).exitStatus, 2);
    const std::string first = sandbox.Log();
    EXPECT_EQ(first.rfind("--- Installer started on ", 0), 0u) << first;
    EXPECT_EQ(sandbox.Run({kSetup}, German("n\n")).exitStatus, 2);
    const std::string both = sandbox.Log();
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(CountOf(both, "--- Installer started on "), 2);
}

// The kernel warning points to the log only when there is one.
TEST_F(DialogueTest, WithoutAHomeDirectoryThereIsNoLogAndNoPointerToIt)
{
    const std::string home = sandbox.Home() + "/missing";
    RunOptions options = German("n\n");
    options.env.push_back("HOME=" + home);
    const RunResult result = sandbox.Run({kSetup}, options);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, kBanner + "Der CAPI Treiber kann auf diesem System nicht installiert werden.\n\n" +
                              kContinue + kAborted);
    EXPECT_FALSE(OnHost(home));
}

// ---------------------------------------------------------------- product title

TEST_F(DialogueTest, BannerNamesTheTitleOfTheOemDirectory)
{
    const std::string oem = sandbox.Home() + "/oem";
    mkdir(oem.c_str(), 0755);
    WriteHostFile(oem + "/oeminfo.dat", "[OEM]\nAppTitle=Probe ISDN\n");
    RunResult result = sandbox.Run({kSetup, "-s", "-r", oem}, German());
    EXPECT_EQ(result.out, "Probe ISDN 3.6.5274 Installer\n\n" + kAborted);

    // Without -r the file in the home directory counts, not the package's.
    WriteHostFile(sandbox.Home() + "/oeminfo.dat", "[oem]\napptitle=Heim ISDN\n");
    result = sandbox.Run({kSetup, "-s"}, German());
    EXPECT_EQ(result.out, "Heim ISDN 3.6.5274 Installer\n\n" + kAborted);
}

// ---------------------------------------------------------------- language and package directory

const std::string kEnglishStop =
    "Vandor ISDN 3.6.5274 Installer\n\nThe CAPI driver cannot be installed on this system.\n\n"
    "You will find more detailed information in the file LOG.\n\n"
    "Do you want to continue the installation anyway? [Y/n] Installation aborted\n";

std::string EnglishStop(const std::string& logPath)
{
    return std::regex_replace(kEnglishStop, std::regex("LOG"), logPath);
}

struct LanguageCase {
    const char* name;
    const char* lang;   // empty: LANG not set
    bool german;
};

void PrintTo(const LanguageCase& c, std::ostream* os)
{
    *os << c.name;
}

class LanguageTest : public DialogueTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, SpeaksTheUsersLanguageWhenThePackageHasIt)
{
    ASSERT_TRUE(HaveLocale("fr_FR.utf8")) << "run scripts/make-locales.sh";
    RunOptions options;
    options.stdinText = "n\n";
    if (*GetParam().lang)
        options.env = {std::string("LANG=") + GetParam().lang};
    const RunResult result = sandbox.Run({kSetup}, options);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out,
              GetParam().german ? kBanner + KernelWarning(LogPath()) + kContinue + kAborted : EnglishStop(LogPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageTest,
    ::testing::Values(LanguageCase{"German", "de_DE.UTF-8", true},
                      LanguageCase{"FrenchWithoutCatalog", "fr_FR.UTF-8", false},
                      // A locale that is not generated on the machine: the library does not know the language.
                      LanguageCase{"UnknownToTheLibrary", "it_IT.UTF-8", false},
                      LanguageCase{"NoLanguageSet", "", false}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST_F(DialogueTest, CatalogsComeFromThePackageDirectory)
{
    const std::string withoutCatalogs = sandbox.CopyPackage("bare");
    ASSERT_EQ(system(("rm -r '" + withoutCatalogs + "/en' '" + withoutCatalogs + "/de'").c_str()), 0);
    const std::string complete = sandbox.CopyPackage("complete");

    // Without an English catalog in its own directory the program shows its own German texts...
    RunOptions options;
    options.stdinText = "n\n";
    options.env = {"LANG=fr_FR.UTF-8"};
    RunResult result = sandbox.Run({withoutCatalogs + "/setup"}, options);
    EXPECT_EQ(result.out, kBanner + KernelWarning(LogPath()) + kContinue + kAborted);

    // ...and with -p it takes them from the package the path points into.
    result = sandbox.Run({withoutCatalogs + "/setup", "-p", complete + "/setup"}, options);
    EXPECT_EQ(result.out, EnglishStop(LogPath()));

    // A German user of a package without a German directory reads English.
    const std::string englishOnly = sandbox.CopyPackage("english");
    ASSERT_EQ(system(("rm -r '" + englishOnly + "/de'").c_str()), 0);
    result = sandbox.Run({englishOnly + "/setup"}, German("n\n"));
    EXPECT_EQ(result.out, EnglishStop(LogPath()));
}

} // namespace

namespace {

// A catalog may put a message's arguments in another order ("%2$s"): the
// program prints each where the translation puts it. The package's English
// catalog is replaced by one whose disk-space line names the required space
// first; nothing is to be installed, so that is 0kB.
TEST_F(DialogueTest, ATranslationThatReordersTheArgumentsPrintsEachInItsPlace)
{
    const std::string package = sandbox.CopyPackage();
    std::ifstream original(SOURCE_DIR "/po/en.po");
    std::stringstream text;
    text << original.rdbuf();
    std::string po = text.str();
    const std::string line = "msgstr \"Available space %s, required space %s\"";
    const size_t at = po.find(line);
    ASSERT_NE(at, std::string::npos) << "po/en.po has no disk-space line";
    po.replace(at, line.size(), "msgstr \"Required space %2$s, available space %1$s\"");
    WriteHostFile(package + "/reordered.po", po);
    ASSERT_EQ(system(("msgfmt --check -o '" + package + "/en/setup.mo' '" + package + "/reordered.po'").c_str()), 0);

    RunOptions options;
    options.stdinText = "y\nn\nn\n";
    options.env = {"LANG=en_US.UTF-8"};
    const RunResult result = sandbox.Run({package + "/setup"}, options);
    EXPECT_EQ(result.exitStatus, 3) << result.err;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\\[Y/n\\] Required space 0kB, available space [0-9]+"
                                                         "(kB|\\.[0-9]MB|\\.[0-9]GB)\n\n")))
        << result.out;
    EXPECT_EQ(result.err, "");
}

} // namespace
