// The script and file tools on temporary directories: every path below lies in
// a directory made by mkdtemp and removed after the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>

#include <wx/dir.h>
#include <wx/log.h>

#include "integrate/FileTools.h"
#include "setup/PackageDir.h"
#include "tests/support/CapturedLog.h"

namespace {

// Fixture of the tests on real files. Each test gets a fresh directory, whose absolute path root
// holds, and the helpers take names relative to it. They use lstat and opendir rather than the
// code under test, so a result is checked independently of FileTools.
class FileToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/filetools-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }

    // A tool that did its work reports nothing: every message on standard
    // error is a false alarm for the administrator.
    void TearDown() override
    {
        // Checked before the cleanup and for every test, so a test that provokes an error message
        // has to set failuresExpected itself.
        if (!failuresExpected) {
            EXPECT_EQ(libraryLog.Text(), "");
        }
        // rm can't delete entries from a directory without write permission, so chmod gives that
        // back first. The single quotes are enough because root comes from the fixed pattern,
        // which has no quote in it.
        std::system(("chmod -R u+w '" + root + "'; rm -rf '" + root + "'").c_str());
    }

    std::string Path(const std::string& relative) const { return root + "/" + relative; }
    // Decodes as UTF-8 whatever locale the test runs in.
    static wxString Wx(const std::string& path) { return wxString::FromUTF8(path); }

    // mkdir makes one level, so a test has to create the parents first, "install" before
    // "install/build". The assertion is fatal to this helper alone: the calling test runs on after
    // a failure.
    void MakeDir(const std::string& relative) const { ASSERT_EQ(mkdir(Path(relative).c_str(), 0755), 0) << relative; }

    // The content is written before the mode is set, so even a mode of 0 gets its text. chmod is
    // needed because the stream creates the file with 0666 cut down by the umask.
    void MakeFile(const std::string& relative, const std::string& content, mode_t mode = 0644) const
    {
        std::ofstream(Path(relative), std::ios::binary) << content;
        chmod(Path(relative).c_str(), mode);
    }

    // The target is stored as given and need not exist. A relative target is resolved from the
    // link's own directory, so a test that wants an absolute one passes it through Path.
    void MakeLink(const std::string& relative, const std::string& target) const
    {
        ASSERT_EQ(symlink(target.c_str(), Path(relative).c_str()), 0) << relative;
    }

    // A missing file reads as "", just like an empty one. Where the difference matters, a test
    // also asks Exists or IsRegular.
    std::string Read(const std::string& relative) const
    {
        std::ifstream in(Path(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // lstat looks at the name itself, so a dangling link counts as existing, which stat would
    // deny.
    bool Exists(const std::string& relative) const
    {
        struct stat info;
        return lstat(Path(relative).c_str(), &info) == 0;
    }

    bool IsLink(const std::string& relative) const
    {
        struct stat info;
        return lstat(Path(relative).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }

    // False for a link to a regular file, because lstat does not follow it. That is how the tests
    // tell a replaced link from one that was written through.
    bool IsRegular(const std::string& relative) const
    {
        struct stat info;
        return lstat(Path(relative).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    // readlink adds no terminating zero, so the string is built from the returned length. Anything
    // but a link gives an empty string.
    std::string LinkTarget(const std::string& relative) const
    {
        char buffer[4096];
        const ssize_t length = readlink(Path(relative).c_str(), buffer, sizeof buffer);
        return length < 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
    }

    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
    // missing entry gives 0, the same as a file with mode 0.
    unsigned Mode(const std::string& relative) const
    {
        struct stat info;
        return lstat(Path(relative).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    // Hidden names and subdirectories are included, so a forgotten temporary file shows up in a
    // comparison. A directory that is missing or can't be opened gives the same empty set as an
    // empty one.
    std::set<std::string> Entries(const std::string& relative) const
    {
        std::set<std::string> names;
        if (DIR* dir = opendir(Path(relative).c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.insert(name);
            }
            closedir(dir);
        }
        return names;
    }

    std::string root;
    CapturedLog libraryLog;
    bool failuresExpected = false;   // the test makes a file operation fail on purpose
};

// ---------------------------------------------------------------- WriteScript

const char* const kEmptyTemplate[] = {nullptr};
// A null pointer ends the template, while the empty string in the middle is a line of its own. The
// strings carry no line ends, since WriteScript adds them. The second line has the placeholder
// twice, so replacing just the first would show.
const char* const kSampleTemplate[] = {
    "#! /bin/sh",
    "\t##OEMPATH##/runcapi.rc start ##OEMPATH##/driver",
    "",
    "case $1 in\t*) ;; esac",
    nullptr,
};

TEST_F(FileToolsTest, WriteScriptFillsThePlaceholderKeepsTabsAndEndsEveryLineWithLineFeed)
{
    // A umask of 077 would turn 0755 into 0700 at creation, so the mode expected below shows that
    // WriteScript does not depend on the umask. The umask belongs to the whole process and is put
    // back before an assertion can leave the test.
    const mode_t previous = umask(077);
    const bool written = WriteScript(Wx(Path("run.rc")), kSampleTemplate, "/usr/lib/vandor", nullptr);
    umask(previous);

    ASSERT_TRUE(written);
    EXPECT_EQ(Read("run.rc"), "#! /bin/sh\n"
                              "\t/usr/lib/vandor/runcapi.rc start /usr/lib/vandor/driver\n"
                              "\n"
                              "case $1 in\t*) ;; esac\n");
    EXPECT_EQ(Mode("run.rc"), 0755u);
}

TEST_F(FileToolsTest, WriteScriptWithAnEmptyTemplateMakesAnEmptyExecutableFile)
{
    ASSERT_TRUE(WriteScript(Wx(Path("empty")), kEmptyTemplate, "/x", nullptr));
    // Needed beside the next check, because Read gives "" for a missing file too.
    EXPECT_TRUE(IsRegular("empty"));
    EXPECT_EQ(Read("empty"), "");
    EXPECT_EQ(Mode("empty"), 0755u);
}

// Whatever stands at the script's path is replaced by the script: an old file
// loses every byte, nothing is written through a link, a FIFO never holds the
// creation up, a device never takes the text.
TEST_F(FileToolsTest, WriteScriptReplacesWhateverStandsAtThePath)
{
    // Holds the place the dangling link points to. It must still be empty at the end: a file named
    // "created" in it would mean that the text went through the link.
    MakeDir("elsewhere");
    // The name serves as label and as relative path alike, so each case works on an entry of its
    // own and none has to be cleaned up before the next.
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
    } cases[] = {
        {"longer file", [this](const std::string&) {
             // The mode 0600 differs from the expected 0755, so a script that kept the old file's
             // mode would fail.
             MakeFile("longer file", "old content that is longer than the new one\r\n", 0600);
         }},
        {"dangling link", [this](const std::string& path) { MakeLink(path, Path("elsewhere/created")); }},
        {"fifo", [this](const std::string& path) { ASSERT_EQ(mkfifo(Path(path).c_str(), 0644), 0); }},
        // A device like /dev/null: what is written into it is gone.
        {"device", [this](const std::string& path) {
             ASSERT_EQ(mknod(Path(path).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         }},
    };
    const std::string script = "#! /bin/sh\n"
                               "\t/opt/runcapi.rc start /opt/driver\n"
                               "\n"
                               "case $1 in\t*) ;; esac\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP leaves the whole test, not just this round of the loop. The device case
        // therefore has to stay the last one, so that the three before it have already run.
        if (std::string(c.name) == "device" && geteuid() != 0) {
            GTEST_SKIP() << "the device case needs root for mknod; the other cases ran";
        }
        c.make(c.name);
        ASSERT_TRUE(WriteScript(Wx(Path(c.name)), kSampleTemplate, "/opt", nullptr));
        EXPECT_TRUE(IsRegular(c.name));
        EXPECT_EQ(Read(c.name), script);
        EXPECT_EQ(Mode(c.name), 0755u);
    }
    EXPECT_TRUE(Entries("elsewhere").empty());
}

TEST_F(FileToolsTest, WriteScriptFailsForADirectoryOrAMissingDirectoryAndLogsIt)
{
    // Both paths make file operations fail, and the library may report that, so the fixture must
    // not insist on an empty log here.
    failuresExpected = true;
    MakeDir("taken.rc");
    const std::string logPath = Path("setup.log");
    FILE* log = fopen(logPath.c_str(), "w");
    ASSERT_NE(log, nullptr);

    // Three failures but two log lines: the first two calls get the log, the third repeats the
    // second with a null log and has to fail in the same way without writing anywhere.
    EXPECT_FALSE(WriteScript(Wx(Path("taken.rc")), kSampleTemplate, "/opt", log));
    EXPECT_FALSE(WriteScript(Wx(Path("missing/run.rc")), kSampleTemplate, "/opt", log));
    EXPECT_FALSE(WriteScript(Wx(Path("missing/run.rc")), kSampleTemplate, "/opt", nullptr));
    // Closing flushes the buffered lines, which Read below picks up from the file by name.
    fclose(log);

    // The failed script must not have landed inside the directory that holds its name.
    EXPECT_TRUE(Entries("taken.rc").empty());
    EXPECT_FALSE(Exists("missing"));
    const std::string text = Read("setup.log");
    std::istringstream lines(text);
    std::string first, second, third;
    std::getline(lines, first);
    std::getline(lines, second);
    // A third line would mean that a failure was logged twice or that the call without a log found
    // one.
    EXPECT_FALSE(std::getline(lines, third));
    // The search starts at the colon, so whatever stands before it in the line is left open.
    EXPECT_NE(first.find(": Failed to create script " + Path("taken.rc")), std::string::npos) << first;
    EXPECT_NE(second.find(": Failed to create script " + Path("missing/run.rc")), std::string::npos) << second;
}

// ---------------------------------------------------------------- RemoveIfExists, CopyIfExists

TEST_F(FileToolsTest, RemoveIfExistsRemovesFilesAndLinksToFilesOnly)
{
    // A link is judged by what it leads to, but it is the link that goes. "link-to-file"
    // disappears and "target" stays, while "link-to-dir" and "dangling" stay because neither leads
    // to a file.
    MakeFile("file", "data");
    MakeFile("target", "kept");
    MakeLink("link-to-file", Path("target"));
    MakeDir("dir");
    MakeLink("link-to-dir", Path("dir"));
    MakeLink("dangling", Path("nothing"));

    for (const char* name : {"file", "link-to-file", "dir", "link-to-dir", "dangling", "absent"})
        RemoveIfExists(Wx(Path(name)));

    EXPECT_FALSE(Exists("file"));
    EXPECT_FALSE(Exists("link-to-file"));
    EXPECT_EQ(Read("target"), "kept");
    EXPECT_TRUE(Exists("dir"));
    EXPECT_TRUE(IsLink("link-to-dir"));
    EXPECT_TRUE(IsLink("dangling"));
}

TEST_F(FileToolsTest, CopyIfExistsCopiesContentAndModeAndLeavesTheDestinationAloneWithoutSource)
{
    // The source has 0750 and the destination 0644, so the mode check can't pass by leaving the
    // old mode in place.
    MakeFile("tool", "#!/bin/sh\n", 0750);
    MakeFile("dest", "old");
    EXPECT_TRUE(CopyIfExists(Wx(Path("tool")), Wx(Path("dest"))));
    EXPECT_EQ(Read("dest"), "#!/bin/sh\n");
    EXPECT_EQ(Mode("dest"), 0750u);

    MakeFile("kept", "mine");
    // A missing source counts as success: the call returns true, keeps an existing destination and
    // creates none where there was none.
    EXPECT_TRUE(CopyIfExists(Wx(Path("no-such-source")), Wx(Path("kept"))));
    EXPECT_EQ(Read("kept"), "mine");
    EXPECT_TRUE(CopyIfExists(Wx(Path("no-such-source")), Wx(Path("new"))));
    EXPECT_FALSE(Exists("new"));
}

// A copy that cannot be made (its directory is missing, a directory stands at
// its name) is reported to the caller alone: the library says nothing on
// standard error (the fixture checks), and no temporary file is left.
TEST_F(FileToolsTest, CopyIfExistsFailsQuietly)
{
    MakeFile("catalog.mo", "catalog");
    MakeDir("dir");
    MakeDir("dir/taken");
    // The first destination fails for lack of its directory, the second because "taken" is itself
    // a directory. failuresExpected stays false, which is what makes the fixture check for
    // silence.
    for (const char* destination : {"missing/catalog.mo", "dir/taken"}) {
        SCOPED_TRACE(destination);
        EXPECT_FALSE(CopyIfExists(Wx(Path("catalog.mo")), Wx(Path(destination))));
    }
    EXPECT_FALSE(Exists("missing"));
    wxArrayString left;
    // With its default flags GetAllFiles descends into subdirectories and includes hidden files,
    // so a leftover in "dir" or in "dir/taken" is found. It lists files alone, so the empty
    // "taken" adds nothing.
    wxDir::GetAllFiles(Wx(Path("dir")), &left);
    // The message is built only if the check fails, so left[0] is not evaluated on an empty array.
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left[0];
}

// ---------------------------------------------------------------- BackupFiles, RestoreFiles

TEST_F(FileToolsTest, BackupWithoutMatchesCreatesNoBackupDirectory)
{
    // Neither name matches "libcapi*": one lacks the prefix, the other starts with a dot. Checking
    // "install" covers the whole chain, since no part of install/backup/lib can exist without it.
    MakeDir("lib");
    MakeFile("lib/libc.so.6", "c");
    MakeFile("lib/.libcapi", "hidden");
    BackupFiles(Wx(Path("lib")), Wx(Path("install/backup/lib")), "libcapi*");
    EXPECT_FALSE(Exists("install"));
    // A source directory that does not exist is treated like one without matches.
    BackupFiles(Wx(Path("no-such-dir")), Wx(Path("install/backup/lib")), "libcapi*");
    EXPECT_FALSE(Exists("install"));
}

TEST_F(FileToolsTest, BackupMovesMatchingFilesAndLinksAsTheyAreAndLeavesTheRest)
{
    MakeDir("lib");
    MakeFile("lib/libcapi20.so.3", "system library");
    MakeLink("lib/libcapi20.so", "libcapi20.so.3");
    MakeLink("lib/libcapi20.so.2", "/nowhere/libcapi20.so.2");
    MakeFile("lib/.libcapi", "hidden");
    // This name matches the pattern too, but it is a directory and has to stay behind with its
    // content.
    MakeDir("lib/libcapi-doc");
    MakeFile("lib/libcapi-doc/README", "doc");
    MakeFile("lib/libc.so.6", "c");

    // No part of install/backup/lib exists yet, so the move has to create all three levels.
    BackupFiles(Wx(Path("lib")), Wx(Path("install/backup/lib")), "libcapi*");

    EXPECT_EQ(Entries("install/backup/lib"), (std::set<std::string>{"libcapi20.so.3", "libcapi20.so", "libcapi20.so.2"}));
    EXPECT_EQ(Read("install/backup/lib/libcapi20.so.3"), "system library");
    EXPECT_TRUE(IsLink("install/backup/lib/libcapi20.so"));
    // The relative target is kept letter for letter. A move that followed the link would have left
    // a second copy of the library here, and for the link into /nowhere it would have found
    // nothing to copy.
    EXPECT_EQ(LinkTarget("install/backup/lib/libcapi20.so"), "libcapi20.so.3");
    EXPECT_EQ(LinkTarget("install/backup/lib/libcapi20.so.2"), "/nowhere/libcapi20.so.2");
    EXPECT_EQ(Entries("lib"), (std::set<std::string>{".libcapi", "libcapi-doc", "libc.so.6"}));
    EXPECT_EQ(Read("lib/libcapi-doc/README"), "doc");
}

TEST_F(FileToolsTest, RestorePutsBackupEntriesBackOverWhateverHoldsTheirNames)
{
    // The kinds are crossed on purpose: a file comes back over a link, a link over a file, and
    // libcapi20.so.1 to a name that is free.
    MakeDir("lib");
    MakeLink("lib/libcapi20.so.3", "/usr/lib/vandor/libcapi20.so.3");
    MakeFile("lib/libcapi20.so", "package copy");
    MakeDir("backup");
    MakeFile("backup/libcapi20.so.3", "system library");
    MakeLink("backup/libcapi20.so", "libcapi20.so.3");
    MakeFile("backup/libcapi20.so.1", "old system library");
    MakeFile("backup/capi20.h", "not a library");

    RestoreFiles(Wx(Path("backup")), Wx(Path("lib")), "libcapi*");

    // A regular file here means that the package's link was replaced. Had it been followed, the
    // text would have gone to the link's target.
    EXPECT_TRUE(IsRegular("lib/libcapi20.so.3"));
    EXPECT_EQ(Read("lib/libcapi20.so.3"), "system library");
    EXPECT_TRUE(IsLink("lib/libcapi20.so"));
    EXPECT_EQ(LinkTarget("lib/libcapi20.so"), "libcapi20.so.3");
    EXPECT_EQ(Read("lib/libcapi20.so.1"), "old system library");
    // The restored entries have left the backup, and capi20.h is still there because it does not
    // match "libcapi*".
    EXPECT_EQ(Entries("backup"), (std::set<std::string>{"capi20.h"}));
}

TEST_F(FileToolsTest, RestoreIntoAMissingDirectoryLeavesTheBackupAsItIs)
{
    // The backup may be the only copy, so a missing destination must cost nothing: the file stays
    // and "lib32" is not created.
    MakeDir("backup");
    MakeFile("backup/libcapi20.so.3", "system library");
    RestoreFiles(Wx(Path("backup")), Wx(Path("lib32")), "libcapi*");
    EXPECT_EQ(Read("backup/libcapi20.so.3"), "system library");
    EXPECT_FALSE(Exists("lib32"));

    MakeDir("lib");
    // The other way round, a missing backup leaves the system directory untouched.
    RestoreFiles(Wx(Path("no-backup")), Wx(Path("lib")), "libcapi*");
    EXPECT_TRUE(Entries("lib").empty());
}

// The system's name of an entry may lead back to the entry itself: the same
// directory under its own path or through a link, or a hard link to the very
// file. Removing that name first, or moving the entry onto it, would delete
// the only copy; the entry stays, and the log says why.
TEST_F(FileToolsTest, RestoreLeavesAnEntryWhoseSystemNameIsTheEntryItself)
{
    // systemDir is passed on as written, links included. layOut runs after the backup file has
    // been made, because the hard link needs an existing file.
    struct SameCase {
        const char* name;
        const char* systemDir;
        std::function<void()> layOut;
    };
    const SameCase cases[] = {
        {"the backup directory itself", "backup", [] {}},
        {"a link to the backup directory", "lib", [this] { MakeLink("lib", "backup"); }},
        {"a link on the way to the backup directory", "usr/lib",
         [this] {
             // "usr" leads back to the test directory, so usr/lib is "lib", which is a link to
             // "backup". The two paths have no directory name in common, and comparing them as
             // text would not show that they meet.
             MakeLink("usr", ".");
             MakeLink("lib", "backup");
         }},
        {"a hard link to the backup's file", "lib",
         [this] {
             // Here the directories really differ and just the file is shared, so comparing the
             // directories would not be enough to notice it.
             MakeDir("lib");
             ASSERT_EQ(link(Path("backup/libcapi20.so.3").c_str(), Path("lib/libcapi20.so.3").c_str()), 0);
         }},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The asterisk stands outside the quotes for the shell to expand: the content goes, the
        // test directory stays. rm removes the links of the previous case as links, so "backup"
        // starts anew each time.
        std::system(("rm -rf '" + root + "'/* && mkdir '" + root + "/backup'").c_str());
        MakeFile("backup/libcapi20.so.3", "system library");
        c.layOut();
        FILE* log = tmpfile();
        ASSERT_NE(log, nullptr);

        RestoreFiles(Wx(Path("backup")), Wx(Path(c.systemDir)), "libcapi*", log);

        EXPECT_TRUE(IsRegular("backup/libcapi20.so.3"));
        EXPECT_EQ(Read("backup/libcapi20.so.3"), "system library");
        std::string logged(4096, '\0');
        // The stream was just written to, and it has to be repositioned before it can be read.
        // fread then tells how much arrived, and resize cuts the 4096 bytes down to that.
        rewind(log);
        logged.resize(fread(&logged[0], 1, logged.size(), log));
        fclose(log);
        // The message names the system path as the caller gave it, such as usr/lib/libcapi20.so.3,
        // and not the place it resolves to.
        EXPECT_NE(logged.find(": Keeping " + Path("backup/libcapi20.so.3") + " in the backup: " + Path(c.systemDir) +
                              "/libcapi20.so.3 is that file itself\n"),
                  std::string::npos)
            << logged;
    }
}

TEST_F(FileToolsTest, BackupThenRestoreGivesBackTheSameEntries)
{
    // Two of the three headers match "capi*.h". Only capi20.h gets a package version afterwards,
    // so one restore replaces a file and the other fills a free name.
    MakeDir("include");
    MakeFile("include/capi20.h", "/* system */\n");
    MakeFile("include/capiutils.h", "/* utils */\n", 0600);
    MakeFile("include/stdio.h", "/* other */\n");
    BackupFiles(Wx(Path("include")), Wx(Path("install/backup/include")), "capi*.h");
    MakeFile("include/capi20.h", "/* package */\n");
    RestoreFiles(Wx(Path("install/backup/include")), Wx(Path("include")), "capi*.h");

    EXPECT_EQ(Read("include/capi20.h"), "/* system */\n");
    EXPECT_EQ(Read("include/capiutils.h"), "/* utils */\n");
    // The mode 0600 has to survive both ways, into the backup and out again.
    EXPECT_EQ(Mode("include/capiutils.h"), 0600u);
    EXPECT_EQ(Entries("include"), (std::set<std::string>{"capi20.h", "capiutils.h", "stdio.h"}));
    EXPECT_TRUE(Entries("install/backup/include").empty());
}

// A copy that stands for a move (across file systems, or the header kept in
// the backup) keeps what a rename keeps: mode, owner and modification time, of
// a file and of a link alike.
TEST_F(FileToolsTest, CopyDurablyKeepsModeOwnerAndTimesOfFilesAndLinks)
{
    MakeDir("from");
    MakeDir("to");
    MakeFile("from/capi20.h", "/* system */\n", 0640);
    MakeLink("from/libcapi20.so", "libcapi20.so.3");
    // The first pair is the access time, the second the modification time, and only the second is
    // checked below. Its nanoseconds would be lost in a copy that works in whole seconds.
    const struct timespec times[2] = {{999999999, 5}, {1000000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path("from/capi20.h").c_str(), times, 0), 0);
    // Without AT_SYMLINK_NOFOLLOW the call would go for the link's target, which does not exist in
    // "from".
    ASSERT_EQ(utimensat(AT_FDCWD, Path("from/libcapi20.so").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    // Another owner only where this process may give one.
    const bool root = geteuid() == 0;
    // The local root hides the fixture's string of that name in this test. Path is a member
    // function and still uses the string.
    if (root) {
        ASSERT_EQ(chown(Path("from/capi20.h").c_str(), 12345, 54321), 0);
        // lchown changes the link itself, where chown would follow it.
        ASSERT_EQ(lchown(Path("from/libcapi20.so").c_str(), 12345, 54321), 0);
    }
    // The header finds an older file with mode 0644 in its place, the link finds a free name, so
    // both ways of arriving are covered.
    MakeFile("to/capi20.h", "/* package */\n");

    for (const char* name : {"capi20.h", "libcapi20.so"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(CopyDurably(Wx(Path(std::string("from/") + name)), Wx(Path(std::string("to/") + name))));
        struct stat original, copy;
        ASSERT_EQ(lstat(Path(std::string("from/") + name).c_str(), &original), 0);
        ASSERT_EQ(lstat(Path(std::string("to/") + name).c_str(), &copy), 0);
        // st_mode includes the file type, so this also shows that the link arrived as a link and
        // not as a file with its content.
        EXPECT_EQ(copy.st_mode, original.st_mode);
        EXPECT_EQ(copy.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(copy.st_mtim.tv_nsec, 123456789);
        EXPECT_EQ(copy.st_uid, original.st_uid);
        EXPECT_EQ(copy.st_gid, original.st_gid);
    }
    EXPECT_EQ(Read("to/capi20.h"), "/* system */\n");
    EXPECT_EQ(LinkTarget("to/libcapi20.so"), "libcapi20.so.3");
    // Each made under a name of its own and renamed: nothing else is left.
    EXPECT_EQ(Entries("to"), (std::set<std::string>{"capi20.h", "libcapi20.so"}));
}

// ---------------------------------------------------------------- RemoveTree

TEST_F(FileToolsTest, RemoveTreeRemovesEverythingIncludingHiddenEntries)
{
    // A directory can be removed only once it is empty, so a single overlooked hidden entry at any
    // depth would keep "install" alive.
    MakeDir("install");
    MakeDir("install/build");
    MakeDir("install/build/.tmp_versions");
    MakeFile("install/build/.tmp_versions/lcapi.mod", "x");
    MakeFile("install/build/.lcapi.o.cmd", "x");
    MakeDir("install/build/deep");
    MakeDir("install/build/deep/deeper");
    // Mode 0 does not stand in the way: deleting a name takes write permission on the directory,
    // not on the file.
    MakeFile("install/build/deep/deeper/file", "x", 0);
    MakeDir("install/.hidden-empty");
    MakeFile("install/runcapi.rc", "x");

    RemoveTree(Wx(Path("install")));
    EXPECT_FALSE(Exists("install"));
}

TEST_F(FileToolsTest, RemoveTreeRemovesLinksAsLinksAndNeverWhatTheyPointTo)
{
    // The links cover a directory reached from a nested level, from a hidden name and by a
    // relative path, then a file and a missing target. "../outside" is resolved from "install" and
    // so means the same "outside".
    MakeDir("outside");
    MakeFile("outside/precious", "keep me");
    MakeDir("outside/sub");
    MakeFile("outside/sub/also", "keep me too");
    MakeFile("outside-file", "keep");
    MakeDir("install");
    MakeDir("install/build");
    MakeLink("install/build/source", Path("outside"));
    MakeLink("install/.hidden-link", Path("outside"));
    MakeLink("install/relative", "../outside");
    MakeLink("install/file-link", Path("outside-file"));
    MakeLink("install/dangling", Path("nothing"));

    RemoveTree(Wx(Path("install")));

    EXPECT_FALSE(Exists("install"));
    // The content is compared because Read would give "" for a deleted file.
    EXPECT_EQ(Read("outside/precious"), "keep me");
    EXPECT_EQ(Read("outside/sub/also"), "keep me too");
    EXPECT_EQ(Read("outside-file"), "keep");
}

// An installation subdirectory an administrator replaced by a link to another disk.
TEST_F(FileToolsTest, RemoveTreeOnALinkToADirectoryRemovesTheLinkOnly)
{
    MakeDir("other-disk");
    MakeFile("other-disk/precious", "keep me");
    MakeDir("other-disk/sub");
    MakeFile("other-disk/sub/also", "keep me too");
    MakeDir("install");
    MakeLink("install/driver", Path("other-disk"));

    // Here the path handed over is itself the link, unlike the test above, where links turn up
    // inside the tree.
    RemoveTree(Wx(Path("install/driver")));

    EXPECT_FALSE(Exists("install/driver"));
    EXPECT_EQ(Read("other-disk/precious"), "keep me");
    EXPECT_EQ(Read("other-disk/sub/also"), "keep me too");
}

TEST_F(FileToolsTest, RemoveTreeLeavesPathsThatAreNoDirectories)
{
    // A plain file is not deleted, and a missing path raises no message, which the fixture checks
    // at the end.
    MakeFile("file", "data");
    RemoveTree(Wx(Path("file")));
    RemoveTree(Wx(Path("absent")));
    EXPECT_EQ(Read("file"), "data");
    EXPECT_FALSE(Exists("absent"));
}

// ---------------------------------------------------------------- GetPackageSubdirFilePath

TEST(PackageSubdirFilePathTest, PutsTheSubdirectoryBetweenPackageDirectoryAndName)
{
    // The package directory is a process-wide setting that outlives this test, so it is saved here
    // and put back at the end.
    const wxString saved = GetPackageDir();
    // InitPackageDir gets a path ending in a name and keeps the part before it:
    // /media/cdrom/linux/setup gives /media/cdrom/linux, to which "de" and "setup.mo" are then
    // added.
    InitPackageDir("/media/cdrom/linux/setup");
    EXPECT_EQ(GetPackageSubdirFilePath("de", "setup.mo"), "/media/cdrom/linux/de/setup.mo");
    InitPackageDir("pkg/setup");
    EXPECT_EQ(GetPackageSubdirFilePath("en", "setup.mo"), "pkg/en/setup.mo");
    // The last part of the argument is dropped again, so one has to be added to the saved
    // directory. An empty directory is restored by a bare name, since "/setup" would stand for the
    // root directory instead.
    InitPackageDir(saved.empty() ? wxString("setup") : saved + "/setup");
    EXPECT_EQ(GetPackageDir(), saved);
}

} // namespace

namespace {

// In this process from now on: syncfs answers with syncfsAnswer (0 or an
// errno, without flushing anything), and a call of sync ends the process
// with SIGSYS.
bool AnswerSyncfsAndTrapSync(int syncfsAnswer)
{
    // The first instruction loads the system call's number. Each comparison goes on to the next
    // line if it matches and skips one if not: sync passes over the first return and reaches the
    // kill, and any other call passes over both and is allowed. An errno of 0 makes syncfs report
    // success without running.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_syncfs, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(syncfsAnswer)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a filter only after giving up new privileges, so the
    // order matters. Neither step can be undone, which is why the tests call this in a forked
    // child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

// A kernel without syncfs (before 2.6.39) answers ENOSYS: then every file
// system is flushed with sync, never none, and the flush counts as done; any
// other answer is the flush's own result, an error returned as it came. Each
// case runs in a child process whose kernel is made to answer so.
TEST(SyncFileSystemOfTest, FallsBackToSyncOnlyWhenTheKernelHasNoSyncfs)
{
    // With syncCalled set, the child is expected to die in sync, so result decides only in the
    // other cases.
    struct Case {
        const char* name;
        int syncfsAnswer;
        bool syncCalled;
        int result;
    };
    for (const Case& c : {Case{"flushed", 0, false, 0}, Case{"no syncfs", ENOSYS, true, 0},
                          Case{"an error of the disk", EIO, false, EIO},
                          Case{"a file system that is full", ENOSPC, false, ENOSPC}}) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child has to leave through _exit on every path. Returning would carry on with the
        // remaining tests in a second process, and exit would flush output buffers inherited from
        // the parent. Status 3 means that the setup failed, 4 a wrong result and 0 the expected
        // one.
        if (child == 0) {
            const int fd = open("/", O_RDONLY | O_CLOEXEC);
            if (fd < 0 || !AnswerSyncfsAndTrapSync(c.syncfsAnswer))
                _exit(3);
            _exit(SyncFileSystemOf(fd) == c.result ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.syncCalled) {
            // The signal itself is the evidence that sync was called: the filter ends the process
            // at that point.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "status " << status;
        } else {
            // Status 0 shows two things: the result was right, for example EIO came back as EIO,
            // and sync was not called, since that would have killed the child.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
    }
}

// A failed flush is no success: SyncFileSystems says so, and the log names the
// directory it flushed through and the error, in English whatever the locale;
// each file system once. In a child process whose syncfs fails with EIO.
TEST(SyncFileSystemsTest, AFailedFlushIsLoggedWithItsDirectoryAndError)
{
    // Made before the fork, so that parent and child agree on the directory and the log's path.
    char dir[] = "/tmp/sync-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string logPath = std::string(dir) + "/log";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Under this locale the system's error texts can come out in German, and the log must
        // still have the English one. If the locale is not installed, setlocale changes nothing
        // and the test runs in the locale it had.
        setlocale(LC_ALL, "de_DE.UTF-8");
        FILE* log = fopen(logPath.c_str(), "w");
        if (!log || !AnswerSyncfsAndTrapSync(EIO))
            _exit(3);
        wxArrayString paths;
        paths.Add(dir);
        paths.Add(std::string(dir) + "/not/made/yet");   // the same file system, through its existing ancestor
        const bool synced = SyncFileSystems(paths, log);
        // _exit does not flush stdio buffers, so without this the parent would find an empty log.
        fclose(log);
        // The flush was made to fail, so a reported success is the wrong outcome.
        _exit(synced ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::ifstream in(logPath);
    std::vector<std::string> lines;
    // Cuts each line after its first ": ". The later one, before the error text, stays in.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find(": ") + 2));
    // Comparing the whole list also demands exactly one line, although two paths on the same file
    // system were given.
    EXPECT_EQ(lines, std::vector<std::string>{std::string("Couldn't flush the file system of ") + dir +
                                              " to disk: Input/output error"});
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}
