// The installer with the sample package on sandboxed systems: what each
// processor gets from the payload, and a package without one. A damaged
// payload is refused by the check before anything changes
// (FaultMatrixArchiveTest, PayloadCheckSandboxTest).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/HostFixtures.h"
#include "tests/support/FaultPackage.h"
#include "tests/support/Sandbox.h"

namespace {

const std::string kRelease = "3.2.0-4-686-pae";
const std::string kInstall = "/usr/lib/vandor";

class PayloadInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox.AddKernelTree(kRelease);
        for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/local/lib"})
            for (const char* library : {"libgtk-x11-2.0.so.0", "libgtk-1.2.so.0"})
                sandbox.Hide(std::string(dir) + "/" + library);
    }

    RunResult Install(const std::string& machine, const std::string& package = PackageDir())
    {
        RunOptions options;
        options.release = kRelease;
        options.machine = machine;
        return sandbox.Run({package + "/setup", "-s", "-c", "-g"}, options);
    }

    // Every library link of the installation points at a file the payload put there.
    void ExpectLinkResolves(const std::string& link)
    {
        ASSERT_TRUE(sandbox.IsSymlink(link)) << link;
        const std::string target = sandbox.ReadLink(link);
        EXPECT_EQ(target.rfind(kInstall + "/", 0), 0u) << link << " -> " << target;
        EXPECT_TRUE(sandbox.Exists(target)) << link << " -> " << target;
    }

    Sandbox sandbox;
};

TEST_F(PayloadInstallTest, I686SystemGetsTheThirtyTwoBitLibraries)
{
    // /usr/lib64 stays: it holds the host's dynamic linker. The 64-bit links
    // made there dangle on an i686 system, as they may.
    sandbox.Hide("/usr/lib32");
    const RunResult result = Install("i686");
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    for (const char* link : {"/usr/lib/libcapi20.so", "/usr/lib/libcapi20.so.2", "/usr/lib/libcapi20.so.3"})
        ExpectLinkResolves(link);
    EXPECT_FALSE(sandbox.Exists(kInstall + "/libcapi20_64.so.2"));
    EXPECT_FALSE(sandbox.Exists(kInstall + "/capiview"));   // no GTK 2 here
    for (const char* tool : {"/rmtcapi", "/capicfg", "/tracer", "/libcapi20.so.2"})
        EXPECT_EQ(sandbox.Mode(kInstall + tool), 0755u) << tool;
    for (const char* file : {"/build/linux.h", "/build/lcapibase.o", "/build/capi20.h", "/de/liesmich.txt"})
        EXPECT_EQ(sandbox.Mode(kInstall + file), 0644u) << file;
    EXPECT_EQ(sandbox.ReadFile("/usr/include/capi20.h"), fault::ReadHostFile(SOURCE_DIR "/sample/include/capi20.h"));
    EXPECT_TRUE(sandbox.Exists(kInstall + "/driver/lcapi.o"));
}

TEST_F(PayloadInstallTest, X86_64SystemWithGtk2GetsBothLibrariesAndTheGraphicalTool)
{
    const std::string toolkit = FakeToolkitLibrary();
    ASSERT_FALSE(toolkit.empty()) << "cannot compile the fake toolkit library";
    sandbox.AddFile("/usr/lib/libgtk-x11-2.0.so.0", toolkit);
    sandbox.Hide("/usr/lib32");
    const RunResult result = Install("x86_64");
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    for (const char* link : {"/usr/lib/libcapi20.so", "/usr/lib/libcapi20.so.2", "/usr/lib/libcapi20.so.3",
                             "/usr/lib64/libcapi20.so", "/usr/lib64/libcapi20.so.2", "/usr/lib64/libcapi20.so.3"})
        ExpectLinkResolves(link);
    EXPECT_EQ(sandbox.Mode(kInstall + "/capiview"), 0755u);
    ExpectLinkResolves("/usr/bin/capicfg");
    ExpectLinkResolves("/usr/bin/tracer");
}

TEST_F(PayloadInstallTest, PackageWithoutPayloadInstallsWithoutFiles)
{
    const std::string package = sandbox.CopyPackage();
    ASSERT_EQ(std::remove((package + "/data.zip").c_str()), 0);
    const RunResult result = Install("i686", package);
    // Nothing to build from: the copy succeeds, the module build then fails.
    EXPECT_EQ(result.exitStatus, 6) << result.out << result.err;
    EXPECT_FALSE(sandbox.Exists(kInstall + "/rmtcapi"));
    // The payload copy has nothing to report; the integration logs what it
    // could not put into the installation directory that no payload made.
    const std::string log = sandbox.Log();
    for (const char* copyFailure : {"Couldn't create file", "Couldn't write file", "Couldn't read archive"})
        EXPECT_EQ(log.find(copyFailure), std::string::npos) << copyFailure;
    EXPECT_NE(log.find(": Couldn't copy " + package + "/setup to " + kInstall + "/uninstall\n"), std::string::npos)
        << log;
}

} // namespace
