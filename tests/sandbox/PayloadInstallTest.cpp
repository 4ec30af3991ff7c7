// The installer with the sample package on sandboxed systems: what each
// processor gets from the payload, and a package without one. A damaged
// payload is refused by the check before anything changes
// (FaultMatrixArchiveTest, PayloadCheckSandboxTest).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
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

// Entries dated from 1980 to 2106 give the files their dates. Where time_t
// ends in 2038 (the i686 program, under emulation here), the later ones get
// the latest time it holds, never a wrapped one, and the log says so once.
// The sandbox's file systems hold times past 2038.
TEST_F(PayloadInstallTest, FilesGetTheirEntriesDatesPast2038)
{
    const std::int64_t latest32 = 2147483647;   // 2038-01-19 03:14:07 UTC
    const struct {
        const char* entry;
        const char* file;
        std::uint32_t dos;      // DOS date (upper 16 bits) and time
        std::int64_t seconds;   // the same as a time in UTC
    } dated[] = {
        {"2/7/0/liesmich.txt", "/de/liesmich.txt", 0x00210000, 315532800},   // 1980-01-01 00:00:00
        {"3/7/0/readme.txt", "/en/readme.txt", 0x739fbf7d, 2145916798},      // 2037-12-31 23:59:58
        {"1/1/0/rmtcapi", "/rmtcapi", 0x743319c3, 2147483646},               // 2038-01-19 03:14:06
        {"1/2/0/capicfg", "/capicfg", 0x78c16000, 2222164800},               // 2040-06-01 12:00:00
        {"1/2/0/tracer", "/tracer", 0xfc210000, 4291747200},                 // 2106-01-01 00:00:00
    };
    std::string archive = fault::ReadHostFile(PackageDir() + "/data.zip");
    for (const auto& entry : dated) {
        const fault::EntryLayout layout = fault::FindEntry(archive, entry.entry);
        ASSERT_NE(layout.central, std::string::npos);
        fault::Put32(archive, layout.central + 12, entry.dos);
        fault::Put32(archive, layout.local + 10, entry.dos);
    }
    const std::string package = fault::PackageWith(sandbox, "dated", "data.zip", archive);

    RunOptions options;
    options.release = kRelease;
    options.machine = "i686";
    options.env = {"TZ=UTC0"};
    const RunResult result = sandbox.Run({package + "/setup", "-s", "-c"}, options);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");

    const bool timesEndIn2038 = UnderEmulation();
    for (const auto& entry : dated) {
        SCOPED_TRACE(entry.file);
        struct stat info;
        ASSERT_EQ(stat((sandbox.StateDir() + "/upper" + kInstall + entry.file).c_str(), &info), 0);
        const std::int64_t expected = timesEndIn2038 ? std::min(entry.seconds, latest32) : entry.seconds;
        EXPECT_EQ(static_cast<std::int64_t>(info.st_mtime), expected);
        EXPECT_EQ(static_cast<std::int64_t>(info.st_atime), expected);
    }
    const std::string log = sandbox.Log();
    const std::string note = ": " + kInstall + "/capicfg is dated later than this system's file times reach; it and "
                             "every later-dated file get 2038-01-19 03:14:07 UTC\n";
    const size_t noted = log.find(note);
    if (timesEndIn2038) {
        EXPECT_NE(noted, std::string::npos) << log;
        EXPECT_EQ(log.find("dated later", noted + note.size()), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("dated later"), std::string::npos) << log;
    }
}

} // namespace
