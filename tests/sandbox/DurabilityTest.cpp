// Durable before it says so: the file systems an installation or a removal
// wrote to are flushed to disk before its final message, and a file moved to
// another file system is on disk there before its original goes; traced at
// the level of system calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

namespace {

std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The bytes of a string as strace shows it: "\n", "\t", "\"", "\\" and octal escapes.
std::string Unescape(const std::string& shown)
{
    std::string bytes;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\' || i + 1 == shown.size()) {
            bytes += shown[i];
            continue;
        }
        const char next = shown[++i];
        if (next == 'n')
            bytes += '\n';
        else if (next == 't')
            bytes += '\t';
        else if (next >= '0' && next <= '7') {
            int value = 0;
            size_t digits = 0;
            for (; digits < 3 && i < shown.size() && shown[i] >= '0' && shown[i] <= '7'; ++digits, ++i)
                value = value * 8 + (shown[i] - '0');
            --i;
            bytes += static_cast<char>(value);
        } else
            bytes += next;
    }
    return bytes;
}

// One traced process's standard output, and the trace line each byte was written by.
struct TracedOutput {
    std::string bytes;
    std::vector<size_t> lineOf;
};

TracedOutput StandardOutput(const std::vector<std::string>& lines, const std::string& pid)
{
    static const std::regex write("^([0-9]+) +write\\(1, \"(.*)\", [0-9]+\\) += [0-9]+$");
    TracedOutput output;
    std::smatch match;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!std::regex_match(lines[i], match, write) || match.str(1) != pid)
            continue;
        const std::string bytes = Unescape(match.str(2));
        output.bytes += bytes;
        output.lineOf.insert(output.lineOf.end(), bytes.size(), i);
    }
    return output;
}

// A run of the command under strace, tracing the given system calls: its
// result, every line of the trace, the installer's own pid (the first line's)
// and what the installer wrote to standard output.
struct Trace {
    RunResult result;
    std::vector<std::string> lines;
    std::string installer;
    TracedOutput output;
};

Trace TracedRun(Sandbox& sandbox, InstallerInvariant& invariant, const std::string& calls,
                const std::vector<std::string>& command, RunOptions options)
{
    const std::string file = sandbox.StateDir() + "/trace";
    // The leak check of the sanitized build cannot run under a tracer; the
    // other checks and the report file stay as that build sets them.
    options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "-o", file, "-s", "300", "-e", "trace=" + calls};
    argv.insert(argv.end(), command.begin(), command.end());

    Trace trace;
    trace.result = invariant.Run(argv, {0}, options);
    trace.lines = Lines(file);
    if (!trace.lines.empty()) {
        trace.installer = trace.lines.front().substr(0, trace.lines.front().find(' '));
        trace.output = StandardOutput(trace.lines, trace.installer);
    }
    return trace;
}

struct SyncCase {
    const char* name;
    bool removal;
    const char* finalMessage;
};

void PrintTo(const SyncCase& c, std::ostream* os)
{
    *os << c.name;
}

class DurabilityTest : public ::testing::TestWithParam<SyncCase> {};

