// What users rely on when they remove the driver: after any sequence of
// installations, re-installations, rollbacks and a final uninstallation the
// system holds exactly its own CAPI libraries and headers again, byte for byte,
// and nothing of the package.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/Sandbox.h"

namespace {

const std::string kInstall = "/usr/lib/vandor";
const std::string kRemovalDriver = std::string(DRIVERS_DIR) + "/removal_driver";
const std::string kPostInstallDriver = std::string(DRIVERS_DIR) + "/postinstall_driver";
const std::string kRelease = "3.2.0-4-686-pae";

// The package's header that the system also has, with the same bytes.
const char* const kSharedHeader = "/* capiutil.h, the same in system and package */\n";

std::string Describe(const std::map<std::string, Change>& changes)
{
    std::string text;
    for (const auto& [path, change] : changes) {
        const char* kind = change.kind == Change::Added ? "added " : change.kind == Change::Deleted ? "deleted " : "modified ";
        text += std::string("  ") + kind + path + (change.target.empty() ? "" : " -> " + change.target) + "\n";
    }
    return text;
}

// Changes outside /dev: the driver script's start makes its device nodes there
// and its stop leaves them, as on a real system.
std::map<std::string, Change> ChangesOutsideDev(const Sandbox& sandbox)
{
    std::map<std::string, Change> changes = sandbox.Changes();
    for (auto it = changes.begin(); it != changes.end();)
        it = it->first.rfind("/dev/", 0) == 0 ? changes.erase(it) : std::next(it);
    return changes;
}

// A system with CAPI files of its own, each of a kind the installation touches:
// a library and a link to it in the 32-bit directory, a 64-bit library, a
// header the package replaces, a header the package brings the same bytes of,
// and files of other products whose names match the patterns.
void LayOutSystem(Sandbox& sandbox)
{
    for (int level = 0; level <= 6; ++level)
        sandbox.AddDirectory("/etc/rc" + std::to_string(level) + ".d");
    sandbox.AddDirectory("/etc/init.d");
    sandbox.Hide("/etc/rc.d");
    sandbox.Hide("/etc/inittab");
    sandbox.AddDirectory("/etc/udev/rules.d");
    sandbox.Hide(kInstall);
    sandbox.AddDirectory("/usr/lib32");
    sandbox.AddDirectory("/usr/lib64");
    sandbox.AddDirectory("/usr/include");
    sandbox.AddFile("/usr/lib32/libcapi20.so.3", "system library 3\n");
    sandbox.AddSymlink("/usr/lib32/libcapi20.so", "libcapi20.so.3");
    sandbox.AddFile("/usr/lib64/libcapi20.so.2", "system library 64\n");
    sandbox.AddFile("/usr/lib/libcapi-other.so", "another product\n");
    sandbox.AddSymlink("/usr/lib/libcapi-foreign.so", "/opt/other/libcapi.so");
    sandbox.AddFile("/usr/include/capi20.h", "/* system capi20.h */\n");
    sandbox.AddFile("/usr/include/capiutil.h", kSharedHeader);
}

// A payload as the copy extracts it, in a host directory the sandbox can read.
class Payload {
public:
    Payload()
    {
        char pattern[] = "/tmp/uninstall-payload-XXXXXX";
        if (mkdtemp(pattern))
            dir = pattern;
        Write("full/build/capi20.h", "/* package capi20.h */\n");
        Write("full/build/capiutil.h", kSharedHeader);
        Write("full/build/capiextra.h", "/* package header the system lacks */\n");
        Write("full/libcapi20.so.2", "package library 2\n");
        Write("full/libcapi20.so.3", "package library 3\n");
        Write("full/libcapi20_64.so.2", "package library 64/2\n");
        Write("full/libcapi20_64.so.3", "package library 64/3\n");
        Write("full/capicfg", "#!/bin/sh\n");
        Write("full/tracer", "#!/bin/sh\n");
        // What an interrupted copy leaves.
        Write("partial/build/capiutil.h", kSharedHeader);
        Write("partial/libcapi20.so.2", "package library 2\n");
    }
    ~Payload() { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string Full() const { return dir + "/full"; }
    std::string Partial() const { return dir + "/partial"; }

private:
    void Write(const std::string& relative, const std::string& content)
    {
        const std::filesystem::path path = dir + "/" + relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        chmod(path.c_str(), 0755);
    }

    std::string dir;
};

class RemovalSequenceTest : public ::testing::Test {
protected:
    void RunOk(const std::vector<std::string>& argv)
    {
        const RunResult result = sandbox.Run(argv);
        ASSERT_EQ(result.exitStatus, 0) << argv[0] << "\n" << result.out << result.err;
    }

