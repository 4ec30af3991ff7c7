// The runlevel script's decisions when init runs it, written as the
// installation writes it. The texts of all scripts and Makefiles are checked
// where the installation writes them (PostInstallTest).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "integrate/FileTools.h"
#include "integrate/Templates.h"

namespace {

// Runs the runlevel script the way init does and records what it asks the driver script to do.
class RunlevelScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dirTemplate[] = "/tmp/runlevel-test-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        std::ofstream(dir + "/runcapi.rc") << "#! /bin/sh\necho \"$1\" >> " << dir << "/calls\n";
        ASSERT_EQ(chmod((dir + "/runcapi.rc").c_str(), 0755), 0);
        ASSERT_TRUE(WriteScript(dir + "/runlevel.rc", kRunlevelScript, dir, nullptr));
    }

    void TearDown() override
    {
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    std::string RunInit(const std::string& runlevel, const std::string& previous)
    {
        unlink((dir + "/calls").c_str());
        const std::string command =
            "RUNLEVEL=" + runlevel + " PREVLEVEL=" + previous + " /bin/sh " + dir + "/runlevel.rc start";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        std::ifstream calls(dir + "/calls");
        std::stringstream text;
        text << calls.rdbuf();
        return text.str();
    }

    std::string dir;
};

TEST_F(RunlevelScriptTest, StartsOnEnteringAndStopsOnLeavingTheMultiUserRunlevels)
{
    struct Case {
        const char* runlevel;
        const char* previous;
        const char* calls;
    };
    const Case cases[] = {
        {"2", "N", "start\n"}, {"3", "S", "start\n"}, {"5", "1", "start\n"},
        {"0", "3", "stop\n"},  {"6", "5", "stop\n"},  {"1", "2", "stop\n"},
        {"3", "2", ""},        {"5", "3", ""},        {"6", "0", ""}, {"S", "N", ""},
        // Runlevel 4 is outside the set either way.
        {"4", "1", ""},        {"4", "3", "stop\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunInit(c.runlevel, c.previous), c.calls) << c.runlevel << " from " << c.previous;
}

} // namespace
