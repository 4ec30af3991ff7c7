// The system's own CAPI library on the library directory layouts that
// distributions and administrators really have: /usr/lib64 a link to lib
// without /usr/lib32, a real /usr/lib32, /usr/lib32 a link to lib, and a
// /usr/lib32 that appears only after the installation. On each one an
// installation, a re-installation, a rolled-back installation and the final
// uninstallation must give the system its own files back where they were.
// And an older version of the package, run after this one, restores the
// backup by its own rules: the system's files must be back after it as well.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

namespace {

const std::string kInstall = "/usr/lib/vandor";

struct LayoutCase {
    const char* name;
    InstallerInvariant::SystemFiles system;
    const char* machine;
    bool lib32AppearsAfterInstallation;
    // Where the package's library names land, and what libcapi20.so.3 leads to there.
    const char* linkedDir;
    const char* linkedLibrary;
    // The backup directory that keeps the system's library: lib for the
    // 32-bit directory, lib64 for /usr/lib64.
    const char* backupDir;
};

InstallerInvariant::SystemFiles Layout(bool lib32, bool lib32LinksToLib, bool lib64LinksToLib)
{
    InstallerInvariant::SystemFiles system;
    system.lib32 = lib32;
    system.lib32LinksToLib = lib32LinksToLib;
    system.lib64LinksToLib = lib64LinksToLib;
    return system;
}

const LayoutCase kLayouts[] = {
    // One directory under two names: linked once, with the names of the machine's word size.
    // One directory under two names: linked once, with the names of the machine's
    // word size, and backed up once, into lib64: every version puts that back
    // into /usr/lib64, which is still the same directory.
    {"Lib64LinkToLibOnI686", Layout(false, false, true), "i686", false, "/usr/lib", "libcapi20.so.3", "lib64"},
    {"Lib64LinkToLibOnX86_64", Layout(false, false, true), "x86_64", false, "/usr/lib", "libcapi20_64.so.3",
     "lib64"},
    {"RealLib32", Layout(true, false, false), "x86_64", false, "/usr/lib32", "libcapi20.so.3", "lib"},
    {"Lib32LinkToLib", Layout(true, true, false), "x86_64", false, "/usr/lib", "libcapi20.so.3", "lib"},
    // The re-installation links into the new /usr/lib32; the system's library
    // stays in /usr/lib, as the backup's record says.
    {"Lib32AppearsAfterInstallation", Layout(false, false, false), "x86_64", true, "/usr/lib", "libcapi20.so.3",
     "lib"},
};

void PrintTo(const LayoutCase& layout, std::ostream* os)
{
    *os << layout.name;
}

class LibraryLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LibraryLayoutTest, InstallReinstallRollbackAndUninstallGiveTheSystemItsOwnFilesBack)
{
    const LayoutCase& layout = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox, layout.system);
    RunOptions options = InstallerInvariant::Options();
    options.machine = layout.machine;
    const std::string setup = PackageDir() + "/setup";
    const std::string ownLibrary = invariant.LibraryDir() + "/libcapi20.so.3";

    {
        SCOPED_TRACE("installation");
        invariant.Run({setup, "-s", "-c"}, {0}, options);
        EXPECT_EQ(sandbox.ReadLink(std::string(layout.linkedDir) + "/libcapi20.so.3"),
                  kInstall + "/" + layout.linkedLibrary);
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/" + layout.backupDir + "/libcapi20.so.3"),
                  invariant.System().library);
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/include/capi20.h"), invariant.System().header);
    }
    if (layout.lib32AppearsAfterInstallation)
        sandbox.AddDirectory("/usr/lib32");
    {
        SCOPED_TRACE("re-installation");
        invariant.Run({setup, "-s", "-c"}, {0}, options);
        // Put back where it came from, and from then on the new /usr/lib32 takes the links.
        const std::string kept = layout.lib32AppearsAfterInstallation
                                     ? ownLibrary
                                     : kInstall + "/backup/" + layout.backupDir + "/libcapi20.so.3";
        EXPECT_FALSE(sandbox.IsSymlink(kept));
        EXPECT_EQ(sandbox.ReadFile(kept), invariant.System().library);
    }
    {
        SCOPED_TRACE("rolled-back installation");
        // A payload that passes the check before the point of no return; the
        // stop of the previous driver then damages its second entry in the
        // very file that was checked, so the copy fails after the previous
        // installation was taken out and one file was written.
        const std::string archive = fault::Archive({{"1/7/0/partial.txt", "written\n"},
                                                    {"1/7/0/damaged.txt", "damaged later\n", 0100644, true}});
        const std::string failing = fault::PackageWith(sandbox, "failing", "data.zip", archive);
        std::string damaged = archive;
        damaged[fault::FindEntry(damaged, "1/7/0/damaged.txt").data] ^= 0x5a;
        fault::WriteHostFile(failing + "/damaged.zip", damaged);
        sandbox.AddFile("/usr/sbin/rmmod",
                        "#!/bin/sh\n# Test fixture: damages the payload in place once.\n"
                        "[ -e '" + failing + "/damaged.zip' ] && cat '" + failing + "/damaged.zip' >'" + failing +
                            "/data.zip' && rm -f '" + failing + "/damaged.zip'\nexit 0\n",
                        0755);
        invariant.Run({failing + "/setup", "-s", "-c"}, {5}, options);
        invariant.ExpectSystemBack();
    }
    {
        SCOPED_TRACE("installation before the final uninstallation");
        invariant.Run({setup, "-s", "-c"}, {0}, options);
    }
    invariant.UninstallAndExpectSystemBack(options);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LibraryLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

