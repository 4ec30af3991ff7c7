// The installer with odd inputs: an oeminfo.dat that is binary, huge, not
// UTF-8 or has duplicate groups; answers that are too long, binary or cannot
// be decoded; a HOME that is unset, empty, missing or not writable; a package
// reached through a symbolic link. Every run must end with its status, write
// only where the installer writes, and a final uninstallation must leave the
// system as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/sandbox/CompleteInstall.h"
#include "tests/support/Checks.h"
#include "tests/support/FaultPackage.h"
#include "tests/support/HostFixtures.h"
#include "tests/support/InstallerInvariant.h"

namespace {

using namespace fault;

const std::string kInstall = "/usr/lib/vandor";
const std::string kVersion = " 3.6.5274";

// A run of the short way (-s -f with a kernel line the installer does not
// support, so no module is built) in a UTF-8 locale.
RunOptions ShortWay()
{
    RunOptions options = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
    options.env = {"LANG=C.UTF-8"};
    return options;
}

// Makes the root of the run's own namespace read-only, so that a log that
// would go to "/" cannot reach the machine's root directory.
const std::string kRootReadOnly = "mount -o remount,bind,ro /";

// ---------------------------------------------------------------- oeminfo.dat

struct OemInfoCase {
    const char* name;
    std::string content;
    std::string title;    // as the banner shows it
};

void PrintTo(const OemInfoCase& c, std::ostream* os)
{
    *os << c.name;
}

// The largest oeminfo.dat that is read (64 KiB), with its title first; and
// one of 4 MiB, which counts as missing.
std::string OemInfoOfSize(const std::string& title, size_t size)
{
    std::string text = "[OEM]\nAppTitle=" + title + "\n[Padding]\n";
    for (int line = 0; text.size() < size; ++line)
        text += "Key" + std::to_string(line) + "=" + std::string(60, 'v') + "\n";
    text.resize(size - 1);
    return text + "\n";
}

const size_t kOemInfoLimit = 64 << 10;

class OemInfoTest : public ::testing::TestWithParam<OemInfoCase> {};

// -r names the package directory, so the file is read at the start (the
// system check takes the title from there rather than parsing it again),
// copied into the installation and read by the installed uninstaller. A file
// too large to be read is not copied either.
TEST_P(OemInfoTest, InstallsWithTheTitleItGivesOrTheDefault)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string package = PackageWith(sandbox, "pkg", "oeminfo.dat", GetParam().content);
    RunOptions options = ShortWay();

    const RunResult result = invariant.Run({package + "/setup", "-s", "-f", "-c", "-r", package}, {0}, options,
                                           InstallerInvariant::FaultReports::Allowed);

    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), GetParam().title + kVersion + " Installer");
    if (GetParam().content.size() <= kOemInfoLimit)
        EXPECT_TRUE(sandbox.ReadFile(kInstall + "/oeminfo.dat") == GetParam().content) << "the copy differs";
    else
        EXPECT_FALSE(sandbox.Exists(kInstall + "/oeminfo.dat"));
    // The installed uninstaller reads the same file.
    invariant.UninstallAndExpectSystemBack(options, InstallerInvariant::FaultReports::Allowed);
}

INSTANTIATE_TEST_SUITE_P(
    FaultMatrix, OemInfoTest,
    ::testing::Values(OemInfoCase{"Binary", Noise(64 << 10, 11), "Vandor ISDN"},
                      OemInfoCase{"Largest", OemInfoOfSize("Largest ISDN", kOemInfoLimit), "Largest ISDN"},
                      OemInfoCase{"Huge", OemInfoOfSize("Huge ISDN", 4 << 20), "Vandor ISDN"},
                      OemInfoCase{"Latin1Title", "[OEM]\nAppTitle=Vandor ISDN f\xfcr B\xfcros\n",
                                  "Vandor ISDN f\xc3\xbcr B\xc3\xbcros"},
                      // The last of the same key wins, in whichever group header it came.
                      OemInfoCase{"DuplicateGroups",
                                  "[OEM]\nAppTitle=First\n[OEM]\nAppTitle=Second\n[Other]\nA=1\n[OEM]\nAppTitle=Third\n",
                                  "Third"},
                      OemInfoCase{"Empty", "", "Vandor ISDN"}),
    [](const ::testing::TestParamInfo<OemInfoCase>& info) { return std::string(info.param.name); });

// AddressSanitizer reserves terabytes of address space, and the emulator
// reserves the guest's: neither runs under a limit of its own.
bool CanLimitAddressSpace()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    return !UnderEmulation();
}

