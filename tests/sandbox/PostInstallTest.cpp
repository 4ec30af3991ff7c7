// PostInstall on sandboxed systems: the scripts, the boot hook, the udev rules,
// libraries, headers and tools, the module build and the result, driven by
// tests/drivers/postinstall_driver with a payload laid out in the fixture layer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FaultPackage.h"
#include "tests/support/HostFixtures.h"
#include "tests/support/Sandbox.h"

namespace {

// The expected script texts below spell this directory out instead of using the constant, so a
// change here has to be made in them as well.
const std::string kInstall = "/usr/lib/vandor";
// Default both for the kernel tree the Installation constructor lays out and for the release a run
// is given. The two have to agree, because the Makefiles find the tree through `uname -r`.
const std::string kRelease = "3.2.0-4-686-pae";
const std::string kDriverProgram = std::string(DRIVERS_DIR) + "/postinstall_driver";

// Fixture payload: a module source that needs its header and the prebuilt part,
// plainly not a driver.
const char* const kLinuxH = "/* fixture */\nint lcapi_base_version(void);\n";
// Compiling this without -D_DRV_LINUX_ stops at the #error, so a Makefile that loses the flag
// shows up as a failed build. The call to lcapi_base_version is resolved by lcapibase.o, which
// both Makefile texts link in.
const char* const kLinuxC =
    "/* fixture module source */\n#include \"linux.h\"\n#ifndef _DRV_LINUX_\n#error _DRV_LINUX_ missing\n#endif\n"
    "int lcapi_fixture_init(void) { return lcapi_base_version(); }\n";
const char* const kLcapiBaseC = "int lcapi_base_version(void) { return 1; }\n";
// The text differs from the "system" headers one test puts into /usr/include, so reading a header
// back tells whose it is.
const char* const kPackageHeader = "/* fixture: package capi20.h */\n";
const char* const kPackageUtilHeader = "/* fixture: package capiutil.h */\n";
const char* const kOemInfo = "[OEM]\nAppTitle=Fixture Title\n";
// Compared byte for byte with the installed file, column spacing included.
const char* const kUdevRules =
    "KERNEL==\"capi\",    NAME=\"capi20\", GROUP=\"uucp\", MODE=\"0660\"\n"
    "KERNEL==\"capi*\",   NAME=\"capi/%n\", GROUP=\"uucp\", MODE=\"0660\"\n";

// Seven K08 links, one for each runlevel from 0 to 6, and three S19 links for 2, 3 and 5, the
// levels in which the runlevel script wants the driver loaded. The script ignores its argument and
// goes by RUNLEVEL and PREVLEVEL: from 2 to 3 it gets YY, which matches no branch, so the driver
// is left alone; from 1 to 2 it gets YN and starts it; from 5 to 0 it gets NY and stops it.
const std::vector<std::string> kRunlevelLinks = {
    "/etc/rc0.d/K08vandor", "/etc/rc1.d/K08vandor", "/etc/rc2.d/K08vandor", "/etc/rc3.d/K08vandor",
    "/etc/rc4.d/K08vandor", "/etc/rc5.d/K08vandor", "/etc/rc6.d/K08vandor", "/etc/rc2.d/S19vandor",
    "/etc/rc3.d/S19vandor", "/etc/rc5.d/S19vandor",
};

using Lines = std::vector<std::string>;

// The prebuilt part of the module, compiled once with the host's compiler.
const std::string& LcapiBaseObject()
{
    // A function-local static is initialized on the first call and kept for the rest of the
    // process. An empty result is kept too, and LayOutPayload then fails for each installation
    // that wants the build directory.
    static const std::string object = CompileOnHost(kLcapiBaseC, "-c");
    return object;
}

// The scripts and Makefiles as they must stand, written for the installation
// directory /usr/lib/vandor. The device node goes to the uucp group only, as
// the udev rules do, and gets its mode before its group.
const std::string kRunlevelScriptText =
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

// On start the directory and the node are made if missing, but their modes and the group are set
// in either case. vandorfs is mounted only after insmod returned 0. Stop goes the other way round:
// rmtcapi first, then the unmount, then rmmod, since a mounted file system would keep its module
// in use.
const std::string kDriverScriptText =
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

// make reads this text twice. Started in the build directory, KERNELRELEASE is empty, so the else
// branch hands over to the kernel tree with SUBDIRS pointing back here. The kernel's make reads it
// again with KERNELRELEASE set and takes the obj-m part. The finished lcapi.ko is then copied to
// ../driver/lcapi.o, the path the driver script gives to insmod, so the driver directory has to
// exist before make runs.
const std::string kMakefileKbuildText =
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

// Works without the kernel's own build system: linux.o is compiled against the tree's headers, and
// `ld -r` joins it with the prebuilt lcapibase.o into one relocatable object, again at
// ../driver/lcapi.o.
const std::string kMakefile24Text =
    "OBJECTS     = linux.o lcapibase.o\n"
    "KERNEL_INC  = /lib/modules/$(shell uname -r)/build/include\n"
    "\n"
    "../driver/lcapi.o: $(OBJECTS)\n"
    "\t$(LD) -r -nostartfiles -nodefaultlibs -nostdlib -o $@ $(OBJECTS)\n"
    "\n"
    "linux.o: linux.c linux.h\n"
    "\t$(CC)  -O2 -c -march=i386 -fstrict-aliasing -I$(KERNEL_INC) -D_DRV_LINUX_ -DEXPORT_SYMTAB -o $@ $<\n";

// The texts of the log's entries without their time stamps, in order; the
// header and the commands' output lines are left out.
Lines LogEntries(const std::string& log)
{
    // Lines that start with three spaces or with "---" are dropped, as are those without ": ". Of
    // the rest, the text after the first ": " is kept, so a line "<time>: Exec(make) returned 0:"
    // gives "Exec(make) returned 0:". The final colon has no space after it and does not count as
    // a separator. This relies on the time stamp itself holding no ": ".
    Lines entries;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t separator = line.find(": ");
        if (line.rfind("   ", 0) != 0 && line.rfind("---", 0) != 0 && separator != std::string::npos)
            entries.push_back(line.substr(separator + 2));
    }
    return entries;
}

