// The installer in surroundings that work against it: a log name that another
// user controls, a console that goes away, closed standard streams, the
// caller's umask, entry names that are not text in the current locale, FIFOs
// at the names of files it reads, and locales the machine lacks or that are not
// UTF-8.
#include "tests/sandbox/CompleteInstall.h"
#include "tests/sandbox/Dialogue.h"
#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>

namespace {

using namespace dialogue;
using complete::kInstall;

const std::string kUnsuitable = "Der CAPI Treiber kann auf diesem System nicht installiert werden.\n\n";

bool IsType(const std::string& path, mode_t type)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

// ---------------------------------------------------------------- the log

struct HostileLog {
    const char* name;
    // Puts something other than a plain file at HOME/setup.log.
    std::function<void(Sandbox&, const std::string& log)> lay;
    // Checks that the run wrote nothing through it.
    std::function<void(Sandbox&, const std::string& log)> check;
};

const std::string kSystemFile = "/etc/vandor-fixture.conf";
const std::string kSystemContent = "# a system file of the fixture\n";

const HostileLog kHostileLogs[] = {
    {"LinkToASystemFile",
     [](Sandbox& sandbox, const std::string& log) {
         sandbox.AddFile(kSystemFile, kSystemContent);
         ASSERT_EQ(symlink(kSystemFile.c_str(), log.c_str()), 0);
     },
     [](Sandbox& sandbox, const std::string& log) {
         EXPECT_EQ(sandbox.ReadFile(kSystemFile), kSystemContent);
         EXPECT_TRUE(IsType(log, S_IFLNK));
     }},
    {"DanglingLink",
     [](Sandbox&, const std::string& log) { ASSERT_EQ(symlink("/etc/vandor-made-by-the-log", log.c_str()), 0); },
     [](Sandbox& sandbox, const std::string&) { EXPECT_FALSE(sandbox.Exists("/etc/vandor-made-by-the-log")); }},
    {"Fifo", [](Sandbox&, const std::string& log) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); },
     [](Sandbox&, const std::string& log) { EXPECT_TRUE(IsType(log, S_IFIFO)); }},
    {"HardLink",
     [](Sandbox& sandbox, const std::string& log) {
         fault::WriteHostFile(sandbox.Home() + "/other", kSystemContent);
         ASSERT_EQ(link((sandbox.Home() + "/other").c_str(), log.c_str()), 0);
     },
     [](Sandbox& sandbox, const std::string&) {
         EXPECT_EQ(fault::ReadHostFile(sandbox.Home() + "/other"), kSystemContent);
     }},
    {"Directory", [](Sandbox&, const std::string& log) { ASSERT_EQ(mkdir(log.c_str(), 0755), 0); },
     [](Sandbox&, const std::string& log) { EXPECT_TRUE(IsType(log, S_IFDIR)); }},
    {"Device", [](Sandbox&, const std::string& log) { ASSERT_EQ(mknod(log.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
     [](Sandbox&, const std::string& log) { EXPECT_TRUE(IsType(log, S_IFCHR)); }},
};

void PrintTo(const HostileLog& c, std::ostream* out)
{
    *out << c.name;
}

class HostileLogTest : public ::testing::TestWithParam<HostileLog> {};

// The run goes on without a log, and the kernel warning, which otherwise
// points to the log, names no file.
TEST_P(HostileLogTest, TheRunGoesOnWithoutALogAndWritesNothingThroughIt)
{
    REQUIRE_GERMAN_LOCALE();
    Sandbox sandbox;
    const std::string log = sandbox.Home() + "/setup.log";
    GetParam().lay(sandbox, log);

    RunOptions options = German("n\n");
    options.timeoutSeconds = 30;
    const RunResult result = sandbox.Run({kSetup}, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, kBanner + kUnsuitable + kContinue + kAborted);
    EXPECT_EQ(result.err, "");
    GetParam().check(sandbox, log);
    EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileLogTest, ::testing::ValuesIn(kHostileLogs),
                         [](const ::testing::TestParamInfo<HostileLog>& info) { return info.param.name; });

// ---------------------------------------------------------------- a lost console

// "setup -s -c | head -n 5": the reader goes away during the copy, which a
// large file makes long enough. The run installs as it would have.
TEST(LostConsoleTest, AReaderThatGoesAwayDuringTheCopy)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string package = complete::PackageWithLargeFile(sandbox, 16u << 20);
    const RunResult result =
        invariant.Run({"/bin/bash", "-c", "set -o pipefail; \"$@\" | head -n 5 >/dev/null", "bash",
                       package + "/setup", "-s", "-c"},
                      {0});
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(sandbox.Exists(kInstall + "/" + complete::kLargeFile));
    EXPECT_TRUE(sandbox.Exists(kInstall + "/driver/lcapi.o"));
    EXPECT_EQ(sandbox.Calls("insmod"), std::vector<std::string>{kInstall + "/driver/lcapi.o"});
    const auto runs = complete::LogRuns(sandbox.Log());
    ASSERT_EQ(runs.size(), 1u) << sandbox.Log();
    EXPECT_EQ(runs[0].back(), "PostInstall finished") << complete::Lines(runs[0]);
    invariant.UninstallAndExpectSystemBack();
}

// HANGUP_AT_OPEN=PATH: once the installer has opened PATH, it waits until a
// SIGHUP is pending (HANGUP_MARKER tells the test to send it), then takes it.
// So the hang-up comes while that file is written, however loaded the machine.
const char* const kHangUpAtOpen = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void AwaitHangUp(const char* path)
{
    const char* wanted = getenv("HANGUP_AT_OPEN");
    const char* marker = getenv("HANGUP_MARKER");
    if (!wanted || !marker || strcmp(wanted, path) != 0 || strcmp(program_invocation_short_name, "setup") != 0)
        return;
    sigset_t hangUp, previous, pending;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigprocmask(SIG_BLOCK, &hangUp, &previous);
    fclose(fopen(marker, "w"));
    for (int waited = 0; waited < 6000; ++waited) {
        sigpending(&pending);
        if (sigismember(&pending, SIGHUP))
            break;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    sigprocmask(SIG_SETMASK, &previous, NULL);
}

static int Open(const char* name, const char* path, int flags, va_list arguments)
{
    mode_t mode = (flags & O_CREAT) ? va_arg(arguments, mode_t) : 0;
    int fd = ((int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name))(path, flags, mode);
    int error = errno;
    if (fd >= 0)
        AwaitHangUp(path);
    errno = error;
    return fd;
}
)";

// The terminal goes away while the first library is written: the copy stops
// before the next file, and what it wrote is removed again.
TEST(LostConsoleTest, AHangUpDuringTheCopyRollsTheCopyBack)
{
    REQUIRE_GERMAN_LOCALE();
    const std::string preload = complete::PreloadLibrary("hangup_at_open", kHangUpAtOpen + complete::kOpenThroughOpen);
    ASSERT_FALSE(preload.empty());
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string marker = sandbox.StateDir() + "/hangup-requested";
    RunOptions options = InstallerInvariant::Options();
    options.env = {"LANG=de_DE.UTF-8", "LD_PRELOAD=" + preload, "HANGUP_AT_OPEN=" + kInstall + "/libcapi20.so.2",
                   "HANGUP_MARKER=" + marker};
    options.signalOnFile = marker;
    options.signalNumber = SIGHUP;

    const RunResult result = invariant.Run({kSetup, "-s", "-c"}, {5}, options);

    std::string copied;
    for (const char* entry : {"4/1/0/linux.c", "4/1/0/linux.h", "4/1/0/lcapibase.o", "4/1/0/capi20.h",
                              "4/1/0/capiutil.h", "1/7/0/libcapi20.so.2", "1/7/0/libcapi20.so.3"})
        copied += std::string("    Kopiere Datei ") + entry + "\n";
    EXPECT_EQ(result.out, kBanner + kPreparing + kCopying + copied + kRollback);
    EXPECT_EQ(result.err, "");
    const auto runs = complete::LogRuns(sandbox.Log());
    ASSERT_EQ(runs.size(), 1u) << sandbox.Log();
    // The rollback takes the installation out as a removal does.
    EXPECT_EQ(complete::Lines(runs[0]),
              complete::Lines({"PreInstall started", "PreInstall finished", "UICopyFiles returned FALSE",
                               "PreInstall started", "PreInstall finished"}));
    EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
    invariant.ExpectSystemBack();
}

// ---------------------------------------------------------------- closed standard streams

struct ClosedStreams {
    const char* name;
    const char* redirections;   // for the shell that starts the installer
};

const ClosedStreams kClosedStreams[] = {
    {"Output", ">&-"},
    {"InputAndOutput", "<&- >&-"},
    {"All", "<&- >&- 2>&-"},
};

void PrintTo(const ClosedStreams& c, std::ostream* out)
{
    *out << c.name;
}

class ClosedStreamsTest : public ::testing::TestWithParam<ClosedStreams> {};

// The descriptors are not handed to the log or to the pipes of the commands:
// the kernel release is read, the run installs, and the log holds no dialogue.
TEST_P(ClosedStreamsTest, TheRunInstallsAndTheLogHoldsOnlyTheLog)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string command = std::string("exec \"$0\" -s -c ") + GetParam().redirections;
    invariant.Run({"/bin/sh", "-c", command, kSetup}, {0});

    EXPECT_TRUE(sandbox.Exists(kInstall + "/driver/lcapi.o"));
    const std::string log = sandbox.Log();
    EXPECT_EQ(log.rfind("--- Installer started on ", 0), 0u) << log;
    EXPECT_NE(log.find("PostInstall finished"), std::string::npos) << log;
    EXPECT_EQ(log.find("Installer\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Kopiere Datei"), std::string::npos) << log;
    EXPECT_EQ(log.find("copying file"), std::string::npos) << log;
    invariant.UninstallAndExpectSystemBack();
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedStreamsTest, ::testing::ValuesIn(kClosedStreams),
                         [](const ::testing::TestParamInfo<ClosedStreams>& info) { return info.param.name; });