// Under sudo HOME is often the calling user's, so any user can put an
// oeminfo.dat there. A sparse one of 5 GiB, at either place the title is read
// from (the -r directory, or HOME without -r), counts as missing: the default
// title, one line in the log naming it, nothing copied into the installation,
// and no more memory than a run without it takes. Natively the run has 512 MiB
// of address space; the i686 program, under emulation, has 4 GiB, less than
// the file.
TEST(OemInfoBoundTest, AHugeSparseFileCountsAsMissingAtEitherPlace)
{
    const std::string expectedOutput =
        "Vandor ISDN 3.6.5274 Installer\n\nPreparing the system for the installation...\nCopying files...\n"
        "(    Copying file [0-9a-f]+/[0-9a-f]+/[0-9a-f]+/[^/\n]+\n)+"
        "Finishing the installation...\nVandor ISDN 3\\.6\\.5274 has been installed completely and started\n";
    for (const bool fromHome : {false, true}) {
        SCOPED_TRACE(fromHome ? "HOME" : "-r");
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        const std::string dir = fromHome ? sandbox.Home() : sandbox.Home() + "/medium";
        mkdir(dir.c_str(), 0755);
        const std::string file = dir + "/oeminfo.dat";
        WriteHostFile(file, "[OEM]\nAppTitle=Planted ISDN\n");
        ASSERT_EQ(truncate(file.c_str(), 5ll << 30), 0);
        std::vector<std::string> command = {PackageDir() + "/setup", "-s", "-f", "-c"};
        if (!fromHome)
            command.insert(command.end(), {"-r", dir});
        if (CanLimitAddressSpace())
            command = AfterShell("ulimit -v 524288", command);

        const RunResult result = invariant.Run(command, {0}, ShortWay());

        EXPECT_TRUE(std::regex_match(result.out, std::regex(expectedOutput))) << result.out;
        EXPECT_EQ(result.err, "");
        const auto runs = complete::LogRuns(sandbox.Log());
        ASSERT_EQ(runs.size(), 1u) << sandbox.Log();
        EXPECT_EQ(complete::Lines(runs[0]),
                  complete::Lines({file + " is larger than 65536 bytes and counts as missing",
                                   "Only Linux kernels 2.4.x, 2.6.x and 3.x are supported, 'uname -r' reports " +
                                       InstallerInvariant::kUnsupportedRelease,
                                   "PreInstall started", "PreInstall finished", "PostInstall started",
                                   "Exec(udevcontrol reload_rules)", "Exec(udevcontrol reload_rules) returned 0:",
                                   "PostInstall finished"}));
        EXPECT_FALSE(sandbox.Exists(kInstall + "/oeminfo.dat"));
        invariant.UninstallAndExpectSystemBack(ShortWay());
    }
}

// ---------------------------------------------------------------- answers

// Normal mode: odd lines answer nothing; the question comes again, "y" answers
// it, and "n" at the confirmation ends the run with status 3 and nothing
// changed. Which lines are odd in which locale is the answer driver's table
// (DialogueAnswerTest); this run shows the installer reads its answers that way.
TEST(FaultMatrixAnswers, OddLinesAskAgainAndChangeNothing)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    RunOptions options = InstallerInvariant::Options();
    options.env = {"LANG=C"};
    options.stdinText = std::string("\x01\x02\x7f\x1b[A\n\0\0\n", 10) + std::string(600, '\xe4') + "\ny\nn\n";

    const RunResult result = invariant.Run({PackageDir() + "/setup"}, {3}, options);

    EXPECT_EQ(CountOf(result.out, "Install the console tools? [Y/n] "), 5) << result.out;
    EXPECT_EQ(CountOf(result.out, "Do you want to carry out the installation [Y/n] "), 1) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
}

// ---------------------------------------------------------------- HOME

bool LogHasRun(const std::string& log)
{
    return log.find("--- Installer started on ") != std::string::npos &&
           log.find(": PreInstall finished\n") != std::string::npos;
}

// Root without a usable HOME: the log goes to root's home from the password
// database (/root here, inside the sandbox), never to the root directory.
TEST(FaultMatrixHome, UnsetOrEmptyHomeLogsToRootsHome)
{
    for (const std::string& setting : {std::string("-HOME"), std::string("HOME=")}) {
        SCOPED_TRACE(setting);
        const std::string rootLogOnHost = HostEntry("/setup.log");
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        RunOptions options = ShortWay();
        options.env.push_back(setting);

        invariant.Run(AfterShell(kRootReadOnly, {PackageDir() + "/setup", "-s", "-f", "-c"}), {0},
                      options);

        EXPECT_TRUE(LogHasRun(sandbox.ReadFile("/root/setup.log"))) << sandbox.ReadFile("/root/setup.log");
        EXPECT_EQ(sandbox.Log(), "");
        EXPECT_EQ(HostEntry("/setup.log"), rootLogOnHost);
        invariant.UninstallAndExpectSystemBack(ShortWay());
    }
}