// Compares from the start of the entry, so a short prefix covers several entries: "Exec(make"
// matches both "Exec(make)" and "Exec(make) returned 2:". Tests use that to show that make was not
// run at all.
bool HasEntry(const Lines& entries, const std::string& prefix)
{
    for (const std::string& entry : entries)
        if (entry.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// What the sandboxed system has before PostInstall. Every directory that
// matters is set explicitly, whatever the host has; the host is expected to
// have no CAPI library or header of its own.
struct System {
    // With these defaults a run ends with status 0 and the driver started, so a test sets just the
    // fields it is about.
    bool initD = true;              // /etc/init.d
    bool rcD = false;               // /etc/rc.d
    bool runlevelDirs = true;       // /etc/rc0.d .. /etc/rc6.d
    bool udevRules = true;          // /etc/udev/rules.d
    bool lib32 = false;             // /usr/lib32
    bool capicfg = true;            // console tools extracted
    bool tracer = true;
    bool buildDir = true;           // INSTALL/build with the module sources and headers
    const char* inittab = nullptr;  // content of /etc/inittab; none when null
    // "fail" is the other variant used here; with it make returns 2.
    std::string kernelTree = "ok";  // fake kernel build tree variant
};

// What a single run is given, as opposed to System, which is fixed when the Installation is
// constructed. The release appears in both places and has to be the same in both.
struct Options {
    std::string release = kRelease;
    // A bit mask: 3 is both components, 2 is the console tools alone, which leaves 1 for the
    // driver.
    int components = 3;  // driver and console tools
    int kernelOk = 1;
    // When empty, no --catalog argument is passed and the messages come out in German.
    std::string catalog;
};

// One sandboxed system with the payload extracted, and PostInstall run on it.
class Installation {
public:
    // Lays out the whole system but runs nothing, so a test can still add or replace files before
    // it calls Run. The release given here is the one the kernel tree is made for.
    explicit Installation(const System& system = System(), const std::string& release = kRelease)
    {
        Present("/etc/init.d", system.initD);
        Present("/etc/rc.d", system.rcD);
        for (char level = '0'; level <= '6'; ++level)
            Present(std::string("/etc/rc") + level + ".d", system.runlevelDirs);
        Present("/etc/udev/rules.d", system.udevRules);
        Present("/usr/lib32", system.lib32);
        // Present in every layout, because the host's dynamic loader may live there and the
        // programs in the sandbox would not start without it. The test that needs it gone removes
        // it within its own run.
        sandbox.AddDirectory("/usr/lib64");
        if (system.inittab)
            sandbox.AddFile("/etc/inittab", system.inittab);
        else
            sandbox.Hide("/etc/inittab");
        // Has to be made for the release the run will report; a test that uses another release
        // passes it both here and in Options.
        sandbox.AddKernelTree(release, system.kernelTree);
        LayOutPayload(system);
        package = sandbox.CopyPackage();
        // Written into this sandbox's own copy of the package, which is also what --oem-dir names.
        // The temporary stream is closed at the end of the statement, so the contents are on disk
        // before a run can read them.
        std::ofstream(package + "/oeminfo.dat") << kOemInfo;
    }

    // Separate from Run so that a test can wrap the same command line in another one, as the test
    // without /usr/lib64 does with a shell.
    std::vector<std::string> DriverArguments(const Options& options) const
    {
        std::vector<std::string> argv = {kDriverProgram, "--package", package, "--oem-dir", package,
                                         "--release", options.release,
                                         "--components", std::to_string(options.components),
                                         "--kernel-ok", std::to_string(options.kernelOk)};
        if (!options.catalog.empty())
            argv.insert(argv.end(), {"--catalog", options.catalog});
        return argv;
    }

    RunResult Run(const Options& options = Options())
    {
        return RunCommand(DriverArguments(options), options);
    }

    // Runs any command in the same sandbox, so a second call sees what the first one left behind.
    // A timeout counts as a failure here; the exit status is left to the caller to judge.
    RunResult RunCommand(const std::vector<std::string>& argv, const Options& options = Options())
    {
        RunOptions run;
        run.release = options.release;
        RunResult result = sandbox.Run(argv, run);
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    // The mode has to be exactly 0755, for the Makefile too, which is checked through this method
    // like the shell scripts.
    void ExpectScript(const std::string& path, const std::string& text) const
    {
        EXPECT_EQ(sandbox.ReadFile(path), text) << path;
        EXPECT_EQ(sandbox.Mode(path), 0755u) << path;
    }

    void ExpectRunlevelLinks(const std::string& target) const
    {
        for (const std::string& link : kRunlevelLinks) {
            EXPECT_TRUE(sandbox.IsSymlink(link)) << link;
            EXPECT_EQ(sandbox.ReadLink(link), target) << link;
        }
    }

    void ExpectNoRunlevelLinks() const
    {
        for (const std::string& link : kRunlevelLinks)
            EXPECT_FALSE(sandbox.Exists(link)) << link;
    }

    // The link names are the same in each directory; only the file behind them differs. With
    // library "libcapi20_64", /usr/lib64/libcapi20.so and libcapi20.so.2 both lead to
    // libcapi20_64.so.2, and libcapi20.so.3 leads to libcapi20_64.so.3.
    void ExpectLibraryLinks(const std::string& dir, const std::string& library) const
    {
        EXPECT_EQ(sandbox.ReadLink(dir + "/libcapi20.so"), kInstall + "/" + library + ".so.2") << dir;
        EXPECT_EQ(sandbox.ReadLink(dir + "/libcapi20.so.2"), kInstall + "/" + library + ".so.2") << dir;
        EXPECT_EQ(sandbox.ReadLink(dir + "/libcapi20.so.3"), kInstall + "/" + library + ".so.3") << dir;
    }

    // The German wording, so it fits runs without a catalog. The log's path depends on the
    // sandbox, which is why this is built on demand and not kept as a constant.
    std::string FailureMessage() const
    {
        return "message caption: Build Fehler\nmessage text:\n"
               "Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten.\n"
               "Genauere Informationen finden Sie in der Datei " +
               sandbox.Home() + "/setup.log.\n";
    }

    // Public, because tests prepare the system through it before the run and inspect it
    // afterwards. Each Installation has its own, so the cases of a loop do not see each other's
    // files.
    Sandbox sandbox;
    std::string package;

private:
    // An unwanted directory is hidden and not just left out, since the host's own one could
    // otherwise show through.
    void Present(const std::string& directory, bool present)
    {
        if (present)
            sandbox.AddDirectory(directory);
        else
            sandbox.Hide(directory);
    }

    void LayOutPayload(const System& system)
    {
        for (const char* library : {"libcapi20.so.2", "libcapi20.so.3", "libcapi20_64.so.2", "libcapi20_64.so.3"})
            sandbox.AddFile(kInstall + "/" + library, std::string("fixture library ") + library + "\n", 0755);
        sandbox.AddFile(kInstall + "/rmtcapi", "#!/bin/sh\nexit 0\n", 0755);
        if (system.capicfg)
            sandbox.AddFile(kInstall + "/capicfg", "#!/bin/sh\necho fixture capicfg\n", 0755);
        if (system.tracer)
            sandbox.AddFile(kInstall + "/tracer", "#!/bin/sh\necho fixture tracer\n", 0755);
        sandbox.AddDirectory(kInstall + "/de");
        sandbox.AddDirectory(kInstall + "/en");
        // Leaves the build directory out entirely, so whatever a system without it still needs has
        // to be laid out above this point.
        if (!system.buildDir)
            return;
        // A failed ASSERT returns from this method only. The constructor carries on, so the test
        // still runs, without the module sources and already marked as failed.
        ASSERT_FALSE(LcapiBaseObject().empty());
        sandbox.AddFile(kInstall + "/build/linux.c", kLinuxC);
        sandbox.AddFile(kInstall + "/build/linux.h", kLinuxH);
        sandbox.AddFile(kInstall + "/build/lcapibase.o", LcapiBaseObject());
        sandbox.AddFile(kInstall + "/build/capi20.h", kPackageHeader);
        sandbox.AddFile(kInstall + "/build/capiutil.h", kPackageUtilHeader);
    }
};

TEST(PostInstallTest, CompleteInstallationIntegratesBuildsAndStartsTheDriver)
{
    Installation install;
    Sandbox& system = install.sandbox;
    // These two stand for the running kernel's configuration headers; further down they are
    // expected, without the "vmlinuz." prefix, in the kernel tree's include/linux.
    system.AddFile("/boot/vmlinuz.autoconf.h", "/* fixture autoconf */\n");
    system.AddFile("/boot/vmlinuz.version.h", "/* fixture version */\n");
    const RunResult result = install.Run();

    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // The driver program prints "message caption:" and "message text:" for a message box, so the
    // absence of the word shows that none came up.
    EXPECT_EQ(result.out.find("message"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("working directory after: " + system.Home() + "\n"), std::string::npos) << result.out;

    // Uninstaller, catalogs and product information.
    EXPECT_EQ(system.ReadFile(kInstall + "/uninstall"), fault::ReadHostFile(install.package + "/setup"));
    // All three execute bits are required; the other mode bits are left open.
    EXPECT_EQ(system.Mode(kInstall + "/uninstall") & 0111, 0111u);
    EXPECT_EQ(system.ReadFile(kInstall + "/de/setup.mo"), fault::ReadHostFile(install.package + "/de/setup.mo"));
    EXPECT_EQ(system.ReadFile(kInstall + "/en/setup.mo"), fault::ReadHostFile(install.package + "/en/setup.mo"));
    EXPECT_EQ(system.ReadFile(kInstall + "/oeminfo.dat"), kOemInfo);

    // Scripts, Makefile and the kernel's configuration headers.
    install.ExpectScript("/etc/init.d/runcapi.rc", kRunlevelScriptText);
    install.ExpectScript(kInstall + "/runcapi.rc", kDriverScriptText);
    install.ExpectScript(kInstall + "/build/Makefile", kMakefileKbuildText);
    EXPECT_EQ(system.ReadFile("/lib/modules/" + kRelease + "/build/include/linux/autoconf.h"),
              "/* fixture autoconf */\n");
    EXPECT_EQ(system.ReadFile("/lib/modules/" + kRelease + "/build/include/linux/version.h"),
              "/* fixture version */\n");

    // Headers, libraries and tools; the system had nothing of its own to keep aside.
    EXPECT_EQ(system.ReadFile("/usr/include/capi20.h"), kPackageHeader);
    EXPECT_EQ(system.ReadFile("/usr/include/capiutil.h"), kPackageUtilHeader);
    EXPECT_FALSE(system.Exists(kInstall + "/backup"));
    install.ExpectLibraryLinks("/usr/lib", "libcapi20");
    install.ExpectLibraryLinks("/usr/lib64", "libcapi20_64");
    EXPECT_EQ(system.ReadLink("/usr/bin/capicfg"), kInstall + "/capicfg");
    EXPECT_EQ(system.ReadLink("/usr/bin/tracer"), kInstall + "/tracer");
    EXPECT_FALSE(system.Exists("/usr/local/bin/capicfg"));

    // udev rules, reloaded.
    EXPECT_EQ(system.ReadFile("/etc/udev/rules.d/10-vandor.rules"), kUdevRules);
    // Comparing the whole list also fixes the number of calls: one reload, with this single
    // argument.
    EXPECT_EQ(system.Calls("udevcontrol"), Lines{"reload_rules"});

    // The module, the boot hook and the start.
    EXPECT_TRUE(system.Exists(kInstall + "/driver/lcapi.o"));
    install.ExpectRunlevelLinks("/etc/init.d/runcapi.rc");
    EXPECT_FALSE(system.Exists("/etc/inittab"));
    EXPECT_EQ(system.Calls("insmod"), Lines{kInstall + "/driver/lcapi.o"});

    const Lines entries = LogEntries(system.Log());
    // Entries are matched by their beginnings. The status of the driver start is left open,
    // because after a successful insmod it is that of the script's mount command. The list is
    // complete: a new log entry anywhere in PostInstall has to be added here.
    const Lines expectedOrder = {
        "PostInstall started",
        "Exec(udevcontrol reload_rules)",
        "Exec(udevcontrol reload_rules) returned 0:",
        "Exec(make)",
        "Exec(make) returned 0:",
        "Exec(" + kInstall + "/runcapi.rc start)",
        "Exec(" + kInstall + "/runcapi.rc start) returned ",
        "PostInstall finished",
    };
    // Has to stop the test on a mismatch, as the loop below indexes expectedOrder by the position
    // in entries.
    ASSERT_EQ(entries.size(), expectedOrder.size()) << system.Log();
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].rfind(expectedOrder[i], 0), 0u) << entries[i];
}

// make, the boot hook and the driver start share the build directory; the
// installer's own working directory comes back only after the start.
TEST(PostInstallTest, DriverStartsFromTheBuildDirectory)
{
    Installation install;
    // A fixture insmod that records where the driver script runs it from.
    install.sandbox.AddFile("/usr/sbin/insmod", "#!/bin/sh\npwd > " + kInstall + "/insmod-cwd\n", 0755);
    const RunResult result = install.Run();

    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("working directory after: " + install.sandbox.Home() + "\n"), std::string::npos)
        << result.out;
    // The expected newline comes from pwd. The build directory is where make has to run as well,
    // since the Makefiles reach the driver directory as ../driver.
    EXPECT_EQ(install.sandbox.ReadFile(kInstall + "/insmod-cwd"), kInstall + "/build\n");
}

// The driver script gives the device node to the uucp group only, as the udev rules do.
TEST(PostInstallTest, StartedDriverKeepsTheDevicesFromOtherUsers)
{
    Installation install;
    // The nodes below are made by the driver script during this run, so nothing is worth checking
    // if it failed.
    ASSERT_EQ(install.Run().exitStatus, 0);

    // Prints type, octal mode and group, one line for each path in the order given. The node is
    // closed to other users by 660, while the directory stays open to them with 755.
    const RunResult device = install.RunCommand({"/usr/bin/stat", "-c", "%F %a %G", "/dev/capi20", "/dev/capi"});
    EXPECT_EQ(device.out, "character special file 660 uucp\ndirectory 755 root\n") << device.err;
}

TEST(PostInstallTest, RunlevelScriptGoesToInitDElseRcD)
{
    struct Case {
        bool initD;
        bool rcD;
        std::string expectedPath;  // "" when neither place can take it
    };
    // With both directories present init.d wins; rc.d is used only when init.d is missing. With
    // neither, the run reports failure and makes no links, yet the driver script is still written
    // and the driver started.
    for (const Case& c : {Case{true, true, "/etc/init.d/runcapi.rc"}, Case{false, true, "/etc/rc.d/runcapi.rc"},
                          Case{false, false, ""}}) {
        SCOPED_TRACE("init.d " + std::to_string(c.initD) + ", rc.d " + std::to_string(c.rcD));
        System layout;
        layout.initD = c.initD;
        layout.rcD = c.rcD;
        Installation install(layout);
        const RunResult result = install.Run();
        const Lines entries = LogEntries(install.sandbox.Log());

        if (c.expectedPath.empty()) {
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_NE(result.out.find(install.FailureMessage()), std::string::npos) << result.out;
            EXPECT_TRUE(HasEntry(entries, "don't know where to create runcapi.rc"));
            install.ExpectNoRunlevelLinks();
        } else {
            EXPECT_EQ(result.exitStatus, 0) << result.out;
            install.ExpectScript(c.expectedPath, kRunlevelScriptText);
            install.ExpectRunlevelLinks(c.expectedPath);
        }
        // Also covers the first case, where /etc/rc.d exists but has to stay without the script.
        EXPECT_EQ(install.sandbox.Exists("/etc/rc.d/runcapi.rc"), c.expectedPath == "/etc/rc.d/runcapi.rc");
        // The driver script is written and the driver started in every case.
        install.ExpectScript(kInstall + "/runcapi.rc", kDriverScriptText);
        EXPECT_EQ(install.sandbox.Calls("insmod"), Lines{kInstall + "/driver/lcapi.o"});
    }
}

// Without /etc/rc0.d the runlevel script is hooked in through the inittab, which
// keeps every other byte; where the entry goes in every other table is the
// inittab unit table's matter (InittabTest).
TEST(PostInstallTest, WithoutRunlevelDirectoriesTheInittabGetsTheEntry)
{
    // The inittab fields are id, runlevels, action and process. The entry names every runlevel,
    // and "wait" makes init wait for the script to end; whether to start or stop the driver is
    // decided by the script itself.
    const std::string entry = "cp:0123456S:wait:/etc/init.d/runcapi.rc\n";
    struct Case {
        const char* name;
        const char* before;  // null: no inittab
        std::string after;
    };
    const Case cases[] = {
        {"above the end marker", "id:2:initdefault:\n# End of /etc/inittab\n",
         "id:2:initdefault:\n" + entry + "# End of /etc/inittab\n"},
        {"no inittab", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System layout;
        layout.runlevelDirs = false;
        layout.inittab = c.before;
        Installation install(layout);
        EXPECT_EQ(install.Run().exitStatus, 0);

        if (c.before) {
            EXPECT_EQ(install.sandbox.ReadFile("/etc/inittab"), c.after);
        } else {
            // A missing inittab is not created, and the run still succeeds, although the driver is
            // then not hooked into the boot.
            EXPECT_FALSE(install.sandbox.Exists("/etc/inittab"));
        }
        install.ExpectNoRunlevelLinks();
        EXPECT_EQ(install.sandbox.Calls("insmod").size(), 1u);
    }
}

TEST(PostInstallTest, UdevRulesAreWrittenWholeOnlyWhereTheirDirectoryExists)
{
    {
        Installation install;
        // The whole file is compared afterwards, so an old rule that survived, before or after the
        // new ones, would fail the test.
        install.sandbox.AddFile("/etc/udev/rules.d/10-vandor.rules", "# an old rules file, longer than the new one\n"
                                                                     "KERNEL==\"old\"\n\n\n\n\n\n\n\n\n\n\n\n");
        EXPECT_EQ(install.Run().exitStatus, 0);
        EXPECT_EQ(install.sandbox.ReadFile("/etc/udev/rules.d/10-vandor.rules"), kUdevRules);
        EXPECT_EQ(install.sandbox.Calls("udevcontrol"), Lines{"reload_rules"});
    }
    {
        System layout;
        layout.udevRules = false;
        Installation install(layout);
        EXPECT_EQ(install.Run().exitStatus, 0);
        // The missing directory is not made for the rules' sake, and with nothing written there is
        // no reload either; none of this counts as a failure.
        EXPECT_FALSE(install.sandbox.Exists("/etc/udev/rules.d/10-vandor.rules"));
        EXPECT_TRUE(install.sandbox.Calls("udevcontrol").empty());
        EXPECT_FALSE(HasEntry(LogEntries(install.sandbox.Log()), "Exec(udevcontrol"));
    }
}

TEST(PostInstallTest, LibrariesAreLinkedInThe32BitDirectoryAndInLib64)
{
    System layout;
    layout.lib32 = true;
    Installation install(layout);
    EXPECT_EQ(install.Run().exitStatus, 0);

    install.ExpectLibraryLinks("/usr/lib32", "libcapi20");
    install.ExpectLibraryLinks("/usr/lib64", "libcapi20_64");
    // Once /usr/lib32 exists it takes the 32-bit links in place of /usr/lib, not in addition to
    // it.
    for (const char* name : {"libcapi20.so", "libcapi20.so.2", "libcapi20.so.3"})
        EXPECT_FALSE(install.sandbox.Exists(std::string("/usr/lib/") + name)) << name;
}

// A system without /usr/lib64 cannot be built around this host's programs (its
// loader lives there), so the run removes it itself and then starts the driver
// program through the loader's real path; the programs PostInstall starts
// cannot run there, which leaves the library steps unaffected.
TEST(PostInstallTest, WithoutLib64OnlyThe32BitLinksAreMade)
{
    char loader[PATH_MAX];
    // The loader's real path is needed because the usual one may lead through /usr/lib64, which
    // the command below removes. A host whose loader itself lies there cannot run this test. If
    // realpath fails, the second condition is not evaluated, so the unfilled buffer is not read.
    if (!realpath("/lib64/ld-linux-x86-64.so.2", loader) || std::string(loader).rfind("/usr/lib64/", 0) == 0)
        GTEST_SKIP() << "needs an x86_64 host whose loader lies outside /usr/lib64";

    Installation install;
    Options options;
    options.components = 2;  // console tools only: nothing to build without the loader
    // The shell and rm are loaded while the directory is still there. The loader is then executed
    // by its real path with the driver program as its first argument, giving "rm -rf /usr/lib64 &&
    // exec <loader> '<driver program>' '--package' ...". The quotes keep an argument with spaces
    // in one piece, but an argument must not contain a single quote.
    std::string command = "rm -rf /usr/lib64 && exec " + std::string(loader);
    for (const std::string& argument : install.DriverArguments(options))
        command += " '" + argument + "'";
    const RunResult result = install.RunCommand({"/bin/sh", "-c", command}, options);
    EXPECT_NE(result.out.find("PostInstall returned true"), std::string::npos) << result.out << result.err;

    install.ExpectLibraryLinks("/usr/lib", "libcapi20");
    // The directory is not brought back just to hold links, and nothing is set aside for it.
    EXPECT_FALSE(install.sandbox.Exists("/usr/lib64"));
    EXPECT_FALSE(install.sandbox.Exists(kInstall + "/backup/lib64"));
    EXPECT_EQ(install.sandbox.ReadLink("/usr/bin/capicfg"), kInstall + "/capicfg");
}

TEST(PostInstallTest, SystemsOwnLibrariesAndHeadersAreKeptInTheBackup)
{
    Installation install;
    Sandbox& system = install.sandbox;
    system.AddFile("/usr/lib/libcapi20.so.3.0.4", "system library\n");
    // A relative link beside its versioned file. Both move to the backup and the link text stays
    // as it was, so the link still resolves there.
    system.AddSymlink("/usr/lib/libcapi20.so.3", "libcapi20.so.3.0.4");
    // Has the same name as the link in /usr/lib, which is why the backup keeps lib and lib64
    // apart.
    system.AddFile("/usr/lib64/libcapi20.so.3", "system 64-bit library\n");
    system.AddFile("/usr/include/capi20.h", "/* system capi20.h */\n");
    // The package brings no header of this name, yet it is moved away too, so a program cannot
    // pick up a mix of the system's and the package's headers. The .hpp file below is left where
    // it is.
    system.AddFile("/usr/include/capicmd.h", "/* system capicmd.h */\n");
    system.AddFile("/usr/include/capi.hpp", "/* not a C header */\n");
    EXPECT_EQ(install.Run().exitStatus, 0);

    EXPECT_EQ(system.ReadFile(kInstall + "/backup/lib/libcapi20.so.3.0.4"), "system library\n");
    EXPECT_EQ(system.ReadLink(kInstall + "/backup/lib/libcapi20.so.3"), "libcapi20.so.3.0.4");
    EXPECT_EQ(system.ReadFile(kInstall + "/backup/lib64/libcapi20.so.3"), "system 64-bit library\n");
    EXPECT_EQ(system.ReadFile(kInstall + "/backup/include/capi20.h"), "/* system capi20.h */\n");
    EXPECT_EQ(system.ReadFile(kInstall + "/backup/include/capicmd.h"), "/* system capicmd.h */\n");
    EXPECT_EQ(system.ReadFile("/usr/include/capi.hpp"), "/* not a C header */\n");
    EXPECT_FALSE(system.Exists("/usr/include/capicmd.h"));
    EXPECT_EQ(system.ReadFile("/usr/include/capi20.h"), kPackageHeader);
    EXPECT_FALSE(system.Exists("/usr/lib/libcapi20.so.3.0.4"));
    install.ExpectLibraryLinks("/usr/lib", "libcapi20");
    install.ExpectLibraryLinks("/usr/lib64", "libcapi20_64");
}

TEST(PostInstallTest, OnlyExtractedConsoleToolsAreLinked)
{
    struct Case {
        bool capicfg;
        bool tracer;
    };
    // A tool that was not extracted gets no link instead of a dangling one, and the run still
    // succeeds. The case with both tools is part of the complete installation above.
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE("capicfg " + std::to_string(c.capicfg) + ", tracer " + std::to_string(c.tracer));
        System layout;
        layout.capicfg = c.capicfg;
        layout.tracer = c.tracer;
        Installation install(layout);
        EXPECT_EQ(install.Run().exitStatus, 0);
        EXPECT_EQ(install.sandbox.Exists("/usr/bin/capicfg"), c.capicfg);
        EXPECT_EQ(install.sandbox.Exists("/usr/bin/tracer"), c.tracer);
    }
}

// A failed build's message, all of the output: German naming the log, German
// without a log (setup.log is a FIFO, which is never opened for it) naming no
// file, and English, translated before the log's path goes in.
TEST(PostInstallTest, FailedBuildShowsItsMessageWhole)
{
    struct Case {
        const char* name;
        std::string catalog;
        bool log;
        std::string caption;
        std::string text;   // "LOG" stands for the log's path
    };
    const Case cases[] = {
        {"German", "", true, "Build Fehler",
         "Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten.\n"
         "Genauere Informationen finden Sie in der Datei LOG."},
        {"German without a log", "", false, "Build Fehler",
         "Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten."},
        {"English", "en", true, "Build error",
         "An error occurred while installing the CAPI driver.\n"
         "You will find more detailed information in the file LOG."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System layout;
        layout.kernelTree = "fail";
        Installation install(layout);
        // Has to be in place before the run, at the path where the log would be created.
        if (!c.log) {
            ASSERT_EQ(mkfifo((install.sandbox.Home() + "/setup.log").c_str(), 0600), 0);
        }
        Options options;
        options.catalog = c.catalog;
        const RunResult result = install.Run(options);

        std::string text = c.text;
        const size_t log = text.find("LOG");
        // The case without a log has no placeholder; replacing at npos would throw
        // std::out_of_range.
        if (log != std::string::npos)
            text.replace(log, 3, install.sandbox.Home() + "/setup.log");
        EXPECT_EQ(result.exitStatus, 1);
        // Compares everything printed, so an extra or missing line break around the message fails
        // as well.
        EXPECT_EQ(result.out, "message caption: " + c.caption + "\nmessage text:\n" + text +
                                  "\nPostInstall returned false\nworking directory after: " +
                                  install.sandbox.Home() + "\n");
        EXPECT_EQ(result.err, "");
    }
}

TEST(PostInstallTest, FailedBuildKeepsScriptsAndRulesButNeitherHooksNorStarts)
{
    System layout;
    layout.kernelTree = "fail";
    Installation install(layout);
    const RunResult result = install.Run();

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.out.find(install.FailureMessage()), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("working directory after: " + install.sandbox.Home() + "\n"), std::string::npos);
    // Scripts and rules do not depend on the build and stay in place when it fails; only the
    // runlevel links and the driver start wait for its success.
    install.ExpectScript("/etc/init.d/runcapi.rc", kRunlevelScriptText);
    install.ExpectScript(kInstall + "/runcapi.rc", kDriverScriptText);
    EXPECT_EQ(install.sandbox.ReadFile("/etc/udev/rules.d/10-vandor.rules"), kUdevRules);
    install.ExpectNoRunlevelLinks();
    EXPECT_TRUE(install.sandbox.Calls("insmod").empty());

    const Lines entries = LogEntries(install.sandbox.Log());
    EXPECT_TRUE(HasEntry(entries, "Exec(make) returned 2:"));
    EXPECT_FALSE(HasEntry(entries, "Exec(" + kInstall + "/runcapi.rc start)"));
    EXPECT_EQ(entries.back(), "PostInstall finished");
}

TEST(PostInstallTest, WithoutKernelCheckTheModuleIsBuiltButNotHookedOrStarted)
{
    Installation install;
    Options options;
    // The module is still built and the run still returns 0; just the steps that would load it,
    // now or at boot, are left out.
    options.kernelOk = 0;
    const RunResult result = install.Run(options);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out.find("message"), std::string::npos) << result.out;
    EXPECT_TRUE(install.sandbox.Exists(kInstall + "/driver/lcapi.o"));
    install.ExpectNoRunlevelLinks();
    EXPECT_TRUE(install.sandbox.Calls("insmod").empty());
    EXPECT_FALSE(HasEntry(LogEntries(install.sandbox.Log()), "Exec(" + kInstall + "/runcapi.rc start)"));
}

