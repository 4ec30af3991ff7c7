// The installer when the storage fails it: an installation directory that
// fills up, trees that are read-only during an installation or a removal.
// Whatever fails, the system's own CAPI files must never be lost, and a final
// uninstallation must give the system back as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

namespace {

using namespace fault;

const std::string kInstall = "/usr/lib/vandor";

InstallerInvariant::SystemFiles Layout(bool lib32)
{
    InstallerInvariant::SystemFiles system;
    system.lib32 = lib32;
    return system;
}

std::string LayoutName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "WithLib32" : "WithoutLib32";
}

bool LogHas(const Sandbox& sandbox, const std::string& entry)
{
    return sandbox.Log().find(": " + entry + "\n") != std::string::npos;
}

// Changes below a directory (the directory itself included).
std::map<std::string, Change> ChangesBelow(const Sandbox& sandbox, const std::string& dir)
{
    std::map<std::string, Change> below;
    for (const auto& [path, change] : sandbox.Changes())
        if (path == dir || path.rfind(dir + "/", 0) == 0)
            below[path] = change;
    return below;
}

// The status a shell script reported for one of its commands ("NAME status N"
// on standard error), or -1.
int ReportedStatus(const RunResult& result, const std::string& name)
{
    std::smatch match;
    const std::regex line(name + " status ([0-9]+)");
    return std::regex_search(result.err, match, line) ? std::stoi(match.str(1)) : -1;
}

// ---------------------------------------------------------------- no fault

class NoFaultTest : public ::testing::TestWithParam<bool> {};

// The checker itself on the normal path: what the other cases are measured by.
TEST_P(NoFaultTest, InstallationAndUninstallationKeepTheInvariant)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox, Layout(GetParam()));
    invariant.Run({PackageDir() + "/setup", "-s", "-c"}, {0});
    ASSERT_EQ(sandbox.ReadLink(invariant.LibraryDir() + "/libcapi20.so.3"), kInstall + "/libcapi20.so.3");
    EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/system" + invariant.LibraryDir() + "/libcapi20.so.3"), invariant.System().library);
    invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, NoFaultTest, ::testing::Bool(), LayoutName);

// ---------------------------------------------------------------- disk full

// A payload of 3 MiB that no compression shrinks, for an installation
// directory of 2 MiB.
std::string OversizedPayload()
{
    return Archive({{"1/7/0/libcapi20.so.3", "package library\n", 0100755},
                    {"1/7/0/firmware.bin", Noise(3 << 20, 1), 0100644, true},
                    {"2/7/0/liesmich.txt", "Liesmich\n"}});
}

class DiskFullTest : public ::testing::TestWithParam<bool> {};

// The mount point cannot be removed while the file system is mounted on it:
// after the rollback it stays as an empty directory, the one trace of the
// test's own mount. The final uninstallation (without the mount) removes it.
TEST_P(DiskFullTest, PayloadLargerThanTheInstallationDirectoryIsRolledBack)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox, Layout(GetParam()));
    const std::string package = PackageWith(sandbox, "pkg", "data.zip", OversizedPayload());

    const RunResult result =
        invariant.Run(AfterShell(SmallInstallationFileSystem("2m"), {package + "/setup", "-s", "-f", "-c"}), {5});

    EXPECT_TRUE(LogHas(sandbox, "Couldn't write file " + kInstall + "/firmware.bin")) << sandbox.Log();
    EXPECT_NE(result.out.find("Installation aborted. Removing files and settings\n"), std::string::npos)
        << result.out;
    const std::map<std::string, Change> changes = sandbox.Changes();
    ASSERT_EQ(changes.size(), 1u) << DescribeChanges(changes);
    EXPECT_EQ(changes.begin()->first, kInstall);
    EXPECT_EQ(changes.begin()->second.type, Change::Directory);
    invariant.UninstallAndExpectSystemBack();
}

