// PreInstall on sandboxed systems, driven by tests/drivers/removal_driver: a
// system that never had the driver, and one with a complete earlier
// installation laid out in the fixture layer.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Sandbox.h"

namespace {

// Each test lays a file system out in a Sandbox, runs the removal driver as a separate command
// inside it, and then judges the result from the exit status, the output, the log, the recorded
// calls and the files left behind. LayOutPlainSystem comes first, so that the directories in
// question do not depend on the host; the test's own files, links and hidden paths follow, and
// RunDriver comes last. The larger cases share a fixture whose LayOut builds an installation and
// whose Expect methods check the outcome against the same constants that built it. A path or text
// changed on one side therefore has to stay matched on the other.
const std::string kInstall = "/usr/lib/vandor";
const std::string kRemovalDriver = std::string(DRIVERS_DIR) + "/removal_driver";
// The fixture's runcapi.rc appends its arguments here. The path lies outside kInstall, so the
// record can still be read after the installation directory has been deleted.
const std::string kDriverCalls = "/var/log/driver-script.calls";

// LayOut creates these links and ExpectDriverTakenOut expects them gone, so a name added here is
// covered on both sides. Levels 0 to 6 each have a K08 link; 2, 3 and 5 have an S19 link as well.
const std::vector<std::string> kRunlevelLinks = {
    "/etc/rc0.d/K08vandor", "/etc/rc1.d/K08vandor", "/etc/rc2.d/K08vandor", "/etc/rc3.d/K08vandor",
    "/etc/rc4.d/K08vandor", "/etc/rc5.d/K08vandor", "/etc/rc6.d/K08vandor", "/etc/rc2.d/S19vandor",
    "/etc/rc3.d/S19vandor", "/etc/rc5.d/S19vandor",
};

// An inittab in several encodings and line ends at once: CRLF lines, Latin-1
// bytes, a line that is not valid UTF-8, and a last line without its end.
const std::string kForeignInittab = "id:2:initdefault:\r\n"
                                    "# Gr\xf6\xdf" "e der Konsole \xe4ndern\n"
                                    "si::sysinit:/etc/init.d/rcS\r\n"
                                    "\xff\xfe raw bytes\n"
                                    "\n"
                                    "# End of /etc/inittab";

// The driver's entry among lines that look like it and must stay.
const std::string kInittabBefore = "id:2:initdefault:\r\n"
                                   "# Umlaute: \xe4\xf6\xfc\n"
                                   " cp:0123456S:wait:/etc/init.d/runcapi.rc\n"
                                   "cp:2345:once:/etc/init.d/runcapi.rc\n"
                                   "cp:0123456S:wait:/etc/init.d/runcapi.rc\n"
                                   "cp:0123456S:wait:/etc/rc.d/runcapi.rc\r\n"
                                   "# End of /etc/inittab";
// Differs from kInittabBefore by one missing line, the exact
// "cp:0123456S:wait:/etc/init.d/runcapi.rc" ending in a plain line feed. The lookalikes remain:
// one with a leading space, one with other levels and "once", and one naming /etc/rc.d with a CRLF
// end.
const std::string kInittabAfter = "id:2:initdefault:\r\n"
                                  "# Umlaute: \xe4\xf6\xfc\n"
                                  " cp:0123456S:wait:/etc/init.d/runcapi.rc\n"
                                  "cp:2345:once:/etc/init.d/runcapi.rc\n"
                                  "cp:0123456S:wait:/etc/rc.d/runcapi.rc\r\n"
                                  "# End of /etc/inittab";

// Reduces the log to its messages by dropping everything up to the first ": " of a line, so a line
// "x: PreInstall started" gives "PreInstall started". Only the first separator counts, and a later
// ": " stays part of the message.
std::vector<std::string> LogEntries(const std::string& log)
{
    std::vector<std::string> entries;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t separator = line.find(": ");
        // Lines indented by three spaces and lines starting with "---" are skipped even if they
        // contain ": ", as are lines without a separator. An empty log gives an empty vector.
        if (line.rfind("   ", 0) != 0 && line.rfind("---", 0) != 0 && separator != std::string::npos)
            entries.push_back(line.substr(separator + 2));
    }
    return entries;
}