// The restore of an older version of this package, written from its rules:
// backup/lib into the 32-bit library directory as it finds it (/usr/lib32 if
// that is a directory, else /usr/lib), backup/lib64 into /usr/lib64,
// backup/include into /usr/include; for each entry that is not a directory,
// the system's name is removed and the entry moved there; then the whole
// backup is deleted. restore takes the backup directory, the system
// directory and the pattern.
const char* const kOlderRestore = R"(
backup=/usr/lib/vandor/backup
restore() {
    [ -d "$1" ] && [ -d "$2" ] || return 0
    for entry in "$1"/$3; do
        [ -e "$entry" ] || [ -L "$entry" ] || continue
        [ -d "$entry" ] && continue
        rm -f "$2/${entry##*/}"
        mv -f "$entry" "$2/" || exit 1
    done
}
if [ -d /usr/lib32 ]; then lib32=/usr/lib32; else lib32=/usr/lib; fi
restore "$backup/lib" "$lib32" 'libcapi*'
restore "$backup/lib64" /usr/lib64 'libcapi*'
restore "$backup/include" /usr/include 'capi*.h'
rm -rf "$backup"
)";

// The layouts whose library directories stay as they were: an older version
// knows nothing of a /usr/lib32 made after the installation.
std::vector<LayoutCase> LayoutsThatStay()
{
    std::vector<LayoutCase> layouts;
    for (const LayoutCase& layout : kLayouts)
        if (!layout.lib32AppearsAfterInstallation)
            layouts.push_back(layout);
    return layouts;
}

class OlderVersionRestoreTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OlderVersionRestoreTest, PutsTheSystemsOwnFilesBackFromOurBackup)
{
    const LayoutCase& layout = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox, layout.system);
    RunOptions options = InstallerInvariant::Options();
    options.machine = layout.machine;
    invariant.Run({PackageDir() + "/setup", "-s", "-c"}, {0}, options);

    const RunResult older = sandbox.Run({"/bin/sh", "-c", kOlderRestore}, options);
    ASSERT_EQ(older.exitStatus, 0) << older.out << older.err;
    EXPECT_EQ(older.err, "");
    EXPECT_FALSE(sandbox.Exists(kInstall + "/backup"));
    const std::string library = invariant.LibraryDir() + "/libcapi20.so.3";
    EXPECT_FALSE(sandbox.IsSymlink(library)) << library << " -> " << sandbox.ReadLink(library);
    EXPECT_EQ(sandbox.ReadFile(library), invariant.System().library);
    EXPECT_EQ(sandbox.ReadFile("/usr/include/capi20.h"), invariant.System().header);

    // What the older version left of ours (the package's other header, the
    // other library links) goes with our own uninstaller.
    invariant.UninstallAndExpectSystemBack(options);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OlderVersionRestoreTest, ::testing::ValuesIn(LayoutsThatStay()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