// Installs and then uninstalls in one run on a small installation file
// system: what the installation put there (the backups above all) goes with
// the run's namespace, so the removal must come in the same one. Standard
// error reports "install status N", "uninstall status N" and "cut short: NAME"
// for an uninstaller or a driver script left incomplete.
RunResult InstallAndUninstallOnSmallFileSystem(Sandbox& sandbox, InstallerInvariant& invariant,
                                               const std::string& size, const std::string& package)
{
    const std::string removal = sandbox.CopyPackage("removal");
    EXPECT_EQ(std::rename((removal + "/setup").c_str(), (removal + "/uninstall").c_str()), 0);
    const std::string script =
        SmallInstallationFileSystem(size) +
        " || exit 100\n"
        "\"$0\" -s -c; echo \"install status $?\" >&2\n"
        "if [ -e /usr/lib/vandor/uninstall ] && ! cmp -s \"$0\" /usr/lib/vandor/uninstall; then\n"
        "    echo 'cut short: uninstall' >&2\n"
        "fi\n"
        "if [ -e /usr/lib/vandor/runcapi.rc ] && ! grep -q '^esac' /usr/lib/vandor/runcapi.rc; then\n"
        "    echo 'cut short: runcapi.rc' >&2\n"
        "fi\n"
        "\"$1\"; echo \"uninstall status $?\" >&2\n";
    const RunResult result = invariant.Run({"/bin/sh", "-c", script, package + "/setup", removal + "/uninstall"}, {0},
                                           InstallerInvariant::Options(), InstallerInvariant::FaultReports::Allowed);
    EXPECT_EQ(result.err.find("cut short"), std::string::npos) << result.err;
    EXPECT_EQ(ReportedStatus(result, "uninstall"), 0) << result.err;
    return result;
}

// The payload fits, the backups of the system's files (each larger than the
// whole file system) and the uninstaller do not. The system's files must stay
// in place, unharmed, and not be overwritten by the package's.
TEST_P(DiskFullTest, NoRoomForTheBackupsTheSystemsFilesStayWhole)
{
    Sandbox sandbox;
    InstallerInvariant::SystemFiles system = Layout(GetParam());
    system.library = Noise(512 << 10, 2);
    system.header = "/* the system's own capi20.h, padded */\n" + std::string(512 << 10, ' ') + "\n";
    InstallerInvariant invariant(sandbox, system);

    const RunResult result = InstallAndUninstallOnSmallFileSystem(sandbox, invariant, "256k", sandbox.CopyPackage("pkg"));

    const int installed = ReportedStatus(result, "install");
    EXPECT_TRUE(installed == 0 || installed == 6) << result.err;
    invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, DiskFullTest, ::testing::Bool(), LayoutName);

// A payload that fills the installation file system to the last page (two
// headers of one page each, the rest one file): nothing PostInstall writes
// there fits, neither the uninstaller nor the driver script, nor a backup.
TEST(FaultMatrixDiskFull, NoRoomLeftAfterThePayloadNothingIsLeftHalfWritten)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string package = PackageWith(sandbox, "pkg", "data.zip",
                                            Archive({{"4/1/0/capi20.h", "/* the package's capi20.h */\n"},
                                                     {"4/1/0/capiextra.h", "/* a header the system lacks */\n"},
                                                     {"1/7/0/filler.bin", Noise(62 * 4096, 3), 0100644, true}}));

    const RunResult result = InstallAndUninstallOnSmallFileSystem(sandbox, invariant, "256k", package);

    EXPECT_EQ(ReportedStatus(result, "install"), 6) << result.err;
    EXPECT_TRUE(LogHas(sandbox, "Failed to create script " + kInstall + "/runcapi.rc")) << sandbox.Log();
    invariant.UninstallAndExpectSystemBack();
}


// ---------------------------------------------------------------- read-only trees