// Gives one line per path, in path order because the map is sorted, so two results can be compared
// as strings. Only path and kind appear: two states whose files differ merely in content give the
// same text.
std::string Describe(const std::map<std::string, Change>& changes)
{
    std::string text;
    for (const auto& [path, change] : changes)
        text += "  " + std::string(change.kind == Change::Added ? "added " : change.kind == Change::Deleted ? "deleted " : "modified ") + path + "\n";
    return text;
}

// The system directories this step touches, made the same whatever the host
// has. Called before anything else is added.
void LayOutPlainSystem(Sandbox& sandbox, bool lib32, bool rcD)
{
    // Covers levels 0 to 6, the directories kRunlevelLinks needs.
    for (int level = 0; level <= 6; ++level)
        sandbox.AddDirectory("/etc/rc" + std::to_string(level) + ".d");
    sandbox.AddDirectory("/etc/init.d");
    if (rcD)
        sandbox.AddDirectory("/etc/rc.d");
    else
        sandbox.Hide("/etc/rc.d");
    sandbox.AddDirectory("/etc/udev/rules.d");
    sandbox.AddDirectory("/usr/lib64");
    // The absent case hides the directory instead of just not adding it, because a host that has
    // its own /usr/lib32 would otherwise show through and change which directory the libraries
    // belong to.
    if (lib32)
        sandbox.AddDirectory("/usr/lib32");
    else
        sandbox.Hide("/usr/lib32");
    sandbox.AddDirectory("/usr/include");
    sandbox.AddDirectory("/usr/local/bin");
}

// Puts the driver's path in front of the steps, so {"uninstall", "remove-installation"} becomes
// one command with two arguments and both steps run in the same process.
RunResult RunDriver(Sandbox& sandbox, const std::vector<std::string>& steps)
{
    std::vector<std::string> argv = {kRemovalDriver};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return sandbox.Run(argv);
}

// Nothing of the driver is present, so the run must neither reload the udev rules nor alter a
// file. The inittab is compared byte for byte, which would expose any conversion of its encodings
// or line ends, and its unusual mode 0640 would expose a rewrite that falls back to default
// permissions.
TEST(PreInstallTest, OnASystemThatNeverHadTheDriverOnlyTheMarkersAreLoggedAndNothingChanges)
{
    Sandbox sandbox;
    LayOutPlainSystem(sandbox, true, false);
    // Keeps an installation on the host itself from being found by the run.
    sandbox.Hide(kInstall);
    sandbox.AddFile("/etc/inittab", kForeignInittab, 0640);

    const RunResult result = RunDriver(sandbox, {"preinstall"});

    // ASSERT ends the test here on failure and prints the driver's output, since the checks below
    // would say little about a run that failed.
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "preinstall returned true\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(LogEntries(sandbox.Log()), (std::vector<std::string>{"PreInstall started", "PreInstall finished"}));
    EXPECT_TRUE(sandbox.Calls("udevcontrol").empty());
    EXPECT_EQ(sandbox.ReadFile("/etc/inittab"), kForeignInittab);
    EXPECT_EQ(sandbox.Mode("/etc/inittab"), 0640u);
    // Written back unchanged, through no temporary file left behind.
    EXPECT_TRUE(sandbox.Changes().empty()) << Describe(sandbox.Changes());
}

// Uses the opposite directory choices to the test above, no /usr/lib32 but an /etc/rc.d, so the
// run without an installation is tried on both layouts.
TEST(PreInstallTest, WithoutInittabNoneIsCreated)
{
    Sandbox sandbox;
    LayOutPlainSystem(sandbox, false, true);
    sandbox.Hide(kInstall);
    sandbox.Hide("/etc/inittab");

    const RunResult result = RunDriver(sandbox, {"preinstall"});

    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_FALSE(sandbox.Exists("/etc/inittab"));
    EXPECT_TRUE(sandbox.Changes().empty()) << Describe(sandbox.Changes());
}