    void PreInstall() { RunOk({kRemovalDriver, "preinstall"}); }
    void Extract(const std::string& from)
    {
        RunOk({"/bin/sh", "-c", "mkdir -p " + kInstall + " && cp -R '" + from + "/.' " + kInstall + "/"});
    }
    // The integration without the module build: headers, libraries, tools, scripts, rules.
    void PostInstall() { RunOk({kPostInstallDriver, "--components", "2", "--kernel-ok", "0"}); }
    void Install()
    {
        PreInstall();
        Extract(payload.Full());
        PostInstall();
    }
    void RollBackAfterPartialCopy()
    {
        PreInstall();
        Extract(payload.Partial());
        RunOk({kRemovalDriver, "uninstall", "remove-installation"});
    }
    void Uninstall() { RunOk({kRemovalDriver, "uninstall", "remove-installation"}); }

    Sandbox sandbox;
    Payload payload;
};

// A first installation keeps the system's files in the backup and its removal
// gives them back; a re-installation must not take the first installation's
// links and headers for the system's own, nor must a rollback in between.
TEST_F(RemovalSequenceTest, InstallationsRollbacksAndRemovalsLeaveNothingBehind)
{
    LayOutSystem(sandbox);
    Install();
    ASSERT_TRUE(sandbox.IsSymlink("/usr/lib32/libcapi20.so.2"));
    EXPECT_EQ(sandbox.ReadLink("/usr/lib32/libcapi20.so.2"), kInstall + "/libcapi20.so.2");
    EXPECT_EQ(sandbox.ReadFile("/usr/include/capi20.h"), "/* package capi20.h */\n");
    EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/include/capi20.h"), "/* system capi20.h */\n");
    EXPECT_EQ(sandbox.ReadFile(kInstall + "/backup/lib/libcapi20.so.3"), "system library 3\n");
    Uninstall();
    EXPECT_TRUE(ChangesOutsideDev(sandbox).empty()) << "after the first removal\n" << Describe(ChangesOutsideDev(sandbox));

    Install();
    Install();
    RollBackAfterPartialCopy();
    EXPECT_TRUE(ChangesOutsideDev(sandbox).empty()) << "after the rollback\n" << Describe(ChangesOutsideDev(sandbox));

    Install();
    Install();
    Uninstall();
    EXPECT_TRUE(ChangesOutsideDev(sandbox).empty()) << Describe(ChangesOutsideDev(sandbox));
}

// With the installation directory on a file system of its own, the backup
// cannot be made by renaming: the system's links must still come back as the
// same links, not as copies of what they point to.
TEST_F(RemovalSequenceTest, LinksStayLinksWhenTheInstallationDirectoryIsOnAnotherFileSystem)
{
    LayOutSystem(sandbox);
    sandbox.AddSymlink("/usr/lib32/libcapi20.so.1", "/nowhere/libcapi20.so.1");
    const std::string script =
        "mkdir -p " + kInstall + " && mount -t tmpfs tmpfs " + kInstall + " && cp -R '" + payload.Full() + "/.' " +
        kInstall + "/ && " + kPostInstallDriver + " --components 2 --kernel-ok 0 >/dev/null && " +
        "test -L " + kInstall + "/backup/lib/libcapi20.so && test -L " + kInstall + "/backup/lib/libcapi20.so.1 && " +
        kRemovalDriver + " uninstall remove-installation";
    const RunResult result = sandbox.Run({"/bin/sh", "-c", script});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    std::map<std::string, Change> changes = ChangesOutsideDev(sandbox);
    // The mount point itself stays: it cannot be removed while mounted.
    changes.erase(kInstall);
    EXPECT_TRUE(changes.empty()) << Describe(changes);
}

// The whole program: the sample package installed (module built, driver
// started), installed again, then removed by the installed uninstaller, which
// deletes its own file, and once more by the package's copy named uninstall.
TEST(UninstallModeTest, InstalledUninstallerThenPackageCopyBothRemoveEverything)
{
    Sandbox sandbox;
    LayOutSystem(sandbox);
    sandbox.AddKernelTree(kRelease, "ok");
    const std::string package = sandbox.CopyPackage();

    for (int run = 0; run < 2; ++run) {
        const RunResult installed = sandbox.Run({package + "/setup", "-s", "-c"});
        ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
    }
    ASSERT_TRUE(sandbox.Exists(kInstall + "/uninstall"));
    ASSERT_TRUE(sandbox.IsSymlink("/usr/lib32/libcapi20.so.2"));

    const RunResult removed = sandbox.Run({kInstall + "/uninstall"});
    EXPECT_EQ(removed.exitStatus, 0) << removed.out << removed.err;
    EXPECT_FALSE(sandbox.Exists(kInstall));
    EXPECT_TRUE(ChangesOutsideDev(sandbox).empty()) << Describe(ChangesOutsideDev(sandbox));

    std::filesystem::copy_file(package + "/setup", package + "/uninstall");
    const RunResult again = sandbox.Run({package + "/uninstall"});
    EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
    EXPECT_EQ(again.out, removed.out);
    EXPECT_TRUE(ChangesOutsideDev(sandbox).empty()) << Describe(ChangesOutsideDev(sandbox));
}

} // namespace
