// The system requirements check on sandboxed systems: kernel releases and
// sources, processors, GTK libraries and the installation layout, driven by
// tests/drivers/checksystem_driver under the fake uname; and the programs the
// check of a whole installation starts, traced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/HostFixtures.h"
#include "tests/support/InstallerInvariant.h"
#include "tests/support/Sandbox.h"

namespace {

const std::string kDriverProgram = std::string(DRIVERS_DIR) + "/checksystem_driver";
const std::string kGtk2 = "libgtk-x11-2.0.so.0";
const std::string kGtk1 = "libgtk-1.2.so.0";

const char* const kUnsupportedKernel = "Es werden nur Linux Kernel 2.4.x, 2.6.x und 3.x unterstützt, 'uname -r' meldet ";
const char* const kSourcesMissing = "Die Kernelsourcecodes sind nicht vollständig installiert, 'uname -r' meldet ";
const char* const kUnsupportedCpu = "Es werden nur i?86 und x86_64 CPUs unterstützt, 'uname -m' meldet ";
const char* const kNoRelease = "Linux Kernel Version konnte nicht ermittelt werden";
const char* const kNoCpu = "CPU Typ konnte nicht ermittelt werden";

// Every "name value" line the driver printed.
std::map<std::string, std::string> Fields(const std::string& out)
{
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos)
            fields[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return fields;
}

// The log lines after the header, without their time stamps.
std::vector<std::string> Entries(const std::string& log)
{
    std::vector<std::string> entries;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("--- Installer started on ", 0) == 0)
            continue;
        const size_t separator = line.find(": ");
        entries.push_back(separator == std::string::npos ? line : line.substr(separator + 2));
    }
    return entries;
}

struct Check {
    std::map<std::string, std::string> fields;
    std::vector<std::string> log;   // this run's entries
};

// A sandboxed system whose toolkit libraries the test decides: the host's are
// hidden wherever the dynamic linker would find them.
class CheckSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/local/lib"})
            for (const std::string& library : {kGtk2, kGtk1})
                sandbox.Hide(std::string(dir) + "/" + library);
    }

    void AddToolkit(const std::string& library)
    {
        ASSERT_FALSE(FakeToolkitLibrary().empty()) << "cannot compile the fake toolkit library";
        sandbox.AddFile("/usr/lib/" + library, FakeToolkitLibrary(), 0644);
    }

    void AddSources(const std::string& release) { sandbox.AddDirectory("/lib/modules/" + release + "/build/include"); }

    Check Run(RunOptions options, const std::vector<std::string>& arguments = {})
    {
        options.env.push_back("LC_ALL=C.UTF-8");
        const size_t logged = sandbox.Log().size();
        std::vector<std::string> argv = {kDriverProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const RunResult result = sandbox.Run(argv, options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return {Fields(result.out), Entries(sandbox.Log().substr(logged))};
    }

    Check Run(const std::string& release, const std::string& machine)
    {
        RunOptions options;
        options.release = release;
        options.machine = machine;
        return Run(options);
    }

    Sandbox sandbox;
};

using Lines = std::vector<std::string>;

TEST_F(CheckSystemTest, KernelLinesAndTheirSources)
{
    const struct {
        const char* release;
        bool supported;
    } cases[] = {{"3.2.0-4-686-pae", true}, {"2.6.32-5-amd64", true}, {"2.4.37", true},
                 {"2.2.26", false},         {"4.9.0", false},         {"30.1", false},
                 {"2.6", false},            {"3", false}};
    for (const auto& c : cases)
        AddSources(c.release);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        const Check check = Run(c.release, "i686");
        EXPECT_EQ(check.fields.at("kernelRelease"), c.release);
        EXPECT_EQ(check.fields.at("components"), c.supported ? "7" : "6");
        EXPECT_EQ(check.fields.at("kernelOk"), c.supported ? "1" : "0");
        EXPECT_EQ(check.fields.at("platform"), "1");
        EXPECT_EQ(check.log, c.supported ? Lines{} : Lines{kUnsupportedKernel + std::string(c.release)});
    }
}

