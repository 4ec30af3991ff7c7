// The installer when the storage fails it: an installation directory that
// fills up, trees that are read-only during an installation or a removal.
// Whatever fails, the system's own CAPI files must never be lost, and a final
// uninstallation must give the system back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/sandbox/CompleteInstall.h"
#include "tests/support/Checks.h"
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

// Changes below a directory (the directory itself included).
std::map<std::string, Change> ChangesBelow(const Sandbox& sandbox, const std::string& dir)
{
    std::map<std::string, Change> below;
    for (const auto& [path, change] : sandbox.Changes())
        if (path == dir || path.rfind(dir + "/", 0) == 0)
            below[path] = change;
    return below;
}

// What one run changed: each path whose state differs between the changes
// before it and after it, with its state after it ("the system's" where it is
// as the fixture had it).
std::string ChangedBetween(const std::map<std::string, Change>& before, const std::map<std::string, Change>& after)
{
    const auto same = [](const Change& a, const Change& b) {
        return a.kind == b.kind && a.type == b.type && a.mode == b.mode && a.content == b.content &&
               a.target == b.target;
    };
    std::set<std::string> paths;
    for (const auto* changes : {&before, &after})
        for (const auto& [path, change] : *changes)
            paths.insert(path);
    std::string text;
    for (const std::string& path : paths) {
        const auto was = before.find(path);
        const auto is = after.find(path);
        if (was != before.end() && is != after.end() && same(was->second, is->second))
            continue;
        const char* state = is == after.end()                 ? "the system's"
                            : is->second.kind == Change::Added ? "added"
                            : is->second.kind == Change::Deleted ? "deleted"
                                                                 : "modified";
        text += path + ": " + state + "\n";
    }
    return text;
}

// The status a shell script reported for one of its commands ("NAME status N"
// on standard error), or -1.
int ReportedStatus(const RunResult& result, const std::string& name)
{
    std::smatch match;
    const std::regex line(name + " status ([0-9]+)");
    return std::regex_search(result.err, match, line) ? std::stoi(match.str(1)) : -1;
}

// Standard error without the library's time stamps ("12:34:56: ") at the line starts.
std::string WithoutTimes(const std::string& err)
{
    return std::regex_replace(err, std::regex("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}: "), "$1");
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
    EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/lib/libcapi20.so.3"), invariant.System().library);
    invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, NoFaultTest, ::testing::Bool(), LayoutName);

// A payload without entries for the language directories: the catalogs have no
// directory to go to. That is the package's choice, not a fault of the run:
// neither the console nor the log says a word of it.
TEST(FaultMatrixNoFault, PackageWithoutLanguageEntriesKeepsTheInvariant)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string package =
        PackageWith(sandbox, "pkg", "data.zip",
                    Archive({{"1/7/0/libcapi20.so.3", "package library\n", 0100755},
                             {"1/1/0/rmtcapi", "#!/bin/sh\n# fixture tool\n", 0100755}}));
    const RunOptions options = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);

    invariant.Run({package + "/setup", "-s", "-f", "-c"}, {0}, options);

    EXPECT_TRUE(sandbox.Exists(kInstall + "/uninstall"));
    EXPECT_FALSE(sandbox.Exists(kInstall + "/de"));
    EXPECT_FALSE(sandbox.Exists(kInstall + "/en"));
    const std::vector<std::vector<std::string>> runs = complete::LogRuns(sandbox.Log());
    ASSERT_EQ(runs.size(), 1u) << sandbox.Log();
    EXPECT_EQ(complete::Lines(runs[0]),
              complete::Lines({"Only Linux kernels 2.4.x, 2.6.x and 3.x are supported, 'uname -r' reports " +
                                   InstallerInvariant::kUnsupportedRelease,
                               "PreInstall started", "PreInstall finished", "PostInstall started",
                               "Exec(udevcontrol reload_rules)", "Exec(udevcontrol reload_rules) returned 0:",
                               "PostInstall finished"}));
    invariant.UninstallAndExpectSystemBack(options);
}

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