TEST_P(DurabilityTest, FileSystemsAreSyncedBeforeTheFinalMessage)
{
    const SyncCase& c = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string setup = PackageDir() + "/setup";
    if (c.removal)
        invariant.Run({setup, "-s", "-c"}, {0});

    const Trace trace = TracedRun(sandbox, invariant, "sync,syncfs,fsync,fdatasync,write",
                                  {c.removal ? "/usr/lib/vandor/uninstall" : setup, "-s", "-c"},
                                  InstallerInvariant::Options());
    ASSERT_NE(trace.result.out.find(c.finalMessage), std::string::npos) << trace.result.out;

    const std::vector<std::string>& lines = trace.lines;
    ASSERT_FALSE(lines.empty());
    const std::string& installer = trace.installer;
    const TracedOutput& output = trace.output;
    const size_t messageAt = output.bytes.find(c.finalMessage);
    ASSERT_NE(messageAt, std::string::npos) << "no write of the final message in the trace\n" << output.bytes;
    const size_t message = output.lineOf[messageAt];

    static const std::regex syncfs("^([0-9]+) +syncfs\\([0-9]+\\) += 0$");
    std::vector<size_t> syncs;
    for (size_t i = 0; i < lines.size(); ++i)
        if (std::regex_match(lines[i], syncfs) && lines[i].rfind(installer + " ", 0) == 0)
            syncs.push_back(i);
    // /usr and /etc are file systems of their own in the sandbox: both are synced.
    ASSERT_GE(syncs.size(), 2u) << "no sync of the written file systems";
    EXPECT_LT(syncs.back(), message) << lines[syncs.back()] << "\ncame after\n" << lines[message];

    if (c.removal)
        invariant.ExpectSystemBack();
    else
        invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(
    FinalMessage, DurabilityTest,
    ::testing::Values(SyncCase{"Installation", false, "has been installed completely and started"},
                      SyncCase{"Removal", true, "has been removed completely from your system"}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

// A payload larger than what starts the writing back ahead: a thread of the
// installer starts writing the files back while they are copied, before the
// copy has ended, so that the flush before the final message finds less to
// write. Long files are written back range by range, short ones by a flush
// of their file system after every 128 MiB of them; in both cases the last
// parts give the thread time to begin. Where few descriptors are allowed, none is held for
// the thread (each job waiting for it holds one) and the copy goes on alone.
struct WritebackCase {
    const char* name;
    size_t partSize;
    int parts;
    const char* descriptorLimit;   // for prlimit, or null
    const char* writebackCall;     // by another thread, or null for none
};

void PrintTo(const WritebackCase& c, std::ostream* os)
{
    *os << c.name;
}

class WritebackAheadTest : public ::testing::TestWithParam<WritebackCase> {};

TEST_P(WritebackAheadTest, LargePayloadIsWrittenBackWhileItIsCopied)
{
    const WritebackCase& c = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string part(c.partSize, 'x');
    std::vector<std::string> parts;
    for (int i = 1; i <= c.parts; ++i)
        parts.push_back("part" + std::to_string(i));
    std::vector<fault::Entry> entries = {{"4/1/0/capi20.h", "/* the package's capi20.h */\n"},
                                         {"2/7/0/liesmich.txt", "Liesmich\n"},
                                         {"3/7/0/readme.txt", "Readme\n"}};
    for (const std::string& name : parts)
        entries.push_back({"1/7/0/" + name, part});
    const std::string package = fault::PackageWith(sandbox, "pkg", "data.zip", fault::Archive(entries));

    RunOptions options = InstallerInvariant::Options();
    options.release = "4.9.0";   // with -f: no kernel module to build, the payload holds only the parts
    std::vector<std::string> command = {package + "/setup", "-s", "-f", "-c"};
    if (c.descriptorLimit != nullptr)
        command.insert(command.begin(), {"/usr/bin/prlimit", std::string("--nofile=") + c.descriptorLimit, "--"});
    const Trace trace = TracedRun(sandbox, invariant, "fadvise64,syncfs,write", command, options);
    EXPECT_NE(trace.result.out.find("has been installed completely and started"), std::string::npos)
        << trace.result.out;
    for (const std::string& name : parts)
        EXPECT_TRUE(sandbox.ReadFile("/usr/lib/vandor/" + name) == part) << name << " is not whole";

    const std::vector<std::string>& lines = trace.lines;
    ASSERT_FALSE(lines.empty());
    const std::string& installer = trace.installer;
    const TracedOutput& output = trace.output;
    const size_t copyEndAt = output.bytes.find("Finishing the installation...");
    ASSERT_NE(copyEndAt, std::string::npos) << output.bytes;
    // Begun, at least: while the copy writes, strace may show the call cut in
    // two ("fadvise64(7, 0, 8388608, POSIX_FADV_DONTNEED <unfinished ...>").
    static const std::regex call("^([0-9]+) +(fadvise64|syncfs)\\(");
    std::smatch match;
    std::set<std::string> callsAhead;
    for (size_t i = 0; i < output.lineOf[copyEndAt]; ++i)
        if (std::regex_search(lines[i], match, call) && match.str(1) != installer)
            callsAhead.insert(match.str(2));
    const std::set<std::string> expected =
        c.writebackCall != nullptr ? std::set<std::string>{c.writebackCall} : std::set<std::string>{};
    EXPECT_EQ(callsAhead, expected) << "the calls of other threads before the copy ended";

    invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(
    WhileCopying, WritebackAheadTest,
    ::testing::Values(WritebackCase{"LongFiles", 16 << 20, 4, nullptr, "fadvise64"},
                      WritebackCase{"ShortFiles", 1 << 20, 192, nullptr, "syncfs"},
                      WritebackCase{"FewDescriptors", 16 << 20, 4, "64", nullptr}),
    [](const ::testing::TestParamInfo<WritebackCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- moves across file systems

std::string ForRegex(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

std::string DirectoryOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

std::string NameOf(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// The trace line that makes path exist under its name (a rename onto it, a
// link made at it) or ends its existence (removed).
std::regex RenamedOnto(const std::string& path)
{
    return std::regex("^[0-9]+ +rename(at2?)?\\(.*, \"" + ForRegex(path) + "\"(, 0)?\\) += 0$");
}

// A link made under a temporary name beside path (a dot, the name, six characters).
std::regex LinkedBeside(const std::string& path)
{
    const std::string temporary = ForRegex(DirectoryOf(path)) + "/\\." + ForRegex(NameOf(path)) + "\\.[A-Za-z0-9]{6}";
    return std::regex("^[0-9]+ +symlink(at)?\\(\"[^\"]*\", (AT_FDCWD, )?\"" + temporary + "\"\\) += 0$");
}

std::regex Removed(const std::string& path)
{
    return std::regex("^[0-9]+ +unlink(at)?\\((AT_FDCWD, )?\"" + ForRegex(path) + "\"(, 0)?\\) += 0$");
}

// fsync or fdatasync of a descriptor whose path (as strace -y shows it) matches.
std::regex Flushed(const std::string& pathPattern)
{
    return std::regex("^[0-9]+ +f(data)?sync\\([0-9]+<" + pathPattern + ">\\) += 0$");
}

// One system file that a run moves to another file system.
struct Move {
    std::string original;
    std::string copy;
    bool link;
};

// Before the original goes (removed, or replaced by a rename onto its name),
// the copy was made under a name of its own (a file written and flushed there),
// then renamed to its name, and its directory was flushed after that.
void ExpectDurableBeforeTheOriginalGoes(const std::vector<std::string>& lines, const Move& move)
{
    SCOPED_TRACE(move.original + " -> " + move.copy);
    const std::regex removed = Removed(move.original);
    const std::regex replaced = RenamedOnto(move.original);
    size_t goes = 0;
    while (goes < lines.size() && !std::regex_match(lines[goes], removed) && !std::regex_match(lines[goes], replaced))
        ++goes;
    ASSERT_LT(goes, lines.size()) << "the original never went";

    const std::regex made = RenamedOnto(move.copy);
    size_t madeAt = goes;
    for (size_t i = 0; i < goes; ++i)
        if (std::regex_match(lines[i], made))
            madeAt = i;
    ASSERT_LT(madeAt, goes) << "no copy was renamed to its name before the original went: " << lines[goes];

    if (move.link) {
        const std::regex linked = LinkedBeside(move.copy);
        bool madeBeside = false;
        for (size_t i = 0; i < madeAt && !madeBeside; ++i)
            madeBeside = std::regex_match(lines[i], linked);
        EXPECT_TRUE(madeBeside) << "the link was not made under a name of its own before: " << lines[madeAt];
    } else {
        const std::regex fileFlushed = Flushed(ForRegex(DirectoryOf(move.copy)) + "/\\.?" + ForRegex(NameOf(move.copy)) +
                                               "(\\.[A-Za-z0-9]{6})?");
        bool flushed = false;
        for (size_t i = 0; i < madeAt && !flushed; ++i)
            flushed = std::regex_match(lines[i], fileFlushed);
        EXPECT_TRUE(flushed) << "the copy was not flushed before it took its name: " << lines[madeAt];
    }
    const std::regex directoryFlushed = Flushed(ForRegex(DirectoryOf(move.copy)));
    bool flushed = false;
    for (size_t i = madeAt + 1; i < goes && !flushed; ++i)
        flushed = std::regex_match(lines[i], directoryFlushed);
    EXPECT_TRUE(flushed) << "the copy's directory was not flushed between\n" << lines[madeAt] << "\nand\n" << lines[goes];
}

// With /usr/include and /usr/lib32 on file systems of their own (tmpfs, laid
// over them inside the run's namespace with the system's files copied in),
// the backup and the restore cannot rename: they copy, and the copies keep
// the originals' times as a rename would. The package's names in the system
// directories are replaced by the restore's rename, never removed first.
// Installation and removal run in that one namespace, each traced, and what
// they left on those file systems is copied out at the end.
TEST(CrossFileSystemMoveTest, CopyAndItsDirectoryAreOnDiskBeforeTheOriginalGoes)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    sandbox.AddSymlink("/usr/lib32/libcapi20.so", "libcapi20.so.3");
    const std::string install = sandbox.StateDir() + "/trace.install";
    const std::string removal = sandbox.StateDir() + "/trace.removal";
    const std::string after = sandbox.StateDir() + "/after";
    ASSERT_EQ(mkdir(after.c_str(), 0755), 0);

    const std::string strace = "/usr/bin/strace -f -qq -y -s 300 "
                               "-e trace=rename,renameat,renameat2,unlink,unlinkat,symlink,symlinkat,fsync,fdatasync";
    const std::string script =
        "set -e\n"
        "for dir in /usr/include /usr/lib32; do\n"
        "    mkdir -p /run/own$dir && mount -t tmpfs tmpfs /run/own$dir\n"
        "done\n"
        "cp -a /usr/include/capi20.h /run/own/usr/include/\n"
        "cp -a /usr/lib32/. /run/own/usr/lib32/\n"
        "touch -h -d @1000000000.123456789 /run/own/usr/include/capi20.h /run/own/usr/lib32/libcapi20.so.3 "
        "/run/own/usr/lib32/libcapi20.so\n"
        "mount --bind /run/own/usr/include /usr/include && mount --bind /run/own/usr/lib32 /usr/lib32\n" +
        strace + " -o " + install + " " + PackageDir() + "/setup -s -f -c\n" +
        "stat -c %.9Y /usr/lib/vandor/backup/include/capi20.h /usr/lib/vandor/backup/lib/libcapi20.so.3 "
        "/usr/lib/vandor/backup/lib/libcapi20.so >" + after + "/backup-times\n" +
        strace + " -o " + removal + " /usr/lib/vandor/uninstall -s\n" +
        "cp -a /usr/include/capi20.h /usr/lib32/libcapi20.so.3 /usr/lib32/libcapi20.so " + after + "/\n";
    RunOptions options = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
    options.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    const RunResult result = invariant.Run({"/bin/sh", "-c", script}, {0}, options);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    const std::string backup = "/usr/lib/vandor/backup";
    {
        SCOPED_TRACE("installation");
        const std::vector<std::string> lines = Lines(install);
        ExpectDurableBeforeTheOriginalGoes(lines, {"/usr/include/capi20.h", backup + "/include/capi20.h", false});
        ExpectDurableBeforeTheOriginalGoes(lines, {"/usr/lib32/libcapi20.so.3", backup + "/lib/libcapi20.so.3", false});
        ExpectDurableBeforeTheOriginalGoes(lines, {"/usr/lib32/libcapi20.so", backup + "/lib/libcapi20.so", true});
    }
    {
        SCOPED_TRACE("removal");
        const std::vector<std::string> lines = Lines(removal);
        ExpectDurableBeforeTheOriginalGoes(lines, {backup + "/include/capi20.h", "/usr/include/capi20.h", false});
        ExpectDurableBeforeTheOriginalGoes(lines, {backup + "/lib/libcapi20.so.3", "/usr/lib32/libcapi20.so.3", false});
        ExpectDurableBeforeTheOriginalGoes(lines, {backup + "/lib/libcapi20.so", "/usr/lib32/libcapi20.so", true});
        for (const char* name : {"/usr/lib32/libcapi20.so.3", "/usr/lib32/libcapi20.so"})
            for (const std::string& line : lines)
                EXPECT_FALSE(std::regex_match(line, Removed(name))) << "the name stood empty: " << line;
    }

    // Back on their own file systems, byte for byte, with their times.
    const std::string time = "1000000000.123456789\n";
    EXPECT_EQ(fault::ReadHostFile(after + "/backup-times"), time + time + time) << "the copies in the backup";
    for (const char* name : {"capi20.h", "libcapi20.so.3", "libcapi20.so"}) {
        struct stat st;
        ASSERT_EQ(lstat((after + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << name;
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << name;
    }
    EXPECT_EQ(fault::ReadHostFile(after + "/capi20.h"), invariant.System().header);
    EXPECT_EQ(fault::ReadHostFile(after + "/libcapi20.so.3"), invariant.System().library);
    char target[PATH_MAX] = {};
    EXPECT_GT(readlink((after + "/libcapi20.so").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "libcapi20.so.3");
    invariant.ExpectSystemBack();
}

}  // namespace