struct ReadOnlyCase {
    const char* name;
    bool lib32;
    std::string tree;                    // read-only during the installation
    std::set<int> statuses;
    std::vector<std::string> logEntries;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadOnlyInstallationTest : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyInstallationTest, GivesItsStatusAndLosesNothing)
{
    const ReadOnlyCase& c = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox, Layout(c.lib32));

    invariant.Run(AfterShell(ReadOnly(c.tree), {PackageDir() + "/setup", "-s", "-c"}), c.statuses,
                  InstallerInvariant::Options(), InstallerInvariant::FaultReports::Allowed);

    for (const std::string& entry : c.logEntries)
        EXPECT_TRUE(LogHas(sandbox, entry)) << entry << "\n" << sandbox.Log();
    EXPECT_TRUE(ChangesBelow(sandbox, c.tree).empty()) << DescribeChanges(ChangesBelow(sandbox, c.tree));
    EXPECT_TRUE(sandbox.ReadFile(invariant.LibraryDir() + "/libcapi20.so.3") == invariant.System().library ||
                sandbox.ReadFile(kInstall + "/backup/system" + invariant.LibraryDir() + "/libcapi20.so.3") == invariant.System().library)
        << "the system's library is neither in its place nor in the backup";
    invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(
    FaultMatrix, ReadOnlyInstallationTest,
    ::testing::Values(
        // No place for the runlevel script: the driver is built and started, but not hooked into the boot.
        ReadOnlyCase{"Etc", true, "/etc", {6}, {"don't know where to create runcapi.rc"}},
        // The installation directory cannot be made: every file fails, the copy is rolled back.
        ReadOnlyCase{"UsrLib", false, "/usr/lib", {5}, {"Couldn't create file " + kInstall + "/libcapi20.so.3"}},
        // The 32-bit library directory, the header directory, the device directory:
        // those links, headers and nodes are not made; the installation goes on.
        ReadOnlyCase{"Lib32", true, "/usr/lib32", {0}, {}},
        ReadOnlyCase{"Include", true, "/usr/include", {0}, {}},
        ReadOnlyCase{"Dev", true, "/dev", {0}, {}}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

// A removal or a second installation while a tree is read-only, after a
// complete installation.
struct ReadOnlyAfterwardsCase {
    const char* name;
    std::string program;                 // "uninstall" or "setup"
    std::string tree;
    std::set<int> statuses;
    std::vector<std::string> logEntries;
};

void PrintTo(const ReadOnlyAfterwardsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadOnlyAfterInstallationTest : public ::testing::TestWithParam<ReadOnlyAfterwardsCase> {};

TEST_P(ReadOnlyAfterInstallationTest, GivesItsStatusAndLosesNothing)
{
    const ReadOnlyAfterwardsCase& c = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    invariant.Run({PackageDir() + "/setup", "-s", "-c"}, {0});

    const std::vector<std::string> command = c.program == "uninstall"
                                                 ? std::vector<std::string>{kInstall + "/uninstall"}
                                                 : std::vector<std::string>{PackageDir() + "/setup", "-s", "-c"};
    invariant.Run(AfterShell(ReadOnly(c.tree), command), c.statuses, InstallerInvariant::Options(),
                  InstallerInvariant::FaultReports::Allowed);

    for (const std::string& entry : c.logEntries)
        EXPECT_TRUE(LogHas(sandbox, entry)) << entry << "\n" << sandbox.Log();

    // The system's library is still somewhere: in its place or in the backup.
    const std::string library = invariant.LibraryDir() + "/libcapi20.so.3";
    EXPECT_TRUE(sandbox.ReadFile(library) == invariant.System().library ||
                sandbox.ReadFile(kInstall + "/backup/system" + invariant.LibraryDir() + "/libcapi20.so.3") == invariant.System().library)
        << "the system's library is lost";
    invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(
    FaultMatrix, ReadOnlyAfterInstallationTest,
    ::testing::Values(
        // The removal reports success although the boot scripts stay; a later one removes them.
        ReadOnlyAfterwardsCase{"UninstallWithEtc", "uninstall", "/etc", {0}, {}},
        // The system's library cannot be put back: the removal fails and keeps
        // the backup and the uninstaller for another attempt.
        ReadOnlyAfterwardsCase{"UninstallWithLib32", "uninstall", "/usr/lib32", {7},
                               {"Couldn't restore the files in " + kInstall + "/backup"}},
        // Neither can the cleanup before a new installation: it fails before anything is copied.
        ReadOnlyAfterwardsCase{"ReinstallWithLib32", "setup", "/usr/lib32", {4},
                               {"Couldn't restore the files in " + kInstall + "/backup"}}),
    [](const ::testing::TestParamInfo<ReadOnlyAfterwardsCase>& info) { return std::string(info.param.name); });

} // namespace