TEST(PostInstallTest, WithoutTheDriverComponentNothingIsBuilt)
{
    Installation install;
    Options options;
    // Takes the driver's bit out of the default 3 and keeps the console tools.
    options.components = 2;
    const RunResult result = install.Run(options);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_FALSE(install.sandbox.Exists(kInstall + "/build/Makefile"));
    EXPECT_FALSE(install.sandbox.Exists(kInstall + "/driver"));
    install.ExpectNoRunlevelLinks();
    EXPECT_TRUE(install.sandbox.Calls("insmod").empty());
    const Lines entries = LogEntries(install.sandbox.Log());
    EXPECT_FALSE(HasEntry(entries, "Exec(make"));
    EXPECT_EQ(entries.back(), "PostInstall finished");
    // Scripts, headers, libraries and rules are in place all the same.
    install.ExpectScript(kInstall + "/runcapi.rc", kDriverScriptText);
    EXPECT_EQ(install.sandbox.ReadFile("/usr/include/capi20.h"), kPackageHeader);
    install.ExpectLibraryLinks("/usr/lib", "libcapi20");
    EXPECT_EQ(install.sandbox.ReadFile("/etc/udev/rules.d/10-vandor.rules"), kUdevRules);
}

TEST(PostInstallTest, BuildThatCannotStartFailsWithItsLogLine)
{
    {
        SCOPED_TRACE("driver directory left from before");
        Installation install;
        // PostInstall expects to make this directory itself, so one that already exists makes its
        // mkdir fail and the build ends before make is called.
        install.sandbox.AddDirectory(kInstall + "/driver");
        const RunResult result = install.Run();
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.out.find(install.FailureMessage()), std::string::npos) << result.out;
        const Lines entries = LogEntries(install.sandbox.Log());
        EXPECT_TRUE(HasEntry(entries, "couldn't mkdir " + kInstall + "/driver"));
        EXPECT_FALSE(HasEntry(entries, "Exec(make"));
        EXPECT_TRUE(install.sandbox.Calls("insmod").empty());
    }
    {
        SCOPED_TRACE("no build directory");
        System layout;
        // Two entries follow from this: the Makefile cannot be written, and the change into the
        // directory fails, which keeps make from running. The driver directory is made all the
        // same.
        layout.buildDir = false;
        Installation install(layout);
        const RunResult result = install.Run();
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.out.find("working directory after: " + install.sandbox.Home() + "\n"), std::string::npos);
        const Lines entries = LogEntries(install.sandbox.Log());
        EXPECT_TRUE(HasEntry(entries, "Failed to create script " + kInstall + "/build/Makefile"));
        EXPECT_TRUE(HasEntry(entries, "couldn't cd to " + kInstall + "/build"));
        EXPECT_FALSE(HasEntry(entries, "Exec(make"));
        EXPECT_TRUE(install.sandbox.Exists(kInstall + "/driver"));
    }
}