// ---------------------------------------------------------------- the umask

// Permission bits of everything an installation added or changed (links aside).
std::map<std::string, unsigned> ModesAfterInstallingUnder(const std::string& mask)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    invariant.Run({"/bin/sh", "-c", "umask " + mask + "; exec \"$0\" -s -c", kSetup}, {0});
    std::map<std::string, unsigned> modes;
    for (const auto& [path, change] : sandbox.Changes())
        if (change.kind != Change::Deleted && change.type != Change::Link)
            modes[path] = change.mode;
    return modes;
}

std::string Describe(const std::map<std::string, unsigned>& modes)
{
    std::string text;
    char mode[8];
    for (const auto& [path, bits] : modes) {
        snprintf(mode, sizeof mode, "%04o", bits);
        text += std::string("  ") + mode + " " + path + "\n";
    }
    return text;
}

// The files and directories get the same modes whatever the caller's umask:
// under 000 nothing is writable by others, under 077 the libraries and headers
// are still readable by every user.
TEST(UmaskTest, ModesDoNotFollowTheCallersUmask)
{
    const std::map<std::string, unsigned> usual = ModesAfterInstallingUnder("022");
    ASSERT_TRUE(usual.count(kInstall + "/driver/lcapi.o")) << Describe(usual);
    for (const auto& [path, mode] : usual)
        EXPECT_EQ(mode & 0002, 0u) << path;
    EXPECT_EQ(usual.at("/usr/include/capi20.h") & 0044, 0044u);

    for (const char* mask : {"000", "077"})
        EXPECT_EQ(Describe(ModesAfterInstallingUnder(mask)), Describe(usual)) << "umask " << mask;
}