// An installation made before backups remembered their directory, on a system
// where /usr/lib64 is a link to lib: its 32-bit backup (backup/lib) took the
// system's own files, its 64-bit backup (backup/lib64) the 32-bit links made
// there just before. The system's own files are the ones that come back.
TEST(PreInstallTest, EarlierBackupOfOneDirectoryUnderTwoNamesGivesTheSystemsOwnFilesBack)
{
    Sandbox sandbox;
    LayOutPlainSystem(sandbox, false, false);
    // Dynamically linked x86-64 programs name their loader below /lib64. Where that directory is
    // itself a link to /usr/lib64, the lookup ends in /usr/lib once the next link is in place, so
    // the loader has to be reachable there for anything to start in the sandbox.
    sandbox.AddSymlink("/usr/lib/ld-linux-x86-64.so.2", "x86_64-linux-gnu/ld-linux-x86-64.so.2");
    // The target is relative to /usr, so /usr/lib64/libcapi20.so.3 and /usr/lib/libcapi20.so.3 are
    // one and the same file.
    sandbox.AddSymlink("/usr/lib64", "lib");
    sandbox.Hide("/etc/inittab");
    for (const char* name : {"libcapi20.so.2", "libcapi20.so.3", "libcapi20_64.so.2", "libcapi20_64.so.3"})
        sandbox.AddFile(kInstall + "/" + name, "package library");
    sandbox.AddFile(kInstall + "/backup/lib/libcapi20.so.3", "system library 3");
    sandbox.AddSymlink(kInstall + "/backup/lib/libcapi20.so", "libcapi20.so.3");
    // The element type is std::string, not const char*, so that the == below compares text and not
    // addresses.
    for (const std::string name : {"libcapi20.so", "libcapi20.so.2", "libcapi20.so.3"}) {
        // The plain name and .so.2 both lead to .so.2, and only .so.3 leads to .so.3. For
        // libcapi20.so the backup thus holds a link to libcapi20.so.2 in kInstall, while /usr/lib
        // holds one to libcapi20_64.so.2 there.
        const std::string version = name == "libcapi20.so.3" ? ".so.3" : ".so.2";
        sandbox.AddSymlink(kInstall + "/backup/lib64/" + name, kInstall + "/libcapi20" + version);
        sandbox.AddSymlink("/usr/lib/" + name, kInstall + "/libcapi20_64" + version);
    }

    const RunResult result = RunDriver(sandbox, {"preinstall"});

    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    // If backup/lib64 were restored over backup/lib, a link into the installation directory would
    // stand here in place of the system's regular file.
    EXPECT_FALSE(sandbox.IsSymlink("/usr/lib/libcapi20.so.3"));
    EXPECT_EQ(sandbox.ReadFile("/usr/lib/libcapi20.so.3"), "system library 3");
    EXPECT_EQ(sandbox.ReadLink("/usr/lib/libcapi20.so"), "libcapi20.so.3");
    // This name was saved only in backup/lib64, as a link into the installation. It was never the
    // system's own, so it must disappear and not be restored.
    EXPECT_FALSE(sandbox.Exists("/usr/lib/libcapi20.so.2"));
    EXPECT_FALSE(sandbox.Exists(kInstall + "/backup"));
}