// What the rollback leaves is listed while the small file system is still
// mounted: it goes with the run's namespace, and with it whatever a missing
// rollback would have left there. The mount point cannot be removed while the
// file system is mounted on it: after the rollback it stays as an empty
// directory, the one trace of the test's own mount. The final uninstallation
// (without the mount) removes it.
TEST_P(DiskFullTest, PayloadLargerThanTheInstallationDirectoryIsRolledBack)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox, Layout(GetParam()));
    const std::string package = PackageWith(sandbox, "pkg", "data.zip", OversizedPayload());
    const std::string script = SmallInstallationFileSystem("2m") +
                               " || exit 100\n"
                               "\"$0\" \"$@\"; status=$?\n"
                               "echo '--- left in the installation directory:'\n"
                               "ls -A " + kInstall + "\n"
                               "exit $status\n";

    const RunResult result = invariant.Run({"/bin/sh", "-c", script, package + "/setup", "-s", "-f", "-c"}, {5});

    EXPECT_EQ(result.out, "Vandor ISDN 3.6.5274 Installer\n\n"
                          "Preparing the system for the installation...\n"
                          "Copying files...\n"
                          "    Copying file 1/7/0/libcapi20.so.3\n"
                          "    Copying file 1/7/0/firmware.bin\n"
                          "    Copying file 2/7/0/liesmich.txt\n"
                          "Installation aborted. Removing files and settings\n"
                          "--- left in the installation directory:\n");
    // The copy goes on with the next file, which finds no room either; the
    // rollback then takes out what the run put in, and leaves the full file
    // system's mount point.
    EXPECT_EQ(complete::Lines(complete::LogRuns(sandbox.Log()).at(0)),
              complete::Lines({"PreInstall started", "PreInstall finished",
                               "Couldn't write file " + kInstall + "/firmware.bin",
                               "Couldn't write file " + kInstall + "/de/liesmich.txt", "PreInstall started",
                               "PreInstall finished", "Left the mount point " + kInstall + " in place, emptied"}));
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

    // The payload and the driver fit: the run ends with 0 although neither the
    // uninstaller nor the header's backup could be written.
    EXPECT_EQ(ReportedStatus(result, "install"), 0) << result.err;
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

    // Without its driver script the driver cannot be started: the run ends with 6.
    EXPECT_EQ(ReportedStatus(result, "install"), 6) << result.err;
    EXPECT_TRUE(LogHas(sandbox, "Failed to create script " + kInstall + "/runcapi.rc")) << sandbox.Log();
    invariant.UninstallAndExpectSystemBack();
}


// ---------------------------------------------------------------- integration fails

// A directory where the driver script goes: the script cannot be written, so
// the package's headers are not put in (the removal could not tell them from
// the system's), and the system's own header stays where it is.
TEST(FaultMatrixIntegration, DirectoryAtTheDriverScriptLeavesTheSystemsHeader)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);

    invariant.Run(AfterShell("mkdir -p " + kInstall + "/runcapi.rc", {PackageDir() + "/setup", "-s", "-c"}),
                  {6});

    EXPECT_TRUE(LogHas(sandbox, "Failed to create script " + kInstall + "/runcapi.rc")) << sandbox.Log();
    EXPECT_EQ(sandbox.ReadFile("/usr/include/capi20.h"), invariant.System().header);
    EXPECT_FALSE(sandbox.Exists(kInstall + "/backup/include/capi20.h"));
    invariant.UninstallAndExpectSystemBack();
}

// ---------------------------------------------------------------- read-only trees

// Where a run left the system's own library: in its place (the package's
// links not made), in the backup with the package's link in its place, or
// in its place with a copy in the backup (the original could not be removed).
enum class SystemLibrary { InItsPlace, InTheBackup, InBothPlaces };

struct ReadOnlyCase {
    const char* name;
    bool lib32;
    std::string tree;                    // read-only during the installation
    int status;
    std::vector<std::string> log;        // every entry the run logged
    SystemLibrary library;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os)
{
    *os << c.name;
}

