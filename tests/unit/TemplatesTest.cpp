// The built-in scripts and Makefiles: the 2.4 Makefile byte for byte, the
// driver script's device modes, and the runlevel script's decisions when init
// runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "integrate/Templates.h"

namespace {

// The file text WriteScript produces: each line with a line feed, the placeholder replaced.
std::string Render(LineTemplate lines, const std::string& installDir = "##OEMPATH##")
{
    std::string text;
    for (; *lines; ++lines) {
        std::string line = *lines;
        for (size_t at; (at = line.find("##OEMPATH##")) != std::string::npos;)
            line.replace(at, 11, installDir);
        text += line + "\n";
    }
    return text;
}

std::vector<std::string> Lines(LineTemplate lines)
{
    std::vector<std::string> result;
    for (; *lines; ++lines)
        result.push_back(*lines);
    return result;
}

const char* const kExpectedMakefile24 =
    "OBJECTS     = linux.o lcapibase.o\n"
    "KERNEL_INC  = /lib/modules/$(shell uname -r)/build/include\n"
    "\n"
    "../driver/lcapi.o: $(OBJECTS)\n"
    "\t$(LD) -r -nostartfiles -nodefaultlibs -nostdlib -o $@ $(OBJECTS)\n"
    "\n"
    "linux.o: linux.c linux.h\n"
    "\t$(CC)  -O2 -c -march=i386 -fstrict-aliasing -I$(KERNEL_INC) -D_DRV_LINUX_ -DEXPORT_SYMTAB -o $@ $<\n";

// Nothing runs the 2.4 Makefile here (no 2.4 kernel tree), so its text is
// checked byte for byte; the other templates are run for real by their tests.
TEST(TemplatesTest, Makefile24RendersExactly)
{
    EXPECT_EQ(Render(kMakefile24, "/usr/lib/vandor"), kExpectedMakefile24);
}

// No chmod in the driver script may give write access to users outside the
// owner and group, and the device node gets its mode before its group.
TEST(TemplatesTest, DriverScriptNeverOpensTheDevicesToEveryone)
{
    for (const std::string& line : Lines(kDriverScript)) {
        for (size_t at = line.find("chmod "); at != std::string::npos; at = line.find("chmod ", at + 1)) {
            const std::string mode = line.substr(at + 6, line.find(' ', at + 6) - at - 6);
            ASSERT_EQ(mode.size(), 3u) << line;
            EXPECT_TRUE(mode[2] == '0' || mode[2] == '4' || mode[2] == '5') << line;
        }
    }
    const std::string capi20 = Lines(kDriverScript)[10];
    EXPECT_LT(capi20.find("chmod 660 /dev/capi20"), capi20.find("chgrp uucp /dev/capi20"));
}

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
        std::ofstream(dir + "/runlevel.rc") << Render(kRunlevelScript, dir);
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunInit(c.runlevel, c.previous), c.calls) << c.runlevel << " from " << c.previous;
}

} // namespace