// Backups whose files came from /usr/lib, restored after a /usr/lib32 was
// made: each file goes back where it came from, not into the directory an
// older version would choose now. The previous version kept them below
// backup/system at the directory's path; this one keeps backup/lib and notes
// the directory in backup/origins.
struct OriginCase {
    // Becomes the last part of the test's name, so it has to be unique among the cases and made of
    // letters and digits only.
    const char* name;
    std::map<std::string, std::string> files;   // below the installation directory
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OriginCase. Without it, failure messages would show the struct as raw bytes.
void PrintTo(const OriginCase& c, std::ostream* os)
{
    *os << c.name;
}

class BackupOriginTest : public ::testing::TestWithParam<OriginCase> {};

// Both layouts must end in the same state. /usr/lib32 exists and holds a package link of the same
// name, which tempts a restore to put the library there; the file has to reach /usr/lib, and the
// link in /usr/lib32 has to go with nothing in its place.
TEST_P(BackupOriginTest, FilesGoBackWhereTheyCameFrom)
{
    Sandbox sandbox;
    LayOutPlainSystem(sandbox, true, false);
    sandbox.Hide("/etc/inittab");
    // The keys start with a slash because they are appended directly to kInstall.
    for (const auto& [path, content] : GetParam().files)
        sandbox.AddFile(kInstall + path, content);
    sandbox.AddSymlink("/usr/lib32/libcapi20.so.3", kInstall + "/libcapi20.so.3");

    const RunResult result = RunDriver(sandbox, {"preinstall"});

    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sandbox.ReadFile("/usr/lib/libcapi20.so.3"), "system library 3");
    EXPECT_EQ(sandbox.ReadFile("/usr/include/capi20.h"), "/* system capi20.h */\n");
    EXPECT_FALSE(sandbox.Exists("/usr/lib32/libcapi20.so.3"));
    EXPECT_FALSE(sandbox.Exists(kInstall + "/backup"));
}

// The two cases save the same two files. ByPath carries the origin in the path itself, as in
// backup/system/usr/lib, while ByRecord needs the line "lib /usr/lib" in backup/origins to say
// where backup/lib belongs.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BackupOriginTest,
    ::testing::Values(OriginCase{"ByPath", {{"/backup/system/usr/lib/libcapi20.so.3", "system library 3"},
                                            {"/backup/system/usr/include/capi20.h", "/* system capi20.h */\n"}}},
                      OriginCase{"ByRecord", {{"/backup/lib/libcapi20.so.3", "system library 3"},
                                              {"/backup/include/capi20.h", "/* system capi20.h */\n"},
                                              {"/backup/origins", "include /usr/include\nlib /usr/lib\n"}}}),
    [](const ::testing::TestParamInfo<OriginCase>& info) { return std::string(info.param.name); });

