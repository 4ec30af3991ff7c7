// The directory walks by the bytes of the names on disk, on temporary
// directories: the removal, the backup and the restore under the locales whose
// character set reads a UTF-8 name as other characters, and a removal that
// cannot take everything away.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <wx/log.h>

#include "integrate/DirectoryWalk.h"
#include "integrate/FileTools.h"
#include "tests/support/CapturedLog.h"

namespace {

const std::string kUtf8Name = "ger\xc3\xa4t";   // "gerät" in UTF-8
const std::string kLatin1Name = "ger\xe4t";     // the same in ISO 8859-1: no UTF-8

class DirectoryWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/directorywalk-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }

    void TearDown() override
    {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        EXPECT_EQ(libraryLog.Text(), "");
        std::system(("rm -rf '" + root + "'").c_str());
    }

    std::string Path(const std::string& relative) const { return root + "/" + relative; }
    // The path as the installer's steps give it: text the file functions turn into these bytes.
    wxString Text(const std::string& relative) const { return wxString(Path(relative).c_str(), *wxConvFileName); }

    void MakeDir(const std::string& relative) const { ASSERT_EQ(mkdir(Path(relative).c_str(), 0755), 0) << relative; }
    void MakeFile(const std::string& relative, const std::string& content) const
    {
        std::ofstream(Path(relative), std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const
    {
        std::ifstream in(Path(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& relative) const
    {
        struct stat info;
        return lstat(Path(relative).c_str(), &info) == 0;
    }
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

    // Makes the locale NAME from SOURCE and CHARSET under this test's own
    // directory and switches the process to it.
    void UseLocale(const std::string& source, const std::string& charset, const std::string& name)
    {
        const std::string dir = Path("locales");
        mkdir(dir.c_str(), 0755);
        const std::string command = "localedef -i " + source + " -f " + charset + " '" + dir + "/" + name + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        setenv("LOCPATH", dir.c_str(), 1);
        ASSERT_NE(setlocale(LC_ALL, name.c_str()), nullptr) << name;
    }

    std::string root;
    CapturedLog libraryLog;
};

struct Iso8859Locale {
    const char* name;
    const char* source;
    const char* charset;
};

const Iso8859Locale kIso8859Locales[] = {
    {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1"},
    {"de_DE@euro", "de_DE@euro", "ISO-8859-15"},
};

// The listing reads a UTF-8 name through the locale's character set, or as
// UTF-8; either way every walk must act on the entry under its own bytes. A
// name in the locale's own encoding (no UTF-8) too.
TEST_F(DirectoryWalkTest, UnderIso8859LocalesEveryWalkKeepsTheNamesBytes)
{
    for (const Iso8859Locale& locale : kIso8859Locales) {
        SCOPED_TRACE(locale.name);
        UseLocale(locale.source, locale.charset, locale.name);
        std::system(("rm -rf '" + Path("install") + "' '" + Path("lib") + "'").c_str());

        MakeDir("lib");
        MakeFile("lib/libcapi-" + kUtf8Name + ".so", "utf-8 named\n");
        MakeFile("lib/libcapi-" + kLatin1Name + ".so", "latin-1 named\n");
        EXPECT_EQ(MatchingNames(Text("lib"), "libcapi*").size(), 2u);

        BackupFiles(Text("lib"), Text("install/backup/lib"), "libcapi*");
        EXPECT_TRUE(Entries("lib").empty());
        EXPECT_EQ(Read("install/backup/lib/libcapi-" + kUtf8Name + ".so"), "utf-8 named\n");
        EXPECT_EQ(Read("install/backup/lib/libcapi-" + kLatin1Name + ".so"), "latin-1 named\n");

        RestoreFiles(Text("install/backup/lib"), Text("lib"), "libcapi*");
        EXPECT_EQ(Read("lib/libcapi-" + kUtf8Name + ".so"), "utf-8 named\n");
        EXPECT_EQ(Read("lib/libcapi-" + kLatin1Name + ".so"), "latin-1 named\n");
        EXPECT_TRUE(Entries("install/backup/lib").empty());

        MakeDir("install/" + kUtf8Name);
        MakeFile("install/" + kUtf8Name + "/" + kUtf8Name + ".txt", "x");
        MakeFile("install/" + kLatin1Name + ".txt", "x");
        MakeFile("install/.hidden-" + kUtf8Name, "x");
        EXPECT_TRUE(RemoveTree(Text("install")));
        EXPECT_FALSE(Exists("install"));
    }
}

// Under a UTF-8 locale no text stands for a name that is not UTF-8: such an
// entry is left out of the names the moves act on (a text for other bytes
// would move another file), still counts as held, and the removal takes it.
TEST_F(DirectoryWalkTest, UnderUtf8ANameThatIsNoUtf8IsNeverTakenForAnother)
{
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    MakeDir("lib");
    MakeFile("lib/libcapi-" + kLatin1Name + ".so", "latin-1 named\n");
    MakeFile("lib/libcapi-" + kUtf8Name + ".so", "utf-8 named\n");

    const wxArrayString names = MatchingNames(Text("lib"), "libcapi*");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(std::string(names[0].fn_str()), "libcapi-" + kUtf8Name + ".so");
    EXPECT_TRUE(HoldsMatchingEntries(Text("lib"), "libcapi*"));

    MakeDir("empty");
    MakeFile("empty/.libcapi", "hidden");
    MakeDir("empty/libcapi-dir");
    EXPECT_FALSE(HoldsMatchingEntries(Text("empty"), "libcapi*"));

    EXPECT_TRUE(RemoveTree(Text("lib")));
    EXPECT_FALSE(Exists("lib"));
}

// In this process from now on: unlinking anything but a directory fails with EPERM.
bool RefuseUnlinkingFiles()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unlink, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unlinkat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The texts of the log's entries, without their times.
std::vector<std::string> LogTexts(const std::string& log)
{
    std::vector<std::string> texts;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t separator = line.find(": ");
        texts.push_back(separator == std::string::npos ? line : line.substr(separator + 2));
    }
    return texts;
}

// What cannot be removed stays, is named in the log with the reason, and the
// removal says it failed; the rest of the tree goes, and the directories that
// stay only because they are not empty are not named. Under the "C" locale.
TEST_F(DirectoryWalkTest, RemoveTreeNamesWhatItLeavesAndFails)
{
    MakeDir("install");
    MakeDir("install/de");
    MakeFile("install/de/liesmich.txt", "x");
    MakeDir("install/build");
    MakeDir("install/build/.tmp_versions");
    MakeFile("install/" + kUtf8Name + ".txt", "x");
    ASSERT_EQ(symlink("/nowhere", Path("install/link").c_str()), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FILE* log = fopen(Path("log").c_str(), "w");
        if (!log || !RefuseUnlinkingFiles())
            _exit(3);
        const bool removed = RemoveTree(Text("install"), log);
        fclose(log);
        _exit(removed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);

    std::vector<std::string> logged = LogTexts(Read("log"));
    const std::set<std::string> named(logged.begin(), logged.end());
    EXPECT_EQ(logged.size(), named.size()) << Read("log");
    EXPECT_EQ(named, (std::set<std::string>{"Couldn't remove " + Path("install/de/liesmich.txt") + ": Operation not permitted",
                                             // Not to be written in the "C" locale's encoding: escaped.
                                             "Couldn't remove " + Path("install/ger\\xc3\\xa4t.txt") +
                                                 ": Operation not permitted",
                                             "Couldn't remove " + Path("install/link") + ": Operation not permitted"}))
        << Read("log");
    EXPECT_EQ(Entries("install"), (std::set<std::string>{"de", kUtf8Name + ".txt", "link"}));
}

} // namespace