// The system's library where the case says, and nowhere else.
void ExpectSystemLibrary(const Sandbox& sandbox, const InstallerInvariant& invariant, SystemLibrary where)
{
    const std::string library = invariant.LibraryDir() + "/libcapi20.so.3";
    const std::string backup = kInstall + "/backup/lib/libcapi20.so.3";
    if (where == SystemLibrary::InItsPlace || where == SystemLibrary::InBothPlaces) {
        EXPECT_FALSE(sandbox.IsSymlink(library)) << library << " -> " << sandbox.ReadLink(library);
        EXPECT_EQ(sandbox.ReadFile(library), invariant.System().library);
        if (where == SystemLibrary::InBothPlaces)
            EXPECT_EQ(sandbox.ReadFile(backup), invariant.System().library);
        else
            EXPECT_FALSE(sandbox.Exists(backup));
    } else {
        EXPECT_EQ(sandbox.ReadLink(library), kInstall + "/libcapi20.so.3");
        EXPECT_EQ(sandbox.ReadFile(backup), invariant.System().library);
    }
}

// The entries the last run logged, one a line.
std::string LastRunsLog(const Sandbox& sandbox)
{
    const std::vector<std::vector<std::string>> runs = complete::LogRuns(sandbox.Log());
    return runs.empty() ? "(no run logged)\n" : complete::Lines(runs.back());
}

// Log entries, one a line, with each run of "Couldn't remove" entries in name
// order: a walk takes a directory's names in the order the file system lists them.
std::string InNameOrder(std::vector<std::string> entries)
{
    const auto isRemoval = [](const std::string& entry) { return entry.rfind("Couldn't remove ", 0) == 0; };
    for (auto first = entries.begin(); first != entries.end();) {
        first = std::find_if(first, entries.end(), isRemoval);
        const auto last = std::find_if_not(first, entries.end(), isRemoval);
        std::sort(first, last);
        first = last;
    }
    return complete::Lines(entries);
}

// What a complete installation logs.
const std::vector<std::string> kInstallationLog = {
    "PreInstall started", "PreInstall finished", "PostInstall started", "Exec(udevcontrol reload_rules)",
    "Exec(udevcontrol reload_rules) returned 0:", "Exec(make)", "Exec(make) returned 0:",
    "Exec(" + kInstall + "/runcapi.rc start)", "Exec(" + kInstall + "/runcapi.rc start) returned 0:",
    "PostInstall finished"};

class ReadOnlyInstallationTest : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyInstallationTest, GivesItsStatusAndLosesNothing)
{
    const ReadOnlyCase& c = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox, Layout(c.lib32));

    invariant.Run(AfterShell(ReadOnly(c.tree), {PackageDir() + "/setup", "-s", "-c"}), {c.status},
                  InstallerInvariant::Options(), InstallerInvariant::FaultReports::Allowed);

    EXPECT_EQ(LastRunsLog(sandbox), complete::Lines(c.log));
    EXPECT_TRUE(ChangesBelow(sandbox, c.tree).empty()) << DescribeChanges(ChangesBelow(sandbox, c.tree));
    ExpectSystemLibrary(sandbox, invariant, c.library);
    invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(
    FaultMatrix, ReadOnlyInstallationTest,
    ::testing::Values(
        // No place for the runlevel script, nor for the udev rules: the driver
        // is built and started, but not hooked into the boot.
        ReadOnlyCase{"Etc", true, "/etc", 6,
                     {"PreInstall started", "PreInstall finished", "PostInstall started",
                      "don't know where to create runcapi.rc", "Exec(make)", "Exec(make) returned 0:",
                      "Exec(" + kInstall + "/runcapi.rc start)", "Exec(" + kInstall + "/runcapi.rc start) returned 0:",
                      "PostInstall finished"},
                     SystemLibrary::InTheBackup},
        // The installation directory cannot be made: every file fails, the copy is rolled back.
        ReadOnlyCase{"UsrLib", false, "/usr/lib", 5,
                     {"PreInstall started", "PreInstall finished", "Couldn't create file " + kInstall + "/build/linux.c",
                      "Couldn't create file " + kInstall + "/build/linux.h",
                      "Couldn't create file " + kInstall + "/build/lcapibase.o",
                      "Couldn't create file " + kInstall + "/build/capi20.h",
                      "Couldn't create file " + kInstall + "/build/capiutil.h",
                      "Couldn't create file " + kInstall + "/libcapi20.so.2",
                      "Couldn't create file " + kInstall + "/libcapi20.so.3", "Couldn't create file " + kInstall + "/rmtcapi",
                      "Couldn't create file " + kInstall + "/capicfg", "Couldn't create file " + kInstall + "/tracer",
                      "Couldn't create file " + kInstall + "/de/liesmich.txt",
                      "Couldn't create file " + kInstall + "/en/readme.txt", "PreInstall started", "PreInstall finished"},
                     SystemLibrary::InItsPlace},
        // The 32-bit library directory, the header directory, the device directory:
        // those links, headers and nodes are not made; the installation goes on.
        ReadOnlyCase{"Lib32", true, "/usr/lib32", 0, kInstallationLog, SystemLibrary::InBothPlaces},
        ReadOnlyCase{"Include", true, "/usr/include", 0, kInstallationLog, SystemLibrary::InTheBackup},
        ReadOnlyCase{"Dev", true, "/dev", 0, kInstallationLog, SystemLibrary::InTheBackup}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) { return std::string(info.param.name); });

