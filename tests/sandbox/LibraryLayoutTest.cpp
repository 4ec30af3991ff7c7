// The system's own CAPI library on the library directory layouts that
// distributions and administrators really have: /usr/lib64 a link to lib
// without /usr/lib32, a real /usr/lib32, /usr/lib32 a link to lib, and a
// /usr/lib32 that appears only after the installation. On each one an
// installation, a re-installation, a rolled-back installation and the final
// uninstallation must give the system its own files back where they were.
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
    {"Lib64LinkToLibOnI686", Layout(false, false, true), "i686", false, "/usr/lib", "libcapi20.so.3"},
    {"Lib64LinkToLibOnX86_64", Layout(false, false, true), "x86_64", false, "/usr/lib", "libcapi20_64.so.3"},
    {"RealLib32", Layout(true, false, false), "x86_64", false, "/usr/lib32", "libcapi20.so.3"},
    {"Lib32LinkToLib", Layout(true, true, false), "x86_64", false, "/usr/lib", "libcapi20.so.3"},
    // The re-installation links into the new /usr/lib32; the system's library stays in /usr/lib.
    {"Lib32AppearsAfterInstallation", Layout(false, false, false), "x86_64", true, "/usr/lib",
     "libcapi20.so.3"},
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
        // The backup keeps the library under the directory it came from.
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/system" + ownLibrary), invariant.System().library);
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/system/usr/include/capi20.h"), invariant.System().header);
    }
    if (layout.lib32AppearsAfterInstallation)
        sandbox.AddDirectory("/usr/lib32");
    {
        SCOPED_TRACE("re-installation");
        invariant.Run({setup, "-s", "-c"}, {0}, options);
        // Put back where it came from, and from then on the new /usr/lib32 takes the links.
        const std::string kept = layout.lib32AppearsAfterInstallation ? ownLibrary : kInstall + "/backup/system" + ownLibrary;
        EXPECT_FALSE(sandbox.IsSymlink(kept));
        EXPECT_EQ(sandbox.ReadFile(kept), invariant.System().library);
    }
    {
        SCOPED_TRACE("rolled-back installation");
        // A payload whose data is whole passes the check before the point of
        // no return; its second entry has no target directory, so the copy
        // fails after the previous installation was taken out and one file
        // was written.
        const std::string archive = fault::Archive({{"1/7/0/partial.txt", "written\n"}, {"5/7/0/x", "no target\n"}});
        const std::string failing = fault::PackageWith(sandbox, "failing", "data.zip", archive);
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

}  // namespace