// A complete earlier installation: scripts, links, the inittab entry, udev
// rules, tool links, the package's headers and library links, and backups of
// what the system had.
class EarlierInstallationTest : public ::testing::Test {
protected:
    // Must run before the driver and before the Expect methods, because it also sets libraryDir,
    // on which the library checks depend.
    void LayOut(bool lib32)
    {
        LayOutPlainSystem(sandbox, lib32, true);
        libraryDir = lib32 ? "/usr/lib32" : "/usr/lib";

        // The driver script records how it is called, outside the installation directory.
        sandbox.AddFile(kInstall + "/runcapi.rc", "#!/bin/sh\necho \"$@\" >>" + kDriverCalls + "\n", 0755);
        sandbox.AddFile("/etc/init.d/runcapi.rc", "#! /bin/sh\n# runlevel script\n", 0755);
        sandbox.AddFile("/etc/rc.d/runcapi.rc", "#! /bin/sh\n# runlevel script\n", 0755);
        for (const std::string& link : kRunlevelLinks)
            sandbox.AddSymlink(link, "/etc/init.d/runcapi.rc");
        sandbox.AddFile("/etc/inittab", kInittabBefore);
        sandbox.AddFile("/etc/udev/rules.d/10-vandor.rules", "KERNEL==\"capi\"\n");

        // Payload and build products.
        sandbox.AddFile(kInstall + "/libcapi20.so.2", "package library 2");
        sandbox.AddFile(kInstall + "/libcapi20.so.3", "package library 3");
        sandbox.AddFile(kInstall + "/libcapi20_64.so.2", "package library 64/2");
        sandbox.AddFile(kInstall + "/libcapi20_64.so.3", "package library 64/3");
        // Unlike the versioned libraries above, this one is a build product: PreInstall is
        // expected to delete it and to leave libcapi20.so.3 in place.
        sandbox.AddFile(kInstall + "/libcapi20.so", "built library");
        sandbox.AddFile(kInstall + "/capicfg", "#!/bin/sh\n", 0755);
        sandbox.AddFile(kInstall + "/tracer", "#!/bin/sh\n", 0755);
        sandbox.AddFile(kInstall + "/oeminfo.dat", "[OEM]\nAppTitle=Fixture\n");
        sandbox.AddFile(kInstall + "/uninstall", "fixture uninstaller", 0755);
        sandbox.AddFile(kInstall + "/driver/lcapi.o", "module");
        sandbox.AddFile(kInstall + "/build/Makefile", "all:\n");
        // A directory with a leading dot, so deleting build fails to empty it if hidden entries
        // are passed over.
        sandbox.AddFile(kInstall + "/build/.tmp_versions/lcapi.mod", "x");
        // The texts of these three decide what is expected in /usr/include. capi20.h and
        // capiutil.h are the same there and count as the package's, so they go; capiext.h differs
        // and must survive.
        sandbox.AddFile(kInstall + "/build/capi20.h", "/* package capi20.h */\n");
        sandbox.AddFile(kInstall + "/build/capiutil.h", "/* package capiutil.h */\n");
        sandbox.AddFile(kInstall + "/build/capiext.h", "/* package capiext.h */\n");

        // The package's headers as PostInstall copied them; capiext.h was edited since.
        sandbox.AddFile("/usr/include/capi20.h", "/* package capi20.h */\n");
        sandbox.AddFile("/usr/include/capiutil.h", "/* package capiutil.h */\n");
        sandbox.AddFile("/usr/include/capiext.h", "/* package capiext.h, edited by the user */\n");
        sandbox.AddFile(kInstall + "/backup/include/capi20.h", "/* system capi20.h */\n");
        // Lies directly in backup, not in backup/include, and is still expected back in
        // /usr/include.
        sandbox.AddFile(kInstall + "/backup/capi-legacy.h", "/* system legacy header */\n");

        // The package's library links; the system's own libraries in the backup.
        for (const std::string& dir : {libraryDir, std::string("/usr/lib64")}) {
            // Links in /usr/lib64 lead to the _64 libraries and those in libraryDir to the others;
            // /usr/lib64/libcapi20.so.3, for example, points to libcapi20_64.so.3 in kInstall.
            const std::string base = kInstall + (dir == "/usr/lib64" ? "/libcapi20_64" : "/libcapi20");
            sandbox.AddSymlink(dir + "/libcapi20.so", base + ".so.2");
            sandbox.AddSymlink(dir + "/libcapi20.so.2", base + ".so.2");
            sandbox.AddSymlink(dir + "/libcapi20.so.3", base + ".so.3");
        }
        sandbox.AddFile(kInstall + "/backup/lib/libcapi20.so.3", "system library 3");
        // The relative target names a neighbour, so once restored the link resolves to the
        // libcapi20.so.3 restored beside it.
        sandbox.AddSymlink(kInstall + "/backup/lib/libcapi20.so", "libcapi20.so.3");
        // Only .so.2 is saved for the 64-bit side. The package's links for the other two names
        // there have no predecessor and must simply vanish.
        sandbox.AddFile(kInstall + "/backup/lib64/libcapi20.so.2", "system library 64/2");
        sandbox.AddFile(kInstall + "/backup/libcapi.so.1", "system legacy library");
        // Not ours: stays whatever happens.
        sandbox.AddFile("/usr/lib/libcapi-other.so", "another product");
        sandbox.AddSymlink("/usr/lib/libcapi-foreign.so", "/opt/other/libcapi.so");
        sandbox.AddFile("/usr/lib/.libcapi", "hidden");

        // Tool links, and a tool of the same name that belongs to someone else.
        sandbox.AddSymlink("/usr/bin/capicfg", kInstall + "/capicfg");
        sandbox.AddSymlink("/usr/bin/tracer", kInstall + "/tracer");
        sandbox.AddSymlink("/usr/local/bin/capicfg", kInstall + "/capicfg");
        sandbox.AddFile("/usr/local/bin/tracer", "#!/bin/sh\n# the administrator's own tracer\n", 0755);
    }