// A removal or a second installation while a tree is read-only, after a
// complete installation.
struct ReadOnlyAfterwardsCase {
    const char* name;
    std::string program;                 // "uninstall" or "setup"
    std::string tree;
    int status;
    std::string out;                     // all of standard output
    std::string err;                     // all of standard error
    std::vector<std::string> log;        // every entry the run logged
    std::vector<std::string> givenBack;   // what the run put back as the system had it, all it changed
    SystemLibrary library;
};

void PrintTo(const ReadOnlyAfterwardsCase& c, std::ostream* os)
{
    *os << c.name;
}

// The library's reports when the backup cannot be put back into a read-only /usr/lib32.
const std::string kRestoreIntoReadOnlyLib32 =
    "Error: Failed to copy the file '/usr/lib/vandor/backup/lib/libcapi20.so.3' to '/usr/lib32/libcapi20.so.3' (error 30: Read-only file system)\n";

// What the removal gives back before it comes to the backup of the libraries:
// the boot scripts and links, the rules, the tools' links, the headers, the
// 64-bit links and the driver with its build.
const std::vector<std::string> kGivenBackBeforeTheLibraries = {
    "/etc/init.d/runcapi.rc", "/etc/rc0.d/K08vandor", "/etc/rc1.d/K08vandor", "/etc/rc2.d/K08vandor",
    "/etc/rc2.d/S19vandor", "/etc/rc3.d/K08vandor", "/etc/rc3.d/S19vandor", "/etc/rc4.d/K08vandor",
    "/etc/rc5.d/K08vandor", "/etc/rc5.d/S19vandor", "/etc/rc6.d/K08vandor", "/etc/udev/rules.d/10-vandor.rules",
    "/usr/bin/capicfg", "/usr/bin/tracer", "/usr/include/capi20.h", "/usr/include/capiutil.h",
    kInstall + "/backup/include/capi20.h", kInstall + "/build", kInstall + "/build/Makefile",
    kInstall + "/build/capi20.h", kInstall + "/build/capiutil.h", kInstall + "/build/lcapi.ko",
    kInstall + "/build/lcapibase.o", kInstall + "/build/linux.c", kInstall + "/build/linux.h",
    kInstall + "/build/linux.o", kInstall + "/driver", kInstall + "/driver/lcapi.o", kInstall + "/runcapi.rc",
    "/usr/lib64/libcapi20.so", "/usr/lib64/libcapi20.so.2", "/usr/lib64/libcapi20.so.3"};

