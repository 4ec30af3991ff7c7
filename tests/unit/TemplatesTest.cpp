// The built-in scripts and Makefiles, byte for byte, and the runlevel script's
// decisions when init runs it.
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

const char* const kExpectedRunlevelScript =
    "#! /bin/sh\n"
    "case $RUNLEVEL in\n"
    "\t2|3|5) loadcapi=Y;;\n"
    "\t*) loadcapi=N;;\n"
    "esac\n"
    "\n"
    "case $PREVLEVEL in\n"
    "\t2|3|5) unloadcapi=Y;;\n"
    "\t*) unloadcapi=N;;\n"
    "esac\n"
    "\n"
    "case $loadcapi$unloadcapi in\n"
    "\tYN) /usr/lib/vandor/runcapi.rc start;;\n"
    "\tNY) /usr/lib/vandor/runcapi.rc stop;;\n"
    "esac\n";

// Lines 10 and 11 keep the devices away from users outside the uucp group.
const char* const kExpectedDriverScript =
    "#! /bin/sh\n"
    "case \"$1\" in\n"
    "\tstart) if [ ! -d /dev/capi ]; then\n"
    "\t\t\tmkdir /dev/capi\n"
    "\t\tfi\n"
    "\t\tif [ ! -c /dev/capi20 ]; then\n"
    "\t\t\tmknod /dev/capi20 c 68 0\n"
    "\t\tfi\n"
    "\n"
    "\t\tchmod 755 /dev/capi\n"
    "\t\tchmod 660 /dev/capi20; chgrp uucp /dev/capi20\n"
    "\n"
    "\t\t/sbin/insmod /usr/lib/vandor/driver/lcapi.o\n"
    "\t\tif [ $(($?)) -eq 0 ]; then\n"
    "\t\t\tmount vandorfs /dev/capi -t vandorfs\n"
    "#\t\t\t/usr/lib/vandor/rmtcapi --svc\n"
    "\t\tfi\n"
    "\t\t;;\n"
    "\n"
    "\tstop)  /usr/lib/vandor/rmtcapi -u -q\n"
    "\t\tumount /dev/capi\n"
    "\t\t/sbin/rmmod lcapi\n"
    "\t\t;;\n"
    "esac\n";

const char* const kExpectedMakefile24 =
    "OBJECTS     = linux.o lcapibase.o\n"
    "KERNEL_INC  = /lib/modules/$(shell uname -r)/build/include\n"
    "\n"
    "../driver/lcapi.o: $(OBJECTS)\n"
    "\t$(LD) -r -nostartfiles -nodefaultlibs -nostdlib -o $@ $(OBJECTS)\n"
    "\n"
    "linux.o: linux.c linux.h\n"
    "\t$(CC)  -O2 -c -march=i386 -fstrict-aliasing -I$(KERNEL_INC) -D_DRV_LINUX_ -DEXPORT_SYMTAB -o $@ $<\n";

const char* const kExpectedMakefileKbuild =
    "ifneq ($(KERNELRELEASE),)\n"
    "obj-m         := lcapi.o\n"
    "lcapi-objs    := linux.o\n"
    "EXTRA_CFLAGS  := -D_DRV_LINUX_\n"
    "EXTRA_LDFLAGS := $(SUBDIRS)/lcapibase.o\n"
    "\n"
    "else\n"
    "KDIR          := /lib/modules/$(shell uname -r)/build\n"
    "PWD           := $(shell pwd)\n"
    "\n"
    "default:\n"
    "\t$(MAKE) -C $(KDIR) SUBDIRS=$(PWD) modules\n"
    "\tcp lcapi.ko ../driver/lcapi.o\n"
    "endif\n";

struct TemplateCase {
    const char* name;
    LineTemplate lines;
    size_t lineCount;
    const char* expected;   // rendered for the installation directory /usr/lib/vandor
};

class TemplateTextTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateTextTest, RendersExactly)
{
    const TemplateCase& c = GetParam();
    EXPECT_EQ(Lines(c.lines).size(), c.lineCount);
    EXPECT_EQ(Render(c.lines, "/usr/lib/vandor"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, TemplateTextTest,
    ::testing::Values(TemplateCase{"RunlevelScript", kRunlevelScript, 15, kExpectedRunlevelScript},
                      TemplateCase{"DriverScript", kDriverScript, 24, kExpectedDriverScript},
                      TemplateCase{"Makefile24", kMakefile24, 8, kExpectedMakefile24},
                      TemplateCase{"MakefileKbuild", kMakefileKbuild, 14, kExpectedMakefileKbuild}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.name); });

TEST(TemplatesTest, MakefilesAlignTheirAssignmentsAndNeedNoInstallDirectory)
{
    const std::vector<std::string> old = Lines(kMakefile24);
    EXPECT_EQ(old[0].find('='), 12u);
    EXPECT_EQ(old[1].find('='), 12u);

    const std::vector<std::string> kbuild = Lines(kMakefileKbuild);
    for (size_t i : {1, 2, 3, 4, 7, 8})
        EXPECT_EQ(kbuild[i].find(":="), 14u) << kbuild[i];

    EXPECT_EQ(Render(kMakefile24).find("##OEMPATH##"), std::string::npos);
    EXPECT_EQ(Render(kMakefileKbuild).find("##OEMPATH##"), std::string::npos);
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
