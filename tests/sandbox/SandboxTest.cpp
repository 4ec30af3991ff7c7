#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

bool OnHost(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(SandboxTest, WritesLandInTheUpperLayerOnly)
{
    Sandbox sandbox;
    RunResult result = sandbox.Run({"/bin/sh", "-c",
        "echo one >/etc/sandbox-test && mkdir -p /usr/lib/vandor && echo two >/usr/lib/vandor/file && "
        "ln -s /usr/lib/vandor/file /usr/bin/sandbox-test && echo three >/boot/sandbox-test && "
        "mknod /dev/sandbox-test c 68 0 && echo four >/var/sandbox-test"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    for (const char* path : {"/etc/sandbox-test", "/usr/lib/vandor", "/usr/bin/sandbox-test",
                             "/boot/sandbox-test", "/dev/sandbox-test", "/var/sandbox-test"})
        EXPECT_FALSE(OnHost(path)) << path;
    auto changes = sandbox.Changes();
    EXPECT_EQ(changes.size(), 7u);
    EXPECT_EQ(changes["/etc/sandbox-test"].content, "one\n");
    EXPECT_EQ(changes["/usr/bin/sandbox-test"].target, "/usr/lib/vandor/file");
    EXPECT_EQ(changes["/dev/sandbox-test"].type, Change::Device);
}

}  // namespace