    // Holds after the first run on a system built by LayOut, for preinstall and uninstall alike.
    void ExpectDriverTakenOut()
    {
        // The script appends, so this exact text proves one call with the single argument "stop";
        // a second call would give "stop\nstop\n".
        EXPECT_EQ(sandbox.ReadFile(kDriverCalls), "stop\n");
        EXPECT_EQ(sandbox.Calls("udevcontrol"), (std::vector<std::string>{"reload_rules"}));

        for (const char* path : {"/etc/init.d/runcapi.rc", "/etc/rc.d/runcapi.rc", "/usr/lib/vandor/runcapi.rc",
                                 "/etc/udev/rules.d/10-vandor.rules", "/usr/bin/capicfg", "/usr/bin/tracer",
                                 "/usr/local/bin/capicfg"})
            EXPECT_FALSE(sandbox.Exists(path)) << path;
        for (const std::string& link : kRunlevelLinks)
            EXPECT_FALSE(sandbox.Exists(link)) << link;
        EXPECT_EQ(sandbox.ReadFile("/etc/inittab"), kInittabAfter);
        EXPECT_EQ(sandbox.ReadFile("/usr/local/bin/tracer"), "#!/bin/sh\n# the administrator's own tracer\n");
    }

    // Each package link or header must either give way to what the backup holds or be gone if
    // nothing was saved for it, while files that are not the package's stay as they were.
    void ExpectSystemLibrariesAndHeadersBack()
    {
        EXPECT_FALSE(sandbox.IsSymlink(libraryDir + "/libcapi20.so.3"));
        EXPECT_EQ(sandbox.ReadFile(libraryDir + "/libcapi20.so.3"), "system library 3");
        EXPECT_TRUE(sandbox.IsSymlink(libraryDir + "/libcapi20.so"));
        EXPECT_EQ(sandbox.ReadLink(libraryDir + "/libcapi20.so"), "libcapi20.so.3");
        // The 32-bit backup holds .so and .so.3 but no .so.2, so the package's link is removed
        // without a replacement.
        EXPECT_FALSE(sandbox.Exists(libraryDir + "/libcapi20.so.2"));
        EXPECT_EQ(sandbox.ReadFile("/usr/lib64/libcapi20.so.2"), "system library 64/2");
        EXPECT_FALSE(sandbox.IsSymlink("/usr/lib64/libcapi20.so.2"));
        EXPECT_FALSE(sandbox.Exists("/usr/lib64/libcapi20.so"));
        EXPECT_FALSE(sandbox.Exists("/usr/lib64/libcapi20.so.3"));
        // Loose libraries from the top of backup return to /usr/lib even when libraryDir is
        // /usr/lib32.
        EXPECT_EQ(sandbox.ReadFile("/usr/lib/libcapi.so.1"), "system legacy library");
        EXPECT_EQ(sandbox.ReadFile("/usr/lib/libcapi-other.so"), "another product");
        EXPECT_EQ(sandbox.ReadLink("/usr/lib/libcapi-foreign.so"), "/opt/other/libcapi.so");
        EXPECT_EQ(sandbox.ReadFile("/usr/lib/.libcapi"), "hidden");

        EXPECT_EQ(sandbox.ReadFile("/usr/include/capi20.h"), "/* system capi20.h */\n");
        EXPECT_EQ(sandbox.ReadFile("/usr/include/capi-legacy.h"), "/* system legacy header */\n");
        EXPECT_FALSE(sandbox.Exists("/usr/include/capiutil.h"));
        EXPECT_EQ(sandbox.ReadFile("/usr/include/capiext.h"), "/* package capiext.h, edited by the user */\n");
    }

    // GoogleTest creates a new fixture object for each test, so no test sees another's files.
    Sandbox sandbox;
    // The directory of the 32-bit libraries, empty until LayOut chooses it.
    std::string libraryDir;
};