TEST_F(CheckSystemTest, KernelSourcesMustHoldAnIncludeDirectory)
{
    // Sources reached through a link, a dangling link, a build tree without
    // include directory, no build tree at all.
    sandbox.AddDirectory("/usr/src/linux-headers-3.2.0-4-686-pae/include");
    sandbox.AddSymlink("/lib/modules/3.2.0-4-686-pae/build", "/usr/src/linux-headers-3.2.0-4-686-pae");
    sandbox.AddSymlink("/lib/modules/2.6.32-5-amd64/build", "/usr/src/linux-headers-2.6.32-5-amd64");
    sandbox.AddDirectory("/lib/modules/2.6.32-5-686/build");
    sandbox.AddDirectory("/lib/modules/2.4.37");

    const struct {
        const char* release;
        bool present;
    } cases[] = {{"3.2.0-4-686-pae", true}, {"2.6.32-5-amd64", false}, {"2.6.32-5-686", false}, {"2.4.37", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        const Check check = Run(c.release, "x86_64");
        EXPECT_EQ(check.fields.at("components"), c.present ? "7" : "6");
        EXPECT_EQ(check.fields.at("kernelOk"), c.present ? "1" : "0");
        EXPECT_EQ(check.log, c.present ? Lines{} : Lines{kSourcesMissing + std::string(c.release)});
    }
}

TEST_F(CheckSystemTest, Processors)
{
    AddSources("3.2.0-4-686-pae");
    const struct {
        const char* machine;
        const char* platform;
    } cases[] = {{"i486", "1"}, {"i586", "1"}, {"i686", "1"}, {"x86_64", "2"}, {"i86pc", nullptr},
                 {"ia64", nullptr}, {"ppc", nullptr}, {"amd64", nullptr}, {"i6866", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        const Check check = Run("3.2.0-4-686-pae", c.machine);
        // An unknown processor keeps the driver off but leaves kernelOk alone.
        EXPECT_EQ(check.fields.at("kernelOk"), "1");
        EXPECT_EQ(check.fields.at("components"), c.platform ? "7" : "6");
        EXPECT_EQ(check.fields.at("platform"), c.platform ? c.platform : "0");
        EXPECT_EQ(check.log, c.platform ? Lines{} : Lines{kUnsupportedCpu + std::string(c.machine)});
    }
}

TEST_F(CheckSystemTest, UnameWithoutAnswerAndTheLayoutStillSettled)
{
    for (bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "uname fails" : "uname prints nothing");
        RunOptions options;
        options.unameFails = fails;
        options.unameEmpty = !fails;
        const Check check = Run(options);
        EXPECT_EQ(check.fields.at("kernelRelease"), "");
        EXPECT_EQ(check.fields.at("components"), "6");
        EXPECT_EQ(check.fields.at("kernelOk"), "0");
        EXPECT_EQ(check.fields.at("platform"), "0");
        EXPECT_EQ(check.log, (Lines{kNoRelease, kNoCpu}));
        EXPECT_EQ(check.fields.at("installDir"), "/usr/lib/vandor");
        EXPECT_EQ(check.fields.at("targetDirs"), "5");
        EXPECT_EQ(check.fields.count("targetDir0"), 1u);
        EXPECT_EQ(check.fields.at("targetDir0"), "");
        EXPECT_EQ(check.fields.at("targetDir1"), "/usr/lib/vandor");
        EXPECT_EQ(check.fields.at("targetDir2"), "/usr/lib/vandor/de");
        EXPECT_EQ(check.fields.at("targetDir3"), "/usr/lib/vandor/en");
        EXPECT_EQ(check.fields.at("targetDir4"), "/usr/lib/vandor/build");
    }
}

// The platform bits: the processor's (1 i?86, 2 x86_64) and one toolkit's,
// GTK 2 (8) before GTK 1 (4); finding them or not is nothing to log.
TEST_F(CheckSystemTest, ToolkitsAndProcessorGiveThePlatform)
{
    const struct {
        const char* release;
        const char* machine;
        bool gtk2;
        bool gtk1;
        const char* platform;
    } cases[] = {{"2.6.32-5-amd64", "x86_64", false, false, "2"},
                 {"2.6.32-5-amd64", "x86_64", true, false, "10"},
                 {"2.4.37", "i586", false, true, "5"},
                 {"3.2.0-4-686-pae", "i686", true, true, "9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.release) + " " + c.machine + (c.gtk2 ? " gtk2" : "") + (c.gtk1 ? " gtk1" : ""));
        AddSources(c.release);
        for (const auto& [library, present] : {std::pair(kGtk2, c.gtk2), std::pair(kGtk1, c.gtk1)}) {
            if (present)
                AddToolkit(library);
            else
                sandbox.Hide("/usr/lib/" + library);
        }
        const Check check = Run(c.release, c.machine);
        EXPECT_EQ(check.fields.at("platform"), c.platform);
        EXPECT_EQ(check.log, Lines{});
    }
}

TEST_F(CheckSystemTest, MessagesAreTranslatedAndTheTitleReread)
{
    const std::string package = sandbox.CopyPackage();
    const std::string oemDir = sandbox.Home() + "/oem";
    ASSERT_EQ(std::system(("mkdir -p '" + oemDir + "'").c_str()), 0);
    std::ofstream(oemDir + "/oeminfo.dat") << "[OEM]\nAppTitle=Fixture ISDN\n";

    RunOptions options;
    options.release = "4.9.0";
    options.machine = "sparc64";
    const Check check = Run(options, {"--package", package, "--catalog", "en", "--oem-dir", oemDir});

    EXPECT_EQ(check.log, (Lines{"Only Linux kernels 2.4.x, 2.6.x and 3.x are supported, 'uname -r' reports 4.9.0",
                                "Only i?86 and x86_64 CPUs are supported, 'uname -m' reports sparc64"}));
    EXPECT_EQ(check.fields.at("oemDir"), oemDir);
    EXPECT_EQ(check.fields.at("product"), "Fixture ISDN 3.6.5274");
}

// ---------------------------------------------------------------- programs started

// One execve of a traced run: the process and its argument list, joined by blanks.
struct TracedExec {
    std::string pid;
    std::string command;
    bool succeeded = false;
};

// A string as strace quotes it, read from text[at] (the opening quote) on;
// at ends after the closing quote. Escapes are kept as they stand.
std::string Quoted(const std::string& text, size_t& at)
{
    std::string value;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size())
            value += text[at++];
        value += text[at];
    }
    ++at;
    return value;
}