// Everything of the installation but what lies below /etc.
const std::vector<std::string> kGivenBackOutsideEtc = {
    "/usr/bin/capicfg", "/usr/bin/tracer", "/usr/include/capi20.h", "/usr/include/capiutil.h", kInstall,
    kInstall + "/backup", kInstall + "/backup/include", kInstall + "/backup/include/capi20.h", kInstall + "/backup/lib",
    kInstall + "/backup/lib/libcapi20.so.3", kInstall + "/backup/origins", kInstall + "/build",
    kInstall + "/build/Makefile", kInstall + "/build/capi20.h", kInstall + "/build/capiutil.h",
    kInstall + "/build/lcapi.ko", kInstall + "/build/lcapibase.o", kInstall + "/build/linux.c",
    kInstall + "/build/linux.h", kInstall + "/build/linux.o", kInstall + "/capicfg", kInstall + "/de",
    kInstall + "/de/liesmich.txt", kInstall + "/de/setup.mo", kInstall + "/driver", kInstall + "/driver/lcapi.o",
    kInstall + "/en", kInstall + "/en/readme.txt", kInstall + "/en/setup.mo", kInstall + "/libcapi20.so.2",
    kInstall + "/libcapi20.so.3", kInstall + "/rmtcapi", kInstall + "/runcapi.rc", kInstall + "/tracer",
    kInstall + "/uninstall", "/usr/lib32/libcapi20.so", "/usr/lib32/libcapi20.so.2", "/usr/lib32/libcapi20.so.3",
    "/usr/lib64/libcapi20.so", "/usr/lib64/libcapi20.so.2", "/usr/lib64/libcapi20.so.3"};

// What the removal logs when /etc is read-only: the driver stopped, the boot
// scripts, their links and the rules named as they stay, the rules reloaded.
const std::vector<std::string> kLeftInEtcLog = {
    "PreInstall started", "Exec(" + kInstall + "/runcapi.rc stop)", "Exec(" + kInstall + "/runcapi.rc stop) returned 0:",
    "Couldn't remove /etc/init.d/runcapi.rc: Read-only file system",
    "Couldn't remove /etc/rc0.d/K08vandor: Read-only file system",
    "Couldn't remove /etc/rc1.d/K08vandor: Read-only file system",
    "Couldn't remove /etc/rc2.d/K08vandor: Read-only file system",
    "Couldn't remove /etc/rc3.d/K08vandor: Read-only file system",
    "Couldn't remove /etc/rc4.d/K08vandor: Read-only file system",
    "Couldn't remove /etc/rc5.d/K08vandor: Read-only file system",
    "Couldn't remove /etc/rc6.d/K08vandor: Read-only file system",
    "Couldn't remove /etc/rc2.d/S19vandor: Read-only file system",
    "Couldn't remove /etc/rc3.d/S19vandor: Read-only file system",
    "Couldn't remove /etc/rc5.d/S19vandor: Read-only file system",
    "Couldn't remove /etc/udev/rules.d/10-vandor.rules: Read-only file system",
    "Exec(udevcontrol reload_rules)", "Exec(udevcontrol reload_rules) returned 0:", "PreInstall finished"};

// What the removal or the cleanup logs when the backup cannot be put back into
// a read-only /usr/lib32: the backup stays, and so do the package's library
// links.
const std::vector<std::string> kLeftInReadOnlyLib32Log = {
    "PreInstall started", "Exec(" + kInstall + "/runcapi.rc stop)", "Exec(" + kInstall + "/runcapi.rc stop) returned 0:",
    "Couldn't restore the files in " + kInstall + "/backup",
    "Couldn't remove /usr/lib32/libcapi20.so: Read-only file system",
    "Couldn't remove /usr/lib32/libcapi20.so.2: Read-only file system",
    "Couldn't remove /usr/lib32/libcapi20.so.3: Read-only file system",
    "Exec(udevcontrol reload_rules)", "Exec(udevcontrol reload_rules) returned 0:", "PreInstall finished"};

class ReadOnlyAfterInstallationTest : public ::testing::TestWithParam<ReadOnlyAfterwardsCase> {};

