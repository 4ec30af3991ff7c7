// Links an administrator put into the installation directory: "driver" and
// "build" replaced by links to directories on another disk, an installed tool,
// the driver script and the uninstaller by links to files elsewhere. A
// re-installation removes each link and puts its own directory or file in its
// place; what the links pointed to is never emptied or written. Likewise a
// FIFO or a device node where it writes a file: the re-installation neither
// waits for a reader of the FIFO nor writes into the device.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/Checks.h"
#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

namespace {

const std::string kInstall = "/usr/lib/vandor";
const std::string kElsewhere = "/var/elsewhere";

// Installs, puts into the installation what the shell script that plant()
// returns puts there (as an administrator would, after the installation),
// and installs again, which must end as any installation does.
void InstallPlantAndReinstall(Sandbox& sandbox, InstallerInvariant& invariant,
                              const std::function<std::string()>& plant)
{
    const std::string setup = PackageDir() + "/setup";
    invariant.Run({setup, "-s", "-c"}, {0});
    const RunResult planted = sandbox.Run({"/bin/sh", "-c", "set -e\n" + plant()});
    ASSERT_EQ(planted.exitStatus, 0) << planted.err;

    RunOptions options = InstallerInvariant::Options();
    options.timeoutSeconds = 60;
    const RunResult result = invariant.Run({setup, "-s", "-c"}, {0}, options);
    ASSERT_FALSE(result.timedOut) << "the installer waited for a reader of a FIFO";
    EXPECT_TRUE(EndsWith(result.out, "Finishing the installation...\n"
                                     "Vandor ISDN 3.6.5274 has been installed completely and started\n"))
        << result.out;
}

TEST(InstallationDirectoryLinksTest, ReinstallationReplacesLinksAndNeverFollowsThemOut)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    for (const char* dir : {"driver", "build"}) {
        sandbox.AddFile(kElsewhere + "/" + dir + "/precious", "keep me\n");
        sandbox.AddFile(kElsewhere + "/" + dir + "/sub/also", "keep me too\n");
    }
    // Moved there with the rest of the build directory: the headers by which
    // the removal knows the package's copies in /usr/include.
    for (const char* header : {"capi20.h", "capiutil.h"})
        sandbox.AddFile(kElsewhere + "/build/" + header,
                        fault::ReadHostFile(std::string(SOURCE_DIR) + "/sample/include/" + header));
    // A payload file, the driver script (written) and the uninstaller (copied).
    const std::map<std::string, std::string> fileLinks = {
        {"capicfg", "tool"}, {"runcapi.rc", "script"}, {"uninstall", "copy"}};
    for (const auto& [name, target] : fileLinks)
        sandbox.AddFile(kElsewhere + "/" + target, "#!/bin/sh\n# someone else's " + target + "\n", 0755);
    InstallPlantAndReinstall(sandbox, invariant, [&] {
        std::string relink;
        for (const char* dir : {"driver", "build"})
            relink += "rm -rf " + kInstall + "/" + dir + " && ln -s " + kElsewhere + "/" + dir + " " + kInstall +
                      "/" + dir + "\n";
        for (const auto& [name, target] : fileLinks)
            relink += "ln -sf " + kElsewhere + "/" + target + " " + kInstall + "/" + name + "\n";
        return relink;
    });

    std::map<std::string, Change> outside;
    for (const auto& [path, change] : sandbox.Changes())
        if (path.rfind(kElsewhere, 0) == 0)
            outside[path] = change;
    EXPECT_TRUE(outside.empty()) << "changed through a link:\n" << DescribeChanges(outside);
    EXPECT_FALSE(sandbox.IsSymlink(kInstall + "/driver"));
    EXPECT_FALSE(sandbox.IsSymlink(kInstall + "/build"));
    EXPECT_TRUE(sandbox.Exists(kInstall + "/driver/lcapi.o"));
    EXPECT_TRUE(sandbox.Exists(kInstall + "/build/linux.c"));
    for (const auto& [name, target] : fileLinks) {
        EXPECT_FALSE(sandbox.IsSymlink(kInstall + "/" + name)) << name;
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/" + name).find("someone else's"), std::string::npos) << name;
    }
    invariant.UninstallAndExpectSystemBack();
}

TEST(InstallationDirectoryLinksTest, ReinstallationReplacesFifosAndDevicesWhereItWritesFiles)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    // A payload file, the runlevel script and the udev rules get a FIFO at
    // their names, another payload file a device like /dev/null: what is
    // written into it is gone. (The driver script stays: while it is there,
    // the headers in /usr/include are known as the package's.)
    const std::vector<std::string> paths = {kInstall + "/capicfg", "/etc/init.d/runcapi.rc",
                                            "/etc/udev/rules.d/10-vandor.rules", kInstall + "/tracer"};
    std::map<std::string, std::string> installed;
    InstallPlantAndReinstall(sandbox, invariant, [&] {
        std::string replace;
        for (const std::string& path : paths) {
            installed[path] = sandbox.ReadFile(path);
            EXPECT_FALSE(installed[path].empty()) << path;
            replace += "rm " + path + "\n";
            replace += (path == paths.back() ? "mknod " + path + " c 1 3\n" : "mkfifo " + path + "\n");
        }
        return replace;
    });

    for (const std::string& path : paths) {
        EXPECT_FALSE(sandbox.IsSymlink(path)) << path;
        EXPECT_EQ(sandbox.ReadFile(path), installed[path]) << path;
    }
    invariant.UninstallAndExpectSystemBack();
}

}  // namespace