// ---------------------------------------------------------------- entry names

// A payload entry whose name is stored as the given bytes, with or without the
// archive's UTF-8 mark, beside a file in each catalog directory (the
// installation copies the catalogs there). The archive is built with a plain
// placeholder name of the same length, which is then overwritten in both of
// its headers.
std::string ArchiveWithEntryName(const std::string& nameBytes, bool markedUtf8)
{
    const std::string placeholder(nameBytes.size(), 'n');
    std::string archive = fault::Archive({{"2/2/0/liesmich.txt", "de\n"},
                                          {"3/2/0/readme.txt", "en\n"},
                                          {placeholder, "the entry's data\n"}});
    const fault::EntryLayout layout = fault::FindEntry(archive, placeholder);
    if (layout.local == std::string::npos || layout.central == std::string::npos) {
        ADD_FAILURE() << "no headers for the placeholder";
        return archive;
    }
    archive.replace(layout.local + 30, nameBytes.size(), nameBytes);
    archive.replace(layout.central + 46, nameBytes.size(), nameBytes);
    const std::uint16_t flags = markedUtf8 ? 0x0800 : 0;
    fault::Put16(archive, layout.local + 6, flags);
    fault::Put16(archive, layout.central + 8, flags);
    return archive;
}

struct StoredName {
    const char* name;
    std::string bytes;   // the file name's bytes
    bool markedUtf8;
    // What a run that fails writes to the log and prints as its copy line
    // (empty: none); the entry is the third of the archive (index 2).
    std::string failureLogLine;
    std::string failureCopyLine;
};

