// The emulator that runs the i686 installer on this machine's tests: an i386
// program's main thread keeps its identity across a handled signal while a
// second thread lives. An emulator without that makes the installer assert
// and crash at exit after its first SIGPIPE (a pipe closed by "| head").
#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

TEST(EmulationTest, MainThreadKeepsItsIdentityAcrossASignal)
{
    if (!UnderEmulation())
        GTEST_SKIP() << "an i386 program runs only under emulation here (SANDBOX_EMULATOR)";
    Sandbox sandbox;
    const RunResult result = sandbox.Run({std::string(I386_FIXTURES_DIR) + "/thread_identity"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "same thread after the signal\n");
    EXPECT_EQ(result.err, "");
}