TEST_F(EarlierInstallationTest, PreInstallStopsTheDriverRemovesItAndRestoresTheSystemFiles)
{
    LayOut(true);
    const RunResult result = RunDriver(sandbox, {"preinstall"});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    ExpectDriverTakenOut();
    ExpectSystemLibrariesAndHeadersBack();
    for (const char* path : {"/backup", "/driver", "/build", "/libcapi20.so"})
        EXPECT_FALSE(sandbox.Exists(kInstall + path)) << path;
    // Everything else in the installation directory stays for the payload copy.
    for (const char* path : {"/capicfg", "/tracer", "/oeminfo.dat", "/uninstall", "/libcapi20.so.3"})
        EXPECT_TRUE(sandbox.Exists(kInstall + path)) << path;

    // Compares the whole log in order: the driver is stopped before the udev rules are reloaded,
    // and no other command is logged.
    EXPECT_EQ(LogEntries(sandbox.Log()), (std::vector<std::string>{
                                             "PreInstall started",
                                             "Exec(/usr/lib/vandor/runcapi.rc stop)",
                                             "Exec(/usr/lib/vandor/runcapi.rc stop) returned 0:",
                                             "Exec(udevcontrol reload_rules)",
                                             "Exec(udevcontrol reload_rules) returned 0:",
                                             "PreInstall finished",
                                         }));
}

// Without /usr/lib32 the 32-bit libraries come back to /usr/lib.
TEST_F(EarlierInstallationTest, WithoutLib32TheBackupGoesBackToUsrLib)
{
    // libraryDir is now /usr/lib, so the restored libraries share a directory with the foreign
    // ones that must stay untouched.
    LayOut(false);
    const RunResult result = RunDriver(sandbox, {"preinstall"});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    ExpectSystemLibrariesAndHeadersBack();
}

// Uninstalling: the same, then the installation directory and the per-system
// configuration file go. A second run finds nothing left and still succeeds.
TEST_F(EarlierInstallationTest, UninstallTwiceLeavesOnlyTheSystemsOwnFiles)
{
    LayOut(true);
    sandbox.AddFile("/etc/.vandor.config", "[config]\n");

    // Both steps run in one process and report in the order given. The second step is what
    // separates this from preinstall, after which the installation directory still exists.
    RunResult result = RunDriver(sandbox, {"uninstall", "remove-installation"});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "uninstall returned true\nremove-installation returned true\n");
    ExpectDriverTakenOut();
    ExpectSystemLibrariesAndHeadersBack();
    EXPECT_FALSE(sandbox.Exists(kInstall));
    EXPECT_FALSE(sandbox.Exists("/etc/.vandor.config"));
    // Taken between the runs, as the state the second run must not alter.
    const std::map<std::string, Change> afterFirst = sandbox.Changes();

    result = RunDriver(sandbox, {"uninstall", "remove-installation"});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    // The recorded calls cover both runs, so a count still at one shows that the second run
    // reloaded nothing. The script's record in the next check works the same way.
    EXPECT_EQ(sandbox.Calls("udevcontrol").size(), 1u);
    EXPECT_EQ(sandbox.ReadFile(kDriverCalls), "stop\n");
    const std::vector<std::string> entries = LogEntries(sandbox.Log());
    // Protects the end() - 2 below, which would be undefined with fewer than two entries.
    ASSERT_GE(entries.size(), 2u);
    // With the two markers next to each other at the end, the second run logged nothing between
    // them. Looking only at the tail leaves the entries of the first run out of the comparison.
    EXPECT_EQ(std::vector<std::string>(entries.end() - 2, entries.end()),
              (std::vector<std::string>{"PreInstall started", "PreInstall finished"}));
    // Compares paths and kinds of change, not contents; as text, a mismatch shows which path
    // differs.
    EXPECT_EQ(Describe(sandbox.Changes()), Describe(afterFirst));
}

} // namespace