const StoredName kStoredNames[] = {
    {"Utf8Marked", "gr\xc3\xbcn.txt", true, "", ""},
    {"Utf8Unmarked", "gr\xc3\xbcn.txt", false, "", ""},
    {"Latin1Unmarked", "caf\xe9.txt", false,
     "Archive entry 1/2/0/caf\\xe9.txt has no place to be installed: " + kInstall + "/caf\\xe9.txt", ""},
    {"Latin1Marked", "caf\xe9.txt", true, "Couldn't read the name of archive entry 2", ""},
};

void PrintTo(const StoredName& c, std::ostream* out)
{
    *out << c.name;
}

class EntryNameTest : public ::testing::TestWithParam<StoredName> {};

// The same outcome under every locale: the file under exactly its bytes, or a
// failed copy that says which file and is rolled back. Never a skipped entry.
TEST_P(EntryNameTest, TheOutcomeDoesNotDependOnTheLocale)
{
    const StoredName& stored = GetParam();
    for (const char* locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        const std::string package =
            fault::PackageWith(sandbox, "pkg", "data.zip", ArchiveWithEntryName("1/2/0/" + stored.bytes, stored.markedUtf8));
        RunOptions options = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
        options.env = {std::string("LANG=") + locale, std::string("LC_ALL=") + locale};
        const int status = stored.failureLogLine.empty() ? 0 : 5;
        const RunResult result = invariant.Run({package + "/setup", "-s", "-f", "-c"}, {status}, options);

        if (status == 0) {
            EXPECT_EQ(sandbox.ReadFile(kInstall + "/" + stored.bytes), "the entry's data\n");
        } else {
            EXPECT_NE(sandbox.Log().find(": " + stored.failureLogLine + "\n"), std::string::npos) << sandbox.Log();
            if (!stored.failureCopyLine.empty()) {
                EXPECT_NE(result.out.find(" " + stored.failureCopyLine + "\n"), std::string::npos) << result.out;
            }
            EXPECT_FALSE(sandbox.Exists(kInstall));
        }
        invariant.UninstallAndExpectSystemBack(options);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryNameTest, ::testing::ValuesIn(kStoredNames),
                         [](const ::testing::TestParamInfo<StoredName>& info) { return info.param.name; });

// ---------------------------------------------------------------- FIFOs at the names read

// Every file the installer or the uninstaller reads without having made it
// itself. A FIFO at such a name holds a blocking open until something writes
// to it, which nothing ever does; the run must neither wait for it nor take it
// for one of its files.
struct FifoPlace {
    const char* name;
    enum Where { System, Package, Installed } where;   // laid before the install, in the package, after it
    const char* path;   // a system path, or a path in the package directory
};

void PrintTo(const FifoPlace& c, std::ostream* out)
{
    *out << c.name;
}

const FifoPlace kFifoPlaces[] = {
    {"Inittab", FifoPlace::System, "/etc/inittab"},
    {"KernelConfigHeader", FifoPlace::System, "/boot/vmlinuz.autoconf.h"},
    {"KernelVersionHeader", FifoPlace::System, "/boot/vmlinuz.version.h"},
    {"PackageOemInfo", FifoPlace::Package, "oeminfo.dat"},
    {"PackageGermanCatalog", FifoPlace::Package, "de/setup.mo"},
    {"PackageEnglishCatalog", FifoPlace::Package, "en/setup.mo"},
    {"PackagedHeader", FifoPlace::Installed, "/usr/lib/vandor/build/capi20.h"},
    {"InstalledHeader", FifoPlace::Installed, "/usr/include/capi20.h"},
    {"InstalledOemInfo", FifoPlace::Installed, "/usr/lib/vandor/oeminfo.dat"},
    {"InstalledEnglishCatalog", FifoPlace::Installed, "/usr/lib/vandor/en/setup.mo"},
    {"Log", FifoPlace::Installed, "HOME/setup.log"},
};

void PutFifo(const std::string& hostPath)
{
    unlink(hostPath.c_str());
    ASSERT_EQ(mkfifo(hostPath.c_str(), 0644), 0) << hostPath;
}

class FifoTest : public ::testing::TestWithParam<FifoPlace> {};

TEST_P(FifoTest, NoRunWaitsForAFifoAndTheSystemComesBack)
{
    const FifoPlace& place = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    RunOptions options = InstallerInvariant::Options();
    options.timeoutSeconds = 60;
    std::string setup = kSetup;
    if (place.where == FifoPlace::System) {
        sandbox.AddFile(place.path, "");
        PutFifo(sandbox.StateDir() + "/fixture" + place.path);
    } else if (place.where == FifoPlace::Package) {
        const std::string package = sandbox.CopyPackage();
        PutFifo(package + "/" + place.path);
        setup = package + "/setup";
    }

    invariant.Run({setup, "-s", "-c"}, {0}, options);
    if (place.where == FifoPlace::Installed) {
        const std::string path = place.path;
        PutFifo(path.rfind("HOME/", 0) == 0 ? sandbox.Home() + path.substr(4)
                                             : sandbox.StateDir() + "/upper" + path);
    }
    invariant.UninstallAndExpectSystemBack(options);
}

INSTANTIATE_TEST_SUITE_P(Places, FifoTest, ::testing::ValuesIn(kFifoPlaces),
                         [](const ::testing::TestParamInfo<FifoPlace>& info) { return info.param.name; });

// ---------------------------------------------------------------- locales

// A locale made here from a source and a character set, in the sandbox's own
// directory: the LOCPATH under which the C library finds it and no other locale.
std::string MakeLocale(Sandbox& sandbox, const std::string& source, const std::string& charset,
                       const std::string& name)
{
    const std::string dir = sandbox.StateDir() + "/locales";
    mkdir(dir.c_str(), 0755);
    const std::string command = "localedef -i " + source + " -f " + charset + " " + dir + "/" + name + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir;
}

// ISO 8859-1 German.
std::string MakeLatin1GermanLocale(Sandbox& sandbox)
{
    return MakeLocale(sandbox, "de_DE", "ISO-8859-1", "de_DE.ISO-8859-1");
}

// A language whose locale the machine lacks is spoken in English, silently;
// the log tells why. Here no English locale is at hand either.
TEST(LocaleTest, AMissingLocaleFallsBackToEnglishWithoutAWord)
{
    for (const char* lang : {"xx_YY.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        RunOptions options = InstallerInvariant::Options();
        options.env = {std::string("LANG=") + lang, "LOCPATH=" + MakeLatin1GermanLocale(sandbox)};

        const RunResult result = invariant.Run({kSetup, "-s", "-c"}, {0}, options);

        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind("Vandor ISDN 3.6.5274 Installer\n\nPreparing", 0), 0u) << result.out;
        const std::vector<std::vector<std::string>> runs = complete::LogRuns(sandbox.Log());
        ASSERT_EQ(runs.size(), 1u) << sandbox.Log();
        EXPECT_EQ(std::count(runs[0].begin(), runs[0].end(),
                             "No locale for English on this system; the texts are English"),
                  1)
            << sandbox.Log();
        // The uninstaller under the same language, with the machine's own
        // locales: the C library keeps what it allocates for every locale
        // looked up under LOCPATH, which the uninstaller, gone from the disk
        // when it ends, leaves the leak checker unable to name.
        RunOptions uninstall = options;
        uninstall.env = {std::string("LANG=") + lang};
        invariant.UninstallAndExpectSystemBack(uninstall);
    }
}

// Under an ISO 8859-1 locale the texts come in that encoding, and a file whose
// name the archive gives as UTF-8 is made under those UTF-8 bytes, as under
// every other locale, so that an uninstaller under another locale finds it.
TEST(LocaleTest, ALatin1LocaleShowsLatin1TextAndKeepsUtf8Names)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    const std::string package = fault::PackageWith(
        sandbox, "pkg", "data.zip", ArchiveWithEntryName("1/2/0/ger\xc3\xa4t.txt", true));
    RunOptions latin1 = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
    latin1.env = {"LANG=de_DE.ISO-8859-1", "LOCPATH=" + MakeLatin1GermanLocale(sandbox)};

    const RunResult result = invariant.Run({package + "/setup", "-s", "-f", "-c"}, {0}, latin1);

    EXPECT_NE(result.out.find("    Kopiere Datei 1/2/0/ger\xe4t.txt\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("vollst\xe4ndig installiert"), std::string::npos) << result.out;
    EXPECT_EQ(sandbox.ReadFile(kInstall + "/ger\xc3\xa4t.txt"), "the entry's data\n");
    EXPECT_FALSE(sandbox.Exists(kInstall + "/ger\xe4t.txt"));

    RunOptions utf8 = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
    utf8.env = {"LANG=C.UTF-8"};
    invariant.UninstallAndExpectSystemBack(utf8);
}

// The German locales of older systems, ISO 8859-1 and ISO 8859-15 (the euro
// variant). Under them a directory listing may read a UTF-8 name as other
// characters than a removal or a move writes back: every walk works on the
// names' bytes. The installation and the removal both run under the locale;
// the system's own library and header with such names go into the backup
// and come back.
TEST(LocaleTest, Iso8859LocalesRemoveAndRestoreUtf8NamesByTheirBytes)
{
    struct Iso8859 {
        const char* lang;
        const char* source;
        const char* charset;
    };
    for (const Iso8859& locale : {Iso8859{"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1"},
                                  Iso8859{"de_DE@euro", "de_DE@euro", "ISO-8859-15"}}) {
        SCOPED_TRACE(locale.lang);
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        const std::string library = invariant.LibraryDir() + "/libcapi20-ger\xc3\xa4t.so";
        const std::string header = "/usr/include/capi-ger\xc3\xa4t.h";
        sandbox.AddFile(library, "the system's library with an umlaut\n");
        sandbox.AddFile(header, "/* the system's header with an umlaut */\n");
        const std::string package = fault::PackageWith(
            sandbox, "pkg", "data.zip", ArchiveWithEntryName("1/2/0/ger\xc3\xa4t.txt", true));
        RunOptions options = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
        options.env = {std::string("LANG=") + locale.lang,
                       "LOCPATH=" + MakeLocale(sandbox, locale.source, locale.charset, locale.lang)};

        invariant.Run({package + "/setup", "-s", "-f", "-c"}, {0}, options);
        EXPECT_EQ(sandbox.ReadFile(kInstall + "/ger\xc3\xa4t.txt"), "the entry's data\n");
        EXPECT_FALSE(sandbox.Exists(library));
        EXPECT_FALSE(sandbox.Exists(header));

        // The package's installer under the name uninstall, which stays on
        // the disk (see above for the installed one under LOCPATH).
        ASSERT_EQ(std::rename((package + "/setup").c_str(), (package + "/uninstall").c_str()), 0);
        const RunResult result = invariant.Run({package + "/uninstall"}, {0}, options);

        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("vollst\xe4ndig von Ihrem System entfernt\n"), std::string::npos) << result.out;
        EXPECT_EQ(sandbox.ReadFile(library), "the system's library with an umlaut\n");
        EXPECT_EQ(sandbox.ReadFile(header), "/* the system's header with an umlaut */\n");
        invariant.ExpectSystemBack();
    }
}

// ---------------------------------------------------------------- library links

// A system whose libcapi20.so is a link, as it usually is: moving it into the
// backup and back prints nothing.
TEST(LibraryLinkTest, MovingALinkIntoTheBackupAndBackIsSilent)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    sandbox.AddSymlink(invariant.LibraryDir() + "/libcapi20.so", "libcapi20.so.3");
    const RunResult result = invariant.Run({kSetup, "-s", "-c"}, {0});
    EXPECT_EQ(result.err, "");
    EXPECT_NE(sandbox.ReadLink(invariant.LibraryDir() + "/libcapi20.so"), "libcapi20.so.3");
    invariant.UninstallAndExpectSystemBack();
    EXPECT_EQ(sandbox.ReadLink(invariant.LibraryDir() + "/libcapi20.so"), "libcapi20.so.3");
}

} // namespace