TEST_P(ReadOnlyAfterInstallationTest, GivesItsStatusAndLosesNothing)
{
    const ReadOnlyAfterwardsCase& c = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    invariant.Run({PackageDir() + "/setup", "-s", "-c"}, {0});
    const std::map<std::string, Change> installed = sandbox.Changes();

    const std::vector<std::string> command = c.program == "uninstall"
                                                 ? std::vector<std::string>{kInstall + "/uninstall"}
                                                 : std::vector<std::string>{PackageDir() + "/setup", "-s", "-c"};
    const RunResult result = invariant.Run(AfterShell(ReadOnly(c.tree), command), {c.status},
                                           InstallerInvariant::Options(), InstallerInvariant::FaultReports::Allowed);

    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(WithoutTimes(result.err), c.err);

    EXPECT_EQ(InNameOrder(complete::LogRuns(sandbox.Log()).back()), InNameOrder(c.log));
    std::string givenBack;
    for (const std::string& path : c.givenBack)
        givenBack += path + ": the system's\n";
    EXPECT_EQ(ChangedBetween(installed, sandbox.Changes()), givenBack);

    ExpectSystemLibrary(sandbox, invariant, c.library);
    invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(
    FaultMatrix, ReadOnlyAfterInstallationTest,
    ::testing::Values(
        // The boot scripts stay: the removal takes everything else, names
        // them in the log and fails; a later one removes them.
        ReadOnlyAfterwardsCase{"UninstallWithEtc", "uninstall", "/etc", 7,
                               "Vandor ISDN 3.6.5274 Installer\n\n", "", kLeftInEtcLog, kGivenBackOutsideEtc,
                               SystemLibrary::InItsPlace},
        // The system's library cannot be put back: the removal fails and keeps
        // the backup and the uninstaller for another attempt.
        ReadOnlyAfterwardsCase{"UninstallWithLib32", "uninstall", "/usr/lib32", 7,
                               "Vandor ISDN 3.6.5274 Installer\n\n", kRestoreIntoReadOnlyLib32,
                               kLeftInReadOnlyLib32Log, kGivenBackBeforeTheLibraries, SystemLibrary::InTheBackup},
        // Neither can the cleanup before a new installation: it fails before anything is copied.
        ReadOnlyAfterwardsCase{"ReinstallWithLib32", "setup", "/usr/lib32", 4,
                               "Vandor ISDN 3.6.5274 Installer\n\nPreparing the system for the installation...\n",
                               kRestoreIntoReadOnlyLib32, kLeftInReadOnlyLib32Log, kGivenBackBeforeTheLibraries,
                               SystemLibrary::InTheBackup}),
    [](const ::testing::TestParamInfo<ReadOnlyAfterwardsCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- what the removal leaves

// A removal that cannot take everything away fails: it ends with 7 instead of
// its success message, names in the log what is left and why, and prints
// nothing on standard error. Here the language directory is a read-only mount.
TEST(FaultMatrixRemoval, WhatTheRemovalLeavesIsNamedAndFailsIt)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    invariant.Run({PackageDir() + "/setup", "-s", "-c"}, {0});

    const RunResult result = invariant.Run(AfterShell(ReadOnly(kInstall + "/de"), {kInstall + "/uninstall"}), {7});

    EXPECT_EQ(result.out, "Vandor ISDN 3.6.5274 Installer\n\n");
    EXPECT_EQ(result.err, "");
    for (const std::string name : {"liesmich.txt", "setup.mo"})
        EXPECT_TRUE(LogHas(sandbox, "Couldn't remove " + kInstall + "/de/" + name + ": Read-only file system"))
            << name << "\n" << sandbox.Log();
    std::string left;
    for (const auto& [path, change] : ChangesBelow(sandbox, kInstall))
        left += path + "\n";
    EXPECT_EQ(left, kInstall + "\n" + kInstall + "/de\n" + kInstall + "/de/liesmich.txt\n" + kInstall +
                        "/de/setup.mo\n");
    invariant.UninstallAndExpectSystemBack();
}

} // namespace
