// The removal after an installation whose backup was tampered with: the
// record of where each backup directory came from rewritten or damaged, the
// older layout backup/system/<path> holding what never came from a CAPI
// directory, a system directory or name that leads back into the backup.
// Whatever they say, the system's own files go back only into the directories
// they came from, none is ever deleted, and the log says what was ignored or
// kept; a backup that cannot go back stays, and the removal ends with 7.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/InstallerInvariant.h"

namespace {

const std::string kInstall = "/usr/lib/vandor";
const std::string kBackup = kInstall + "/backup";
const std::string kRecord = kBackup + "/origins";
const std::string kLibrary64 = "/usr/lib64/libcapi20.so.3";
const std::string kLibrary64Content = "/* the system's own 64-bit libcapi20.so.3 */\n";
// A library of the system's in /usr/lib, which the installation leaves alone
// where /usr/lib32 is the 32-bit directory; the older layout may hold it.
const std::string kOtherLibrary = "/usr/lib/libcapi20.so.2";
const std::string kOtherLibraryContent = "/* the system's own libcapi20.so.2 in /usr/lib */\n";

const std::string kLibRule = "lib goes back only into /usr/lib or /usr/lib32";
const std::string kOlderLayoutRule =
    "in the backup: only libcapi* in /usr/lib, /usr/lib32 or /usr/lib64 and capi*.h in /usr/include go back";
const std::string kNotRestored = "Couldn't restore the files in " + kBackup;

std::string Ignored(const std::string& line, const std::string& why)
{
    return "Ignoring \"" + line + "\" in " + kRecord + ": " + why;
}

struct RecordCase {
    const char* name;
    std::string tamper;                      // shell commands run between the installation and the removal
    int status;                              // the removal's
    std::vector<std::string> log;            // the restore's log entries, in order
    std::map<std::string, std::string> kept; // what stays in the backup, with its bytes (status 7)
};

void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string SystemLibrary()
{
    return InstallerInvariant::SystemFiles().library;
}

const RecordCase kCases[] = {
    {"AsWritten", "", 0, {}, {}},
    {"LibToEtc", "printf 'lib /etc\\n' >" + kRecord, 0, {Ignored("lib /etc", kLibRule)}, {}},
    {"LibThroughDotDotToEtc",
     "printf 'lib /usr/lib/../../etc\\n' >" + kRecord,
     0,
     {Ignored("lib /usr/lib/../../etc", kLibRule)},
     {}},
    {"LibIntoTheInstallation",
     "printf 'lib /usr/lib/vandor\\n' >" + kRecord,
     0,
     {Ignored("lib /usr/lib/vandor", kLibRule)},
     {}},
    {"LibOntoTheBackup",
     "printf 'lib /usr/lib/vandor/backup/lib\\n' >" + kRecord,
     0,
     {Ignored("lib /usr/lib/vandor/backup/lib", kLibRule)},
     {}},
    {"LibOntoALinkToTheBackup",
     "ln -s backup/lib " + kInstall + "/to-backup && printf 'lib /usr/lib/vandor/to-backup\\n' >" + kRecord,
     0,
     {Ignored("lib /usr/lib/vandor/to-backup", kLibRule)},
     {}},
    {"LibOverThe64BitLibrary", "printf 'lib /usr/lib64\\n' >" + kRecord, 0, {Ignored("lib /usr/lib64", kLibRule)}, {}},
    {"HeaderIntoLib32",
     "printf 'include /usr/lib32\\n' >" + kRecord,
     0,
     {Ignored("include /usr/lib32", "include goes back only into /usr/include")},
     {}},
    // The damaged records.
    {"NoLineFeed",
     "printf 'lib /usr/lib32' >" + kRecord,
     0,
     {Ignored("lib /usr/lib32", "the line has no end")},
     {}},
    {"CutOff",
     "printf 'include /usr/include\\nlib /usr/li' >" + kRecord,
     0,
     {Ignored("lib /usr/li", "the line has no end")},
     {}},
    {"LongLine",
     "{ printf 'lib /'; head -c 60000 /dev/zero | tr '\\000' a; printf '\\n'; } >" + kRecord,
     0,
     {Ignored("lib /" + std::string(55, 'a') + "... (60005 bytes)", kLibRule)},
     {}},
    {"CarriageReturns",
     "printf 'lib /usr/lib32\\r\\ninclude /usr/include\\r\\n' >" + kRecord,
     0,
     {Ignored("lib /usr/lib32\\x0d", kLibRule),
      Ignored("include /usr/include\\x0d", "include goes back only into /usr/include")},
     {}},
    {"NulBytes",
     "printf 'lib /usr/lib32\\000/../../etc\\n' >" + kRecord,
     0,
     {Ignored("lib /usr/lib32\\x00/../../etc", kLibRule)},
     {}},
    {"Fifo", "rm " + kRecord + " && mkfifo " + kRecord, 0, {"Ignoring " + kRecord + ": not a regular file"}, {}},
    {"Missing", "rm " + kRecord, 0, {}, {}},
    {"NamesWithoutBackups",
     "printf 'system /etc\\nlib32 /usr/lib32\\n' >>" + kRecord,
     0,
     {Ignored("system /etc", "no backup directory of that name"),
      Ignored("lib32 /usr/lib32", "no backup directory of that name")},
     {}},
    // The layout of the version before: backup/system/<the directory's path>.
    {"OlderLayoutFromUsrLib",
     "mkdir -p " + kBackup + "/system/usr/lib && mv " + kOtherLibrary + " " + kBackup + "/system/usr/lib/",
     0,
     {},
     {}},
    {"OlderLayoutIntoEtc",
     "mkdir -p " + kBackup + "/system/etc && echo stray >" + kBackup + "/system/etc/libcapi20.so.3",
     7,
     {"Keeping " + kBackup + "/system/etc/libcapi20.so.3 " + kOlderLayoutRule, kNotRestored},
     {{kBackup + "/system/etc/libcapi20.so.3", "stray\n"}}},
    {"OlderLayoutOtherName",
     "mkdir -p " + kBackup + "/system/usr/include && echo stray >" + kBackup + "/system/usr/include/stdio.h",
     7,
     {"Keeping " + kBackup + "/system/usr/include/stdio.h " + kOlderLayoutRule, kNotRestored},
     {{kBackup + "/system/usr/include/stdio.h", "stray\n"}}},
    {"OlderLayoutSubdirectory",
     "mkdir -p " + kBackup + "/system/usr/lib/capi && echo stray >" + kBackup + "/system/usr/lib/capi/libcapi20.so.3",
     7,
     {"Keeping " + kBackup + "/system/usr/lib/capi/libcapi20.so.3 " + kOlderLayoutRule, kNotRestored},
     {{kBackup + "/system/usr/lib/capi/libcapi20.so.3", "stray\n"}}},
    // A directory name no text stands for in the locale: what lies below it is
    // still named, by its bytes.
    {"OlderLayoutSubdirectoryNamedInOtherBytes",
     "d=" + kBackup + "/system/usr/lib/capi$(printf '\\377') && mkdir -p $d && echo stray >$d/libcapi20.so.3",
     7,
     {"Keeping " + kBackup + "/system/usr/lib/capi\\xff/libcapi20.so.3 " + kOlderLayoutRule, kNotRestored},
     {{kBackup + "/system/usr/lib/capi\xff/libcapi20.so.3", "stray\n"}}},
    // The destination is the backup itself: moving onto it would delete it.
    {"LibraryDirectoryLinksToTheBackup",
     "rm -rf /usr/lib32 && ln -s " + kBackup + "/lib /usr/lib32",
     7,
     {"Keeping " + kBackup + "/lib in the backup: /usr/lib32 leads into the installation directory", kNotRestored},
     {{kBackup + "/lib/libcapi20.so.3", SystemLibrary()}}},
    {"LibraryNameIsTheBackupsFile",
     "ln -f " + kBackup + "/lib/libcapi20.so.3 /usr/lib32/libcapi20.so.3",
     7,
     {"Keeping " + kBackup + "/lib/libcapi20.so.3 in the backup: /usr/lib32/libcapi20.so.3 is that file itself",
      kNotRestored},
     {{kBackup + "/lib/libcapi20.so.3", SystemLibrary()}}},
};

// The restore's own entries in the log: what it ignored, kept or could not restore.
std::vector<std::string> RestoreEntries(const std::string& log)
{
    std::vector<std::string> entries;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t separator = line.find(": ");
        if (separator == std::string::npos)
            continue;
        const std::string entry = line.substr(separator + 2);
        for (const char* start : {"Ignoring ", "Keeping ", "Couldn't restore "})
            if (entry.rfind(start, 0) == 0)
                entries.push_back(entry);
    }
    return entries;
}

class BackupRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(BackupRecordTest, SystemFilesGoBackOnlyWhereTheyCameFromAndNoneIsLost)
{
    const RecordCase& c = GetParam();
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    sandbox.AddFile(kLibrary64, kLibrary64Content);
    sandbox.AddFile(kOtherLibrary, kOtherLibraryContent);
    const RunOptions options = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
    invariant.Run({PackageDir() + "/setup", "-s", "-f", "-c"}, {0}, options);
    ASSERT_EQ(sandbox.ReadFile(kBackup + "/lib/libcapi20.so.3"), SystemLibrary());
    ASSERT_EQ(sandbox.ReadFile(kRecord), "include /usr/include\nlib /usr/lib32\nlib64 /usr/lib64\n");

    if (!c.tamper.empty()) {
        const RunResult tampered = sandbox.Run({"/bin/sh", "-ec", c.tamper}, options);
        ASSERT_EQ(tampered.exitStatus, 0) << tampered.out << tampered.err;
    }
    const RunResult removal = sandbox.Run({kInstall + "/uninstall"}, options);

    EXPECT_EQ(removal.exitStatus, c.status) << removal.out << removal.err;
    EXPECT_EQ(removal.err, "");
    EXPECT_EQ(removal.out.find("has been removed completely") != std::string::npos, c.status == 0) << removal.out;
    EXPECT_EQ(RestoreEntries(sandbox.Log()), c.log);
    // Every system file holds its own bytes at its own name (in the two cases
    // where that name leads to the backup's file, through it).
    EXPECT_EQ(sandbox.ReadFile(invariant.LibraryDir() + "/libcapi20.so.3"), SystemLibrary());
    EXPECT_EQ(sandbox.ReadFile(kLibrary64), kLibrary64Content);
    EXPECT_EQ(sandbox.ReadFile("/usr/include/capi20.h"), invariant.System().header);
    EXPECT_EQ(sandbox.ReadFile(kOtherLibrary), kOtherLibraryContent);
    if (c.status == 0) {
        // Byte for byte in their places, and nothing anywhere else.
        invariant.ExpectSystemBack();
    } else {
        for (const auto& [path, content] : c.kept) {
            EXPECT_FALSE(sandbox.IsSymlink(path)) << path;
            EXPECT_EQ(sandbox.ReadFile(path), content) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Records, BackupRecordTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// A header of the system's goes into the backup by a copy, and comes back by a
// rename: both keep the time it had, as the libraries' moves do. Build tools
// compare these times.
TEST(BackupTimesTest, SystemFilesKeepTheirTimesInTheBackupAndAfterTheRemoval)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    sandbox.AddFile(kLibrary64, kLibrary64Content);
    const RunOptions options = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
    const std::string header = "/usr/include/capi20.h";
    const std::string library = invariant.LibraryDir() + "/libcapi20.so.3";
    const auto times = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> argv = {"/usr/bin/stat", "-c", "%.9Y"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        const RunResult result = sandbox.Run(argv, options);
        EXPECT_EQ(result.err, "");
        return result.out;
    };
    const RunResult touched = sandbox.Run(
        {"/usr/bin/touch", "-d", "@1000000000.123456789", header, library, kLibrary64}, options);
    ASSERT_EQ(touched.exitStatus, 0) << touched.err;
    const std::string original = "1000000000.123456789\n1000000000.123456789\n1000000000.123456789\n";
    ASSERT_EQ(times({header, library, kLibrary64}), original);

    invariant.Run({PackageDir() + "/setup", "-s", "-f", "-c"}, {0}, options);
    EXPECT_EQ(times({kBackup + "/include/capi20.h", kBackup + "/lib/libcapi20.so.3",
                     kBackup + "/lib64/libcapi20.so.3"}),
              original)
        << "in the backup";

    invariant.UninstallAndExpectSystemBack(options);
    EXPECT_EQ(times({header, library, kLibrary64}), original) << "after the removal";
}

} // namespace