// A HOME that does not exist or cannot be written: the run goes on without a
// log, and no directory is made for one.
TEST(FaultMatrixHome, MissingOrReadOnlyHomeInstallsWithoutALog)
{
    {
        SCOPED_TRACE("missing");
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        const std::string home = sandbox.Home() + "/missing";
        RunOptions options = ShortWay();
        options.env.push_back("HOME=" + home);
        invariant.Run({PackageDir() + "/setup", "-s", "-f", "-c"}, {0}, options);
        EXPECT_FALSE(OnHost(home));
        EXPECT_TRUE(sandbox.Exists(kInstall + "/uninstall"));
        invariant.UninstallAndExpectSystemBack(ShortWay());
    }
    {
        SCOPED_TRACE("read-only");
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        const std::string home = sandbox.Home();
        const std::string script = "mount --bind '" + home + "' '" + home + "' && mount -o remount,bind,ro '" + home + "'";
        invariant.Run(AfterShell(script, {PackageDir() + "/setup", "-s", "-f", "-c"}), {0}, ShortWay());
        EXPECT_FALSE(OnHost(home + "/setup.log"));
        EXPECT_TRUE(sandbox.Exists(kInstall + "/uninstall"));
        invariant.UninstallAndExpectSystemBack(ShortWay());
    }
}

// An ordinary user whose HOME is not writable, or not set (its home from the
// password database does not exist): refused as before, no log, nothing changed.
TEST(FaultMatrixHome, UnprivilegedUserWithoutAWritableHomeChangesNothing)
{
    for (const std::string& setting : {std::string("HOME=/usr/share"), std::string("-HOME")}) {
        SCOPED_TRACE(setting);
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        RunOptions options = ShortWay();
        options.unprivileged = true;
        options.env.push_back(setting);
        invariant.Run({PackageDir() + "/setup", "-s", "-f", "-c"}, {1}, options);
        EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
        invariant.UninstallAndExpectSystemBack(ShortWay());
    }
}

// ---------------------------------------------------------------- package through a link

// The package directory is the installer's real directory: through a link to
// the directory or to the program, the payload, the catalogs and oeminfo.dat
// are found and the installed uninstaller is the package's installer.
TEST(FaultMatrixPackage, ReachedThroughASymbolicLinkInstallsTheWholePackage)
{
    for (const bool linkToDirectory : {true, false}) {
        SCOPED_TRACE(linkToDirectory ? "link to the directory" : "link to the program");
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        const std::string package = PackageWith(sandbox, "pkg", "oeminfo.dat", "[OEM]\nAppTitle=Linked ISDN\n");
        const std::string parent = package.substr(0, package.rfind('/'));
        std::string program, oemDir;
        if (linkToDirectory) {
            ASSERT_EQ(symlink("pkg", (parent + "/through-link").c_str()), 0);
            program = parent + "/through-link/setup";
            oemDir = parent + "/through-link";
        } else {
            ASSERT_EQ(mkdir((parent + "/elsewhere").c_str(), 0755), 0);
            ASSERT_EQ(symlink((package + "/setup").c_str(), (parent + "/elsewhere/setup").c_str()), 0);
            program = parent + "/elsewhere/setup";
            oemDir = package;
        }
        RunOptions options = InstallerInvariant::Options();
        options.env = {"LANG=C.UTF-8"};

        const RunResult result = invariant.Run({program, "-s", "-c", "-r", oemDir}, {0}, options);

        EXPECT_EQ(result.out.rfind("Linked ISDN" + kVersion + " Installer\n", 0), 0u) << result.out;
        EXPECT_TRUE(sandbox.ReadFile(kInstall + "/uninstall") == ReadHostFile(package + "/setup"));
        EXPECT_TRUE(sandbox.Exists(kInstall + "/de/setup.mo"));
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/oeminfo.dat"), "[OEM]\nAppTitle=Linked ISDN\n");
        EXPECT_TRUE(sandbox.Exists(kInstall + "/libcapi20.so.3"));
        invariant.UninstallAndExpectSystemBack();
    }
}

} // namespace