// "PID execve("path", ["arg0", "arg1"], ...": the arguments, joined.
std::string ExecCommand(const std::string& line)
{
    size_t at = line.find("execve(\"");
    if (at == std::string::npos)
        return "";
    at += 7;
    Quoted(line, at);
    std::string command;
    if (line.compare(at, 3, ", [") != 0)
        return "";
    at += 3;
    while (at < line.size() && line[at] == '"') {
        command += (command.empty() ? "" : " ") + Quoted(line, at);
        if (line.compare(at, 2, ", ") == 0)
            at += 2;
    }
    return command;
}

// Every execve in the trace, in order, whether it succeeded or not (a call cut
// in two by another process's call is taken from both halves), and the index
// of the first one after the installer's first write to standard output.
struct Execs {
    std::vector<TracedExec> all;
    size_t beforeOutput = 0;
};

Execs ExecsOf(const std::vector<std::string>& lines)
{
    Execs execs;
    std::map<std::string, size_t> pending;   // pid -> index in all
    std::string installer;
    bool written = false;
    for (const std::string& line : lines) {
        const std::string pid = line.substr(0, line.find(' '));
        const size_t call = line.find_first_not_of(' ', pid.size());
        if (call == std::string::npos)
            continue;
        const std::string rest = line.substr(call);
        if (installer.empty())
            installer = pid;
        if (pid == installer && rest.rfind("write(1, ", 0) == 0 && !written) {
            written = true;
            execs.beforeOutput = execs.all.size();
        }
        const bool resumed = rest.rfind("<... execve resumed>", 0) == 0;
        if (rest.rfind("execve(", 0) != 0 && !resumed)
            continue;
        if (!resumed) {
            pending[pid] = execs.all.size();
            execs.all.push_back({pid, ExecCommand(rest)});
        }
        if (pending.count(pid) && rest.find("<unfinished ...>") == std::string::npos) {
            execs.all[pending[pid]].succeeded = rest.size() >= 4 && rest.compare(rest.size() - 4, 4, " = 0") == 0;
            pending.erase(pid);
        }
    }
    if (!written)
        execs.beforeOutput = execs.all.size();
    return execs;
}

// The check asks the system for the kernel release and the processor, and for
// nothing else: no other uname, no distribution look-up through lsb_release,
// also where lsb_release is installed. Traced over a whole installation of the
// sample package; everything started before the banner is the check's.
TEST(CheckSystemProgramsTest, OnlyUnameRAndUnameMAreStarted)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    sandbox.AddFile("/usr/bin/lsb_release", "#!/bin/sh\n# fixture: a distribution query that answers\necho Fixture\n",
                    0755);
    const std::string setup = PackageDir() + "/setup";
    const std::string trace = sandbox.StateDir() + "/trace";
    RunOptions options = InstallerInvariant::Options();
    // The leak check of the sanitized build cannot run under a tracer.
    options.env.push_back("ASAN_OPTIONS=detect_leaks=0");

    const RunResult result = invariant.Run(
        {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-s", "300", "-e", "trace=execve,write", setup, "-s", "-c"}, {0},
        options);
    ASSERT_EQ(result.exitStatus, 0);

    std::vector<std::string> lines;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const Execs execs = ExecsOf(lines);
    ASSERT_FALSE(execs.all.empty()) << "nothing traced";

    std::vector<std::string> beforeBanner;
    for (size_t i = 0; i < execs.beforeOutput; ++i)
        if (execs.all[i].succeeded)
            beforeBanner.push_back(execs.all[i].command);
    EXPECT_EQ(beforeBanner, (std::vector<std::string>{setup + " -s -c", "uname -r", "uname -m"}));

    for (const TracedExec& exec : execs.all) {
        SCOPED_TRACE(exec.pid + " " + exec.command);
        EXPECT_EQ(exec.command.find("lsb_release"), std::string::npos);
        const bool uname = exec.command.rfind("uname", 0) == 0 || exec.command.find("/uname") != std::string::npos;
        if (uname && exec.succeeded) {
            EXPECT_TRUE(exec.command == "uname -r" || exec.command == "uname -m");
        }
    }
    // The run went all the way: make and the driver's start were traced too.
    const std::string done = "Vandor ISDN 3.6.5274 has been installed completely and started\n";
    EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), done.size())), done) << result.out;
}

} // namespace
