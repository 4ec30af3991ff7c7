// The sandbox itself: what a run may write, what the harness reports about it,
// the fakes, and the process handling (input, timeout, signals, user).
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "integrate/Templates.h"
#include "tests/support/Checks.h"
#include "tests/support/HostFixtures.h"

namespace {

// Tests here build a Sandbox, plant fixtures in it before the first run, and start commands
// through Shell, which hands back output, exit status and pid. They then compare what the command
// saw inside with what the harness reports from outside, through Changes(), ReadFile(), Log() and
// Calls(). Runs in one Sandbox share its state, so a later command meets what an earlier one left,
// and Changes() compares with the planted state, not with the previous run. The kernel tests plant
// a build tree for this release, which must also be what the uname fake answers when no release is
// set.
const char* const kRelease = "3.2.0-4-686-pae";

// True while the process exists and is not a zombie.
bool IsRunning(int pid)
{
    // A process that is gone has no stat file, so the failed read below counts as not running.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return false;
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // search runs from the end. In "12 (a) b) S 1" the last one is after "b", and the state letter
    // S follows two characters later.
    size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// The state is tested before the clock, so a process that has already ended gives true even with a
// limit of zero. The steady clock keeps a change of the system time from stretching or cutting the
// wait.
bool StopsRunningWithin(int pid, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (IsRunning(pid)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        usleep(20000);
    }
    return true;
}

// The script is passed as one argument, so no second shell on the host expands it. The shell is
// the command that the harness starts, which makes RunResult::pid the script's own $$ unless the
// script hands over with exec.
RunResult Shell(Sandbox& sandbox, const std::string& script, const RunOptions& options = RunOptions())
{
    return sandbox.Run({"/bin/sh", "-c", script}, options);
}

// Runs on the host, not in a sandbox. The arguments pass through popen's shell unquoted, so blanks
// or special characters in them would be split or expanded. Only standard output is returned; the
// exit status is dropped, and a failed popen gives an empty string, which the caller sees as
// missing text.
std::string RunScriptCommand(const std::string& arguments)
{
    std::string command = std::string("/bin/bash ") + SANDBOX_SCRIPT + " " + arguments;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t size;
        while ((size = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, size);
        pclose(pipe);
    }
    return output;
}

// ---------------------------------------------------------------- layers and changes

TEST(SandboxLayers, WritesToEveryTreeStayInTheSandboxAndAreReportedExactly)
{
    const std::vector<std::string> written = {"/etc/sandbox-test",  "/usr/lib/vandor", "/usr/lib/vandor/build",
                                              "/usr/lib/vandor/setup", "/usr/bin/sandbox-test", "/boot/sandbox-test",
                                              "/dev/sandbox-test",  "/var/sandbox-test"};
    // The state before the run is kept, rather than assuming that the paths are absent, so a host
    // that already has one of them does not fail the test.
    std::map<std::string, std::string> onHostBefore;
    for (const std::string& path : written)
        onHostBefore[path] = HostEntry(path);
    Sandbox sandbox;
    // The fixed umask makes the modes checked below predictable: a file made by echo gets 0666
    // without 022, which is 0644, and a directory gets 0755.
    RunResult result = Shell(sandbox,
        "umask 022 && echo one >/etc/sandbox-test && mkdir -p /usr/lib/vandor/build && "
        "printf 'two' >/usr/lib/vandor/setup && chmod 0755 /usr/lib/vandor/setup && "
        "ln -s /usr/lib/vandor/setup /usr/bin/sandbox-test && echo three >/boot/sandbox-test && "
        "mknod -m 0600 /dev/sandbox-test c 68 0 && mkdir /var/sandbox-test");
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    for (const std::string& path : written)
        EXPECT_EQ(HostEntry(path), onHostBefore[path]) << path << " was written on the host";

    std::map<std::string, Change> changes = sandbox.Changes();
    std::vector<std::string> paths;
    for (const auto& item : changes)
        paths.push_back(item.first);
    // The map hands out its paths sorted, so the expected list must be in byte order too. New
    // directories count as entries of their own beside their contents, while directories that were
    // there before, such as /etc, are not listed for having gained a file.
    EXPECT_EQ(paths, (std::vector<std::string>{"/boot/sandbox-test", "/dev/sandbox-test", "/etc/sandbox-test",
                                               "/usr/bin/sandbox-test", "/usr/lib/vandor", "/usr/lib/vandor/build",
                                               "/usr/lib/vandor/setup", "/var/sandbox-test"}));
    for (const auto& item : changes)
        EXPECT_EQ(item.second.kind, Change::Added) << item.first;

    const Change& setup = changes["/usr/lib/vandor/setup"];
    EXPECT_EQ(setup.type, Change::File);
    EXPECT_EQ(setup.mode, 0755u);
    EXPECT_EQ(setup.content, "two");
    EXPECT_EQ(changes["/etc/sandbox-test"].content, "one\n");
    EXPECT_EQ(changes["/etc/sandbox-test"].mode, 0644u);
    EXPECT_EQ(changes["/usr/bin/sandbox-test"].type, Change::Link);
    EXPECT_EQ(changes["/usr/bin/sandbox-test"].target, "/usr/lib/vandor/setup");
    EXPECT_EQ(changes["/dev/sandbox-test"].type, Change::Device);
    EXPECT_EQ(changes["/dev/sandbox-test"].mode, 0600u);
    EXPECT_EQ(changes["/var/sandbox-test"].type, Change::Directory);

    // The same run as the script lists it for people.
    std::string listing = RunScriptCommand("changes " + sandbox.StateDir());
    // The size in brackets is that of the content written by printf without a newline: "two" is 3
    // bytes.
    EXPECT_NE(listing.find("added   file 0755 /usr/lib/vandor/setup (3 bytes)\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("added   link      /usr/bin/sandbox-test -> /usr/lib/vandor/setup\n"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("added   node 0600 /dev/sandbox-test (character special file 68:0)\n"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("added   dir  0755 /usr/lib/vandor\n"), std::string::npos) << listing;
    // One line for each of the eight changes and nothing more: a heading or a summary line in the
    // listing would break this count.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 8) << listing;
}

// The first run acts like an installation and the second undoes it, each in a process of its own.
// Whatever the second finds can therefore come only from the state kept in the sandbox.
TEST(SandboxLayers, LaterRunsSeeEarlierRunsAndOnlyRealDifferencesCount)
{
    Sandbox sandbox;
    sandbox.AddFile("/etc/inittab", "id:2:initdefault:\n# End of /etc/inittab\n");
    sandbox.AddFile("/usr/lib/libcapi20.so.3", "old library", 0755);

    ASSERT_EQ(Shell(sandbox, "mkdir -p /usr/lib/vandor/backup && echo installed >/usr/lib/vandor/uninstall && "
                             "sed -i 's/^# End/cp:0123456S:wait:\\/etc\\/init.d\\/runcapi.rc\\n# End/' /etc/inittab && "
                             "mv /usr/lib/libcapi20.so.3 /usr/lib/vandor/backup/ && "
                             "echo run1 >>$HOME/setup.log")
                  .exitStatus,
              0);
    // A file that was moved shows up twice: as deleted at its old path and with its content at the
    // new one. The edited inittab is a single modified entry, although sed -i replaces the file
    // instead of writing into it.
    std::map<std::string, Change> installed = sandbox.Changes();
    EXPECT_EQ(installed["/usr/lib/libcapi20.so.3"].kind, Change::Deleted);
    EXPECT_EQ(installed["/usr/lib/libcapi20.so.3"].type, Change::Absent);
    EXPECT_EQ(installed["/usr/lib/vandor/backup/libcapi20.so.3"].content, "old library");
    EXPECT_EQ(installed["/etc/inittab"].kind, Change::Modified);
    EXPECT_EQ(installed["/etc/inittab"].content,
              "id:2:initdefault:\ncp:0123456S:wait:/etc/init.d/runcapi.rc\n# End of /etc/inittab\n");

    RunResult second = Shell(sandbox, "cat /usr/lib/vandor/uninstall && "
                                      "mv /usr/lib/vandor/backup/libcapi20.so.3 /usr/lib/ && "
                                      "sed -i '/^cp:/d' /etc/inittab && rm -r /usr/lib/vandor && "
                                      "echo run2 >>$HOME/setup.log");
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(second.out, "installed\n");
    // Restored byte for byte and mode for mode: nothing is left to report.
    EXPECT_TRUE(sandbox.Changes().empty());
    EXPECT_EQ(sandbox.ReadFile("/usr/lib/libcapi20.so.3"), "old library");
    EXPECT_FALSE(sandbox.Exists("/usr/lib/vandor"));
    // Both runs appended to setup.log in the sandbox's home, yet the change list above was empty:
    // the home directory is not part of what Changes() reports.
    EXPECT_EQ(sandbox.Log(), "run1\nrun2\n");
}

// Covers three kinds of absence that must not be confused: a fixture deleted by the run, a host
// path hidden before the run, and a directory removed and made again.
TEST(SandboxLayers, DeletionsOfFixtureAndHostPathsAndHiddenPaths)
{
    Sandbox sandbox;
    sandbox.AddFile("/etc/rc2.d/S19vandor", "fixture");
    sandbox.AddSymlink("/etc/rc3.d/S19vandor", "/etc/init.d/runcapi.rc");
    sandbox.AddFile("/etc/old/a", "a");
    sandbox.AddFile("/etc/old/sub/b", "b");
    sandbox.Hide("/etc/hostname");
    sandbox.Hide("/etc/init.d");                    // a host directory with files in it
    sandbox.AddFile("/etc/init.d/only", "only");    // the hidden directory, empty but for this

    // The hidden hostname prints nothing, and the listing shows the planted file alone, so the
    // host's own files in /etc/init.d do not shine through.
    RunResult seen = Shell(sandbox, "test -e /etc/hostname && echo hostname; ls /etc/init.d");
    EXPECT_EQ(seen.out, "only\n");
    // Without this the check above would prove nothing on a host that has no such file.
    EXPECT_TRUE(OnHost("/etc/hostname"));

    // Removing /etc/init.d and making it again leaves a directory that differs only in its
    // contents: "only" is gone and "new" has come. The directory itself must then not be reported.
    ASSERT_EQ(Shell(sandbox, "rm /etc/rc2.d/S19vandor /etc/rc3.d/S19vandor && rm -r /etc/old && "
                             "rm -r /etc/init.d && mkdir /etc/init.d && echo new >/etc/init.d/new")
                  .exitStatus,
              0);
    std::map<std::string, Change> changes = sandbox.Changes();
    for (const char* path : {"/etc/rc2.d/S19vandor", "/etc/rc3.d/S19vandor", "/etc/old", "/etc/old/a", "/etc/old/sub",
                             "/etc/old/sub/b", "/etc/init.d/only"}) {
        EXPECT_EQ(changes[path].kind, Change::Deleted) << path;
        EXPECT_EQ(changes[path].type, Change::Absent) << path;
    }
    EXPECT_EQ(changes["/etc/init.d/new"].kind, Change::Added);
    // count() is used here because operator[] would insert the missing path and spoil the total
    // below, which is seven deletions and one addition.
    EXPECT_EQ(changes.count("/etc/hostname"), 0u) << "hidden before the run: not a change";
    EXPECT_EQ(changes.count("/etc/init.d"), 0u) << "the same directory again";
    EXPECT_EQ(changes.size(), 8u);
}

// The harness reads the layers on the host; the sandbox's own view must agree.
TEST(SandboxLayers, HostSideViewMatchesTheViewInside)
{
    // The fixtures and the run together produce the cases that are hard to resolve from outside:
    // dangling links, absolute links that must be read relative to the sandbox, deleted and hidden
    // paths, and files reached through a linked directory.
    Sandbox sandbox;
    sandbox.AddFile("/lib/modules/9.9.9/build/include/linux/fixture.h", "#define FIXTURE 1\n", 0600);
    sandbox.AddSymlink("/usr/lib/libcapi20.so", "libcapi20.so.3");
    sandbox.AddFile("/usr/lib/libcapi20.so.3", "lib", 0755);
    sandbox.AddSymlink("/etc/dangling", "/nowhere/at/all");
    sandbox.AddDirectory("/etc/rc0.d", 0700);
    sandbox.AddFile("/etc/doomed/file", "x");
    sandbox.Hide("/etc/hostname");
    ASSERT_EQ(Shell(sandbox, "rm -r /etc/doomed && echo new >/etc/rc0.d/K08vandor && "
                             "ln -s /usr/lib/vandor /etc/vandor-link && mkdir -p /usr/lib/vandor && "
                             "echo tool >/usr/lib/vandor/capicfg && chmod 0750 /usr/lib/vandor/capicfg && "
                             "rm /usr/lib/libcapi20.so.3 && ln -s ../vandor/capicfg /usr/lib/vandor/rel")
                  .exitStatus,
              0);

    // "/lib/../etc/passwd" must be resolved step by step. Where /lib is a link to /usr/lib, the
    // ".." leads to /usr and the path means /usr/etc/passwd, not /etc/passwd as shortening the
    // text would give.
    const std::vector<std::string> paths = {
        "/etc/passwd", "/etc/hostname", "/etc/dangling", "/etc/rc0.d", "/etc/rc0.d/K08vandor",
        "/etc/doomed", "/etc/doomed/file", "/etc/vandor-link", "/etc/vandor-link/capicfg",
        "/lib/modules/9.9.9/build/include/linux/fixture.h", "/usr/lib/libcapi20.so", "/usr/lib/libcapi20.so.3",
        "/usr/lib/vandor/rel", "/sbin/insmod", "/lib/../etc/passwd", "/nowhere"};
    // Prints one line for each path: exists, is a link, mode, link target, first 20 bytes. -e
    // follows links, so -L is asked as well to count a dangling one as existing; /etc/dangling
    // gives "1 1  /nowhere/at/all " with the mode and content empty. Newlines become "_" because
    // they would break the line format and $(...) would drop trailing ones. The paths are unquoted
    // in the script and so must not contain blanks.
    std::string script;
    for (const std::string& path : paths)
        script += "p=" + path + "; if [ -e $p ] || [ -L $p ]; then e=1; else e=0; fi; "
                  "if [ -L $p ]; then l=1; else l=0; fi; "
                  "printf '%s %s %s %s %s\\n' $e $l \"$(stat -L -c %a $p 2>/dev/null)\" "
                  "\"$(readlink $p)\" \"$(test -f $p && head -c 20 $p | tr '\\n' _)\"; ";
    RunResult inside = Shell(sandbox, script);
    ASSERT_EQ(inside.exitStatus, 0) << inside.err;

    // The lines carry no path, so both loops must go through the list in the same order.
    std::istringstream lines(inside.out);
    for (const std::string& path : paths) {
        std::string line;
        std::getline(lines, line);
        char mode[8];
        snprintf(mode, sizeof mode, "%o", sandbox.Mode(path));
        std::string content = sandbox.ReadFile(path).substr(0, 20);
        std::replace(content.begin(), content.end(), '\n', '_');
        // Builds the same five fields from the host side; for the planted fixture.h both give "1 0
        // 600  #define FIXTURE 1_". A mode of 0 stands for "nothing there" and becomes an empty
        // field, as the failed stat does inside. A fixture with mode 0000 would not fit this
        // scheme, since stat prints "0" for it.
        std::string harness = std::string(sandbox.Exists(path) ? "1" : "0") + " " +
                              (sandbox.IsSymlink(path) ? "1" : "0") + " " +
                              (sandbox.Mode(path) ? mode : "") + " " + sandbox.ReadLink(path) + " " + content;
        EXPECT_EQ(harness, line) << path;
    }
}

// ---------------------------------------------------------------- fakes

// The driver script's mount of its own file system is recorded and succeeds,
// or fails as mount does when the run asks; every other mount is real.
TEST(SandboxFakes, MountOfTheDriversFileSystemIsFakedOthersAreReal)
{
    Sandbox sandbox;
    RunOptions fails;
    fails.mountFails = true;
    // Run with mountFails set as well, to show that the refusal touches only the driver's file
    // system. The grep finds the mount in the kernel's own table and prints 1.
    const std::string real = "mkdir -p /var/tmp/real && mount -t tmpfs fixture /var/tmp/real && "
                             "grep -c ' /var/tmp/real tmpfs ' /proc/self/mounts";
    // The type is given once after the operands and once before them, so the fake has to recognise
    // it in either place. 32 is the status with which the real mount reports a failed mount.
    const struct {
        const char* script;
        RunOptions options;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"mount vandorfs /dev/capi -t vandorfs", RunOptions(), "", "", 0},
        {"mount -t vandorfs vandorfs /dev/capi", fails, "",
         "mount (sandbox fake): vandorfs refused on /dev/capi, as the test asked\n", 32},
        {real.c_str(), fails, "1\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const RunResult result = Shell(sandbox, c.script, c.options);
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // The records hold the arguments without the command name, in the order of the calls. The
    // refused call is recorded too; the real tmpfs mount is not.
    EXPECT_EQ(sandbox.Calls("mount"),
              (std::vector<std::string>{"vandorfs /dev/capi -t vandorfs", "-t vandorfs vandorfs /dev/capi"}));
    EXPECT_FALSE(sandbox.Exists("/dev/capi")) << "the fake made its mount point";
}

TEST(SandboxFakes, UnameAnswersAsConfigured)
{
    Sandbox sandbox;
    struct Case {
        std::string command;
        RunOptions options;
        std::string out;
        int status;
    };
    // Three variants: other answers, a failing uname, and one that succeeds but prints nothing.
    // The last two give the same empty output and differ only in the exit status, so both values
    // are compared below.
    RunOptions amd64;
    amd64.release = "2.6.32-5-amd64";
    amd64.machine = "x86_64";
    RunOptions fails;
    fails.unameFails = true;
    RunOptions empty;
    empty.unameEmpty = true;
    // With several letters the fake keeps the order of the real uname, not that of the options:
    // -mr prints the release before the machine. An unknown option such as -q fails with status 1.
    const std::vector<Case> cases = {
        {"uname -r", RunOptions(), std::string(kRelease) + "\n", 0},
        {"uname -m", RunOptions(), "i686\n", 0},
        {"uname -r", amd64, "2.6.32-5-amd64\n", 0},
        {"uname --machine", amd64, "x86_64\n", 0},
        {"uname -mr", amd64, "2.6.32-5-amd64 x86_64\n", 0},
        {"uname", amd64, "Linux\n", 0},
        {"uname -a", amd64, "Linux sandbox 2.6.32-5-amd64 #1 SMP sandbox x86_64 GNU/Linux\n", 0},
        {"uname -r", fails, "", 1},
        {"uname -m", fails, "", 1},
        {"uname -r", empty, "", 0},
        {"uname -q", RunOptions(), "", 1},
    };
    for (const Case& c : cases) {
        RunResult result = Shell(sandbox, c.command, c.options);
        EXPECT_EQ(result.out, c.out) << c.command;
        EXPECT_EQ(result.exitStatus, c.status) << c.command;
    }
    // make's $(shell uname -r) goes through the fake as well.
    RunResult make = Shell(sandbox, "printf 'all:\\n\\t@echo $(shell uname -r)\\n' >Makefile && make -s",
                           amd64);
    // The makefile text stands in single quotes, so sh leaves $(shell ...) for make to expand, and
    // printf turns \n and \t into the line breaks and the tab that a recipe needs.
    EXPECT_EQ(make.out, "2.6.32-5-amd64\n") << make.err;
}

TEST(SandboxFakes, ModuleToolsAreRecordersAndTheKernelIsOutOfReach)
{
    Sandbox sandbox;
    // The commands are joined with &&, so a fake that returned anything but 0 would end the run
    // early. insmod is called by its path and by its bare name, and both calls must land in the
    // same record.
    RunResult result = Shell(sandbox,
        "/sbin/insmod /usr/lib/vandor/driver/lcapi.o && /sbin/rmmod lcapi && insmod second.o && "
        "udevcontrol reload_rules && modprobe lcapi && grep CapBnd /proc/self/status");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(sandbox.Calls("insmod"), (std::vector<std::string>{"/usr/lib/vandor/driver/lcapi.o", "second.o"}));
    EXPECT_EQ(sandbox.Calls("rmmod"), (std::vector<std::string>{"lcapi"}));
    EXPECT_EQ(sandbox.Calls("udevcontrol"), (std::vector<std::string>{"reload_rules"}));
    EXPECT_EQ(sandbox.Calls("modprobe"), (std::vector<std::string>{"lcapi"}));

    // The line reads "CapBnd:", a tab and a hexadecimal mask. stoull skips the tab and stops at
    // the newline. Bit n stands for capability n, so 16 is tested with 0x10000; the shift needs
    // 1ULL because the mask is wider than an int.
    unsigned long long bounding = std::stoull(result.out.substr(result.out.find(':') + 1), nullptr, 16);
    for (int cap : {16 /* sys_module */, 17 /* sys_rawio */, 22 /* sys_boot */, 25 /* sys_time */})
        EXPECT_FALSE(bounding & (1ULL << cap)) << "capability " << cap << " still in the bounding set";
    EXPECT_TRUE(bounding & (1ULL << 0)) << "an ordinary capability (chown) went as well";
    EXPECT_TRUE(sandbox.Changes().empty()) << "the fakes are part of the system before";
}

// ---------------------------------------------------------------- process handling

TEST(SandboxRun, FeedsStandardInputAndSeparatesTheStreams)
{
    Sandbox sandbox;
    RunOptions answers;
    answers.stdinText = "n\ny\n";
    RunResult result = Shell(sandbox, "read a; read b; echo \"$b $a\"; echo oops >&2; exit 7", answers);
    EXPECT_EQ(result.out, "y n\n");
    EXPECT_EQ(result.err, "oops\n");
    EXPECT_EQ(result.exitStatus, 7);
    EXPECT_EQ(result.termSignal, 0);

    RunOptions big;
    // A pipe holds 64 KiB by default on Linux, so the harness has to go on feeding while the
    // command reads; the count shows that nothing was cut off.
    big.stdinText = std::string(300000, 'x');   // more than a pipe holds
    EXPECT_EQ(Shell(sandbox, "wc -c", big).out, "300000\n");

    RunOptions ignored = big;
    // The command closes its input with most of the 300000 bytes unwritten. Writing on then gives
    // a broken pipe, which must neither end the test program nor change the command's result.
    RunResult closedEarly = Shell(sandbox, "exec 0<&-; echo done", ignored);
    EXPECT_EQ(closedEarly.out, "done\n");
    EXPECT_EQ(closedEarly.exitStatus, 0);
}

TEST(SandboxRun, EnvironmentIsCleanAndSettable)
{
    Sandbox sandbox;
    RunOptions options;
    // "NAME=value" sets a variable, "NAME=" sets it to empty, and a leading "-" removes it. With
    // PATH gone, the command below has to be named by its full path.
    options.env = {"LANG=de_DE.UTF-8", "EMPTY=", "-PATH"};
    options.workingDirectory = "/usr/lib";
    RunResult result = sandbox.Run({"/usr/bin/env"}, options);
    std::string out = result.out;
    EXPECT_NE(out.find("HOME=" + sandbox.Home() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("LANG=de_DE.UTF-8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("EMPTY=\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("PATH="), std::string::npos) << out;
    // No locale setting of the calling environment may leak in, since it could change the messages
    // the tests compare.
    EXPECT_EQ(out.find("LC_"), std::string::npos) << out;

    RunResult cwd = Shell(sandbox, "pwd", options);
    EXPECT_EQ(cwd.out, "/usr/lib\n");
    EXPECT_EQ(Shell(sandbox, "pwd").out, sandbox.Home() + "\n");
}

TEST(SandboxRun, DeviceNodesAndTerminalsWorkUnderTheDevOverlay)
{
    Sandbox sandbox;
    // Reads and writes real device nodes, then lets script open a pseudo terminal in which tty
    // prints its name.
    RunResult result = Shell(sandbox, "echo gone >/dev/null && head -c 5 /dev/zero | od -An -tx1 && "
                                      "head -c 16 /dev/urandom | wc -c && script -qc tty /dev/null");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // The terminal's number differs from run to run, so only the text before "/dev/pts/" is
    // compared. Without that text substr returns the whole output, and the next check names the
    // cause.
    EXPECT_EQ(result.out.substr(0, result.out.find("/dev/pts/")), " 00 00 00 00 00\n16\n") << result.out;
    EXPECT_NE(result.out.find("/dev/pts/"), std::string::npos) << "no pseudo terminal inside: " << result.out;
    EXPECT_TRUE(sandbox.Changes().empty());
}

TEST(SandboxRun, TimeoutKillsTheWholeProcessGroup)
{
    Sandbox sandbox;
    RunOptions options;
    options.timeoutSeconds = 2;
    auto start = std::chrono::steady_clock::now();
    // The background sleep is a second process in the group and keeps the output pipe open. If
    // only the shell were killed, the sleep would live on, and a harness reading to the end of the
    // output would wait for it.
    RunResult result = Shell(sandbox, "sleep 1000 & echo $!; wait", options);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitStatus, -1);
    EXPECT_EQ(result.termSignal, SIGKILL);
    EXPECT_LT(took, std::chrono::seconds(10));
    // stoi below throws on an empty string, so the test stops here if the sleep's pid was never
    // printed.
    ASSERT_FALSE(result.out.empty());
    EXPECT_FALSE(IsRunning(result.pid));
    // The shell, the sleep's parent, is dead, so another process has to reap it. That may take a
    // moment, hence the wait instead of a single look.
    EXPECT_TRUE(StopsRunningWithin(std::stoi(result.out), std::chrono::seconds(2))) << "the background sleep lives on";

    EXPECT_FALSE(Shell(sandbox, "true", options).timedOut);
}

// The signal is sent once "ready" has appeared in the output, so the trap is certain to be set by
// then. The printed $$ must equal the pid the harness reports: it is the command's own, not that
// of a process wrapped around it.
TEST(SandboxRun, SignalReachesTheCommandsOwnPid)
{
    Sandbox sandbox;
    RunOptions interrupt;
    interrupt.signalOnOutput = "ready";
    interrupt.signalNumber = SIGINT;
    interrupt.signalDelayMs = 100;
    interrupt.timeoutSeconds = 20;
    // A shell runs its trap only when the foreground command has ended, so the loop sleeps in
    // short steps; one long sleep would hold back the answer to the signal.
    RunResult trapped = Shell(sandbox, "trap 'echo interrupted; exit 3' INT; echo pid $$; echo ready; "
                                       "while :; do sleep 0.05; done", interrupt);
    EXPECT_FALSE(trapped.timedOut);
    EXPECT_EQ(trapped.exitStatus, 3);
    EXPECT_EQ(trapped.out, "pid " + std::to_string(trapped.pid) + "\nready\ninterrupted\n");

    RunOptions terminate = interrupt;
    terminate.signalNumber = SIGTERM;
    // exec puts sleep in the shell's place under the same pid, so the signal hits it directly.
    // With no trap the process dies of it, which is reported as exit status -1 together with the
    // signal's number.
    RunResult killed = Shell(sandbox, "echo ready; exec sleep 1000", terminate);
    EXPECT_FALSE(killed.timedOut);
    EXPECT_EQ(killed.exitStatus, -1);
    EXPECT_EQ(killed.termSignal, SIGTERM);
}

TEST(SandboxRun, UnprivilegedRunHasItsOwnHomeAndNoRights)
{
    Sandbox sandbox;
    RunOptions user;
    user.unprivileged = true;
    // The two writes tell the rights apart: the user's own home accepts the log, while /etc
    // refuses and the script prints "denied" instead.
    RunResult result = Shell(sandbox, "id -u; id -g; echo log >$HOME/setup.log && echo home; "
                                      "echo x >/etc/sandbox-test || echo denied", user);
    EXPECT_EQ(result.out, "65534\n65534\nhome\ndenied\n") << result.err;
    EXPECT_EQ(sandbox.Log(), "log\n");
    EXPECT_TRUE(sandbox.Changes().empty());
}

// ---------------------------------------------------------------- kernel build tree

const char* const kLinuxC = "#include <linux/fixture.h>\n#include \"linux.h\"\nint lcapi_entry(void) { return FIXTURE + base(); }\n";

// The kbuild Makefile the installer writes into its build directory, as it writes it.
std::string KbuildMakefile()
{
    // The template is an array of lines ended by a null pointer; the lines carry no newline, so
    // one is added to each.
    std::string text;
    for (LineTemplate line = kMakefileKbuild; *line; ++line)
        text += std::string(*line) + "\n";
    return text;
}

void AddBuildDirectory(Sandbox& sandbox)
{
    sandbox.AddFile("/lib/modules/" + std::string(kRelease) + "/build/include/linux/fixture.h",
                    "#define FIXTURE 40\n");
    sandbox.AddFile("/usr/lib/vandor/build/linux.c", kLinuxC);
    sandbox.AddFile("/usr/lib/vandor/build/linux.h", "#ifndef _DRV_LINUX_\n#error built without _DRV_LINUX_\n#endif\nint base(void);\n");
    sandbox.AddFile("/usr/lib/vandor/build/lcapibase.c", "int base(void) { return 2; }\n");
    sandbox.AddFile("/usr/lib/vandor/build/Makefile", KbuildMakefile());
    sandbox.AddDirectory("/usr/lib/vandor/driver");
}

TEST(SandboxKernelTree, BuildsTheModuleTheWayTheInstallersMakefileAsks)
{
    Sandbox sandbox;
    sandbox.AddKernelTree(kRelease);
    AddBuildDirectory(sandbox);
    RunOptions options;
    options.workingDirectory = "/usr/lib/vandor/build";
    // lcapibase.o is compiled separately before make, because linux.c calls base(), which only
    // that object defines.
    RunResult result = Shell(sandbox, "cc -c -o lcapibase.o lcapibase.c && make", options);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    // The tree was planted under /lib/modules, but the compiler is given the resolved path, with
    // /lib as a link to /usr/lib.
    EXPECT_NE(result.out.find("-I/usr/lib/modules/" + std::string(kRelease) + "/build/include"), std::string::npos)
        << result.out;

    std::string module = sandbox.ReadFile("/usr/lib/vandor/driver/lcapi.o");
    // Must stop the test if it fails, since byte 16 is read below.
    ASSERT_GT(module.size(), 20u);
    // The literal is split because the E after \x7f would otherwise be read as a further
    // hexadecimal digit. Byte 16 is the low byte of the ELF file type on a little-endian target,
    // where 1 means relocatable: a module, not a linked program.
    EXPECT_EQ(module.substr(0, 4), "\x7f" "ELF");
    EXPECT_EQ(module[16], 1) << "a relocatable object";
    EXPECT_TRUE(sandbox.Exists("/usr/lib/vandor/build/lcapi.ko"));
    EXPECT_NE(sandbox.ReadFile("/lib/modules/" + std::string(kRelease) + "/build/Makefile").find("fixture"),
              std::string::npos);
}

TEST(SandboxKernelTree, FailingAndSlowVariants)
{
    Sandbox failing;
    failing.AddKernelTree(kRelease, "fail");
    AddBuildDirectory(failing);
    RunOptions options;
    options.workingDirectory = "/usr/lib/vandor/build";
    RunResult failed = Shell(failing, "make", options);
    // make itself ends with 2 when a recipe fails, whatever status the recipe had.
    EXPECT_EQ(failed.exitStatus, 2);
    EXPECT_NE(failed.err.find("simulated build error"), std::string::npos) << failed.err;
    EXPECT_FALSE(failing.Exists("/usr/lib/vandor/driver/lcapi.o"));

    // A second Sandbox, so nothing from the failed build can be mistaken for a result of this one.
    Sandbox slow;
    slow.AddKernelTree(kRelease, "slow");
    AddBuildDirectory(slow);
    auto start = std::chrono::steady_clock::now();
    RunResult built = Shell(slow, "cc -c -o lcapibase.o lcapibase.c && make", options);
    EXPECT_EQ(built.exitStatus, 0) << built.err;
    // Only a lower bound is checked: the delay must really take place, while a slow machine may
    // take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_TRUE(slow.Exists("/usr/lib/vandor/driver/lcapi.o"));
}

// ---------------------------------------------------------------- package copies and clean-up

TEST(SandboxHousekeeping, PackageCopyAndStateGoAwayWithTheSandbox)
{
    // Declared outside the block so that the paths outlive the Sandbox, whose destructor does the
    // cleaning up checked at the end.
    std::string state, package;
    {
        Sandbox sandbox;
        state = sandbox.StateDir();
        package = sandbox.CopyPackage();
        struct stat st;
        ASSERT_EQ(stat((package + "/setup").c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR);
        EXPECT_TRUE(OnHost(package + "/de/setup.mo"));
        // rfind with position 0 can match only at the start, so this asks whether the path begins
        // with /tmp/.
        EXPECT_EQ(package.rfind("/tmp/", 0), 0u);
        Shell(sandbox, "mknod /dev/capi20 c 68 0; rm /etc/hostname");   // a device and a whiteout to remove
    }
    EXPECT_FALSE(OnHost(state));
    EXPECT_FALSE(OnHost(package));
}

}  // namespace