// The kernel line picks the Makefile; the configuration headers from /boot are
// copied into the build tree for every line.
TEST(PostInstallTest, KernelLineChoosesTheMakefile)
{
    struct Case {
        std::string release;
        // Refers to one of the constants above, which live as long as the program.
        const std::string& makefile;
        int status;   // the 2.4 Makefile's -march=i386 is more than this 64-bit compiler builds
    };
    // 2.4 gets the Makefile that links by itself; 2.6, like the 3.2 default of the other tests,
    // gets the one for the kernel's build system.
    for (const Case& c : {Case{"2.4.37", kMakefile24Text, 1}, Case{"2.6.32-5-686", kMakefileKbuildText, 0}}) {
        SCOPED_TRACE(c.release);
        Installation install(System(), c.release);
        install.sandbox.AddFile("/boot/vmlinuz.autoconf.h", "/* fixture autoconf */\n");
        Options options;
        options.release = c.release;
        // The Makefile is written before make runs, so it can be checked even where the build
        // fails.
        EXPECT_EQ(install.Run(options).exitStatus, c.status);

        install.ExpectScript(kInstall + "/build/Makefile", c.makefile);
        EXPECT_EQ(install.sandbox.ReadFile("/lib/modules/" + c.release + "/build/include/linux/autoconf.h"),
                  "/* fixture autoconf */\n");
        // Only autoconf.h was put into /boot, so this shows that each header is copied on its own
        // and a missing one is not made up.
        EXPECT_FALSE(install.sandbox.Exists("/lib/modules/" + c.release + "/build/include/linux/version.h"));
    }
}

} // namespace
