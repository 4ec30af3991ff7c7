// The edits of init's table: the pure text edits on byte strings, and the file
// operations on tables in a temporary directory made by mkdtemp.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <wx/strconv.h>

#include "integrate/Inittab.h"

namespace {

// The line WithInittabEntry is expected to add for the script path that With passes. In init's
// table the fields are id, runlevels, action and command. It ends in a plain line feed, whatever
// line ends the table around it has.
const std::string kEntry = "cp:0123456S:wait:/etc/init.d/runcapi.rc\n";

// ISO 8859-1 maps each byte to the character of the same number, so any byte string survives the
// way there and back, where UTF-8 would reject a lone \xe4. The size is passed along so that a
// zero byte does not end the text.
wxString Bytes(const std::string& bytes)
{
    return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

// The inverse of Bytes. The length is taken from the buffer, because a zero byte inside the table
// would end a plain C string early.
std::string ToBytes(const wxString& text)
{
    const wxCharBuffer bytes = text.mb_str(wxConvISO8859_1);
    return std::string(bytes.data(), bytes.length());
}

std::string Without(const std::string& table)
{
    return ToBytes(WithoutInittabEntry(Bytes(table)));
}

std::string With(const std::string& table)
{
    return ToBytes(WithInittabEntry(Bytes(table), "/etc/init.d/runcapi.rc"));
}

// One table before and after an edit; the name identifies the case in a failure message.
struct EditCase {
    const char* name;
    std::string before;
    std::string after;
};

TEST(InittabTest, RemovalTakesOutTheFirstDriverEntryAndNothingElse)
{
    // Each near miss in the first case breaks one rule: a space before the id, another action, a
    // longer id, a letter among the runlevels, and "wai" cut short of "wait". A match needs no
    // runlevels and may go on after "wait", so "cp::waitress" is removed. LF, CR LF and a lone CR
    // all end a line, and the end goes with its line.
    const EditCase cases[] = {
        {"entry among lines that only look like it",
         std::string("id:2:initdefault:\r\n# Umlaute: \xe4\xf6\xfc\n cp:0123456S:wait:/x\ncp:2345:once:/x\n"
                     "xcp:1:wait:/x\ncp:12a:wait:/x\ncp:1:wai\n") + kEntry + "# End of /etc/inittab",
         "id:2:initdefault:\r\n# Umlaute: \xe4\xf6\xfc\n cp:0123456S:wait:/x\ncp:2345:once:/x\n"
         "xcp:1:wait:/x\ncp:12a:wait:/x\ncp:1:wai\n# End of /etc/inittab"},
        {"only the first of two", "a\ncp:0123456S:wait:/etc/rc.d/runcapi.rc\r\n" + kEntry,
         "a\n" + kEntry},
        {"no runlevels, any action text after wait", "a\ncp::waitress\nb\n", "a\nb\n"},
        {"CR line ends", "a\rcp:S:wait:/x\rb\r", "a\rb\r"},
        {"last line without its end", "a\r\ncp:0:wait:/x", "a\r\n"},
        {"first line", kEntry + "a\n", "a\n"},
        {"bytes of any encoding around it", std::string("\xff\xfe\0 raw\n", 8) + kEntry + "caf\xc3\xa9\n",
         std::string("\xff\xfe\0 raw\ncaf\xc3\xa9\n", 14)},
        {"no entry", "id:2:initdefault:\n\n# End of inittab\n", "id:2:initdefault:\n\n# End of inittab\n"},
        {"empty table", "", ""},
    };
    // The case with raw bytes gives its lengths explicitly, since the zero byte would otherwise
    // cut the literals short: 8 bytes come before the entry, and 14 remain once the 6 bytes after
    // it have moved up.
    for (const EditCase& c : cases)
        EXPECT_EQ(Without(c.before), c.after) << c.name;
}

TEST(InittabTest, EntryGoesAboveTheFirstEndMarkerOrAtTheEnd)
{
    // A marker starts its line with "# End of " or "# end of ". A missing space after "#", a space
    // before it, "END" in capitals or nothing after "of" makes it an ordinary line, and the entry
    // goes to the end. An unfinished last line first gets a line feed, so that the entry does not
    // run into it; a final CR already counts as an end.
    const EditCase cases[] = {
        {"above the end marker", "id:2:initdefault:\n# End of /etc/inittab\n",
         "id:2:initdefault:\n" + kEntry + "# End of /etc/inittab\n"},
        {"small e, marker first", "# end of inittab\r\nx\n", kEntry + "# end of inittab\r\nx\n"},
        {"first of several markers", "a\n# End of one\nb\n# End of two\n",
         "a\n" + kEntry + "# End of one\nb\n# End of two\n"},
        {"no marker: appended", "a\n#End of\n # End of x\n# End of\n# END of x\n",
         "a\n#End of\n # End of x\n# End of\n# END of x\n" + kEntry},
        {"last line without its end", "a\nsi::sysinit:/etc/rcS", "a\nsi::sysinit:/etc/rcS\n" + kEntry},
        {"last line ended by CR", "a\rb\r", "a\rb\r" + kEntry},
        {"line ends and bytes kept", "# caf\xe9\r\n# caf\xc3\xa9\n# End of table\r\n",
         "# caf\xe9\r\n# caf\xc3\xa9\n" + kEntry + "# End of table\r\n"},
        {"marker without its end", "a\r\n# End of table", "a\r\n" + kEntry + "# End of table"},
        {"empty table", "", kEntry},
    };
    for (const EditCase& c : cases)
        EXPECT_EQ(With(c.before), c.after) << c.name;
}

TEST(InittabTest, RemovingTheAddedEntryGivesTheTableBack)
{
    // In these tables the last line is ended or a marker takes the entry. A table like "a" would
    // not come back the same: adding makes it "a", a line feed and the entry, and removal leaves
    // that line feed behind.
    for (const std::string& table : {std::string(""), std::string("a\r\nb\rc\n"), std::string("x\n# End of y\nz"),
                                     std::string("# end of\n# End of \n\xe4\n")}) {
        EXPECT_EQ(Without(With(table)), table) << table;
        EXPECT_EQ(With(Without(With(table))), With(table)) << table;
    }
}

// Gives each test a directory of its own that holds nothing but what the test puts there, so Names
// can be compared with a complete list.
class InittabFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/inittab-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }

    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    std::string Path(const std::string& relative) const { return root + "/" + relative; }

    void MakeFile(const std::string& relative, const std::string& content, mode_t mode = 0644) const
    {
        std::ofstream(Path(relative), std::ios::binary) << content;
        ASSERT_EQ(chmod(Path(relative).c_str(), mode), 0);
    }

    std::string Read(const std::string& relative) const
    {
        std::ifstream in(Path(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Hidden names count too, so a temporary file left beside the table makes the comparison fail.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        if (DIR* dir = opendir(root.c_str())) {
            while (const dirent* entry = readdir(dir))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.insert(entry->d_name);
            closedir(dir);
        }
        return names;
    }

    // Looks at a link itself and not at its target. The structure starts zeroed, so a missing file
    // gives mode 0, which matches no file type.
    struct stat Stat(const std::string& relative) const
    {
        struct stat info {};
        lstat(Path(relative).c_str(), &info);
        return info;
    }

    std::string root;
};

// The table is replaced by a new file, never rewritten in place: a reader that
// had the old one open still reads it whole.
TEST_F(InittabFileTest, EditReplacesTheFileKeepingModeAndOwner)
{
    // Has a CR LF line, a byte that is not valid UTF-8 and a last line without its end, so an edit
    // that normalised any of them would show.
    const std::string table = "id:2:initdefault:\r\n\xe4\n# End of inittab";
    MakeFile("inittab", table, 0640);
    const bool root_user = geteuid() == 0;
    // Giving a file to another owner takes root; other users skip this part and the owner checks
    // below.
    if (root_user) {
        ASSERT_EQ(chown(Path("inittab").c_str(), 1234, 5678), 0);
    }
    // The descriptor keeps the old file alive after its name has passed to the new one.
    const int reader = open(Path("inittab").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    AddInittabEntry(wxString::FromUTF8(Path("inittab")), "/etc/rc.d/runcapi.rc");

    EXPECT_EQ(Read("inittab"), "id:2:initdefault:\r\n\xe4\ncp:0123456S:wait:/etc/rc.d/runcapi.rc\n# End of inittab");
    EXPECT_EQ(Stat("inittab").st_mode & 07777, 0640u);
    if (root_user) {
        EXPECT_EQ(Stat("inittab").st_uid, 1234u);
        EXPECT_EQ(Stat("inittab").st_gid, 5678u);
    }
    EXPECT_EQ(Names(), std::set<std::string>{"inittab"});
    // One byte longer than the table, so that a file that had grown would return a larger count
    // than table.size().
    std::string old(table.size() + 1, '\0');
    EXPECT_EQ(pread(reader, &old[0], old.size(), 0), static_cast<ssize_t>(table.size()));
    old.resize(table.size());
    EXPECT_EQ(old, table);
    close(reader);

    // The second edit works on the file the first one made, so mode and content have to survive
    // two replacements.
    RemoveInittabEntry(wxString::FromUTF8(Path("inittab")));
    EXPECT_EQ(Read("inittab"), table);
    EXPECT_EQ(Stat("inittab").st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), std::set<std::string>{"inittab"});
}

TEST_F(InittabFileTest, LinkAtThePathStaysALinkAndItsTargetIsEdited)
{
    ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
    MakeFile("real/inittab", "a\n" + kEntry, 0600);
    // The target is relative and is resolved from the link's directory. Renaming a new file onto
    // the link's own path would turn the link into a regular file and leave real/inittab unedited.
    ASSERT_EQ(symlink("real/inittab", Path("inittab").c_str()), 0);

    RemoveInittabEntry(wxString::FromUTF8(Path("inittab")));

    EXPECT_TRUE(S_ISLNK(Stat("inittab").st_mode));
    EXPECT_EQ(Read("real/inittab"), "a\n");
    EXPECT_EQ(Stat("real/inittab").st_mode & 07777, 0600u);
}

TEST_F(InittabFileTest, WhatIsNoRegularFileIsLeftAlone)
{
    ASSERT_EQ(mkdir(Path("directory").c_str(), 0755), 0);
    ASSERT_EQ(symlink("missing", Path("dangling").c_str()), 0);
    // Opening a FIFO normally waits for the other end, and nobody opens it here, so a careless
    // open would hang the test.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
    const std::set<std::string> before = Names();

    for (const char* name : {"absent", "directory", "dangling", "fifo"}) {
        const wxString path = wxString::FromUTF8(Path(name));
        // A failed read must leave the caller's string as it was, so it starts with a value that
        // no table here contains.
        wxString table = "untouched";
        EXPECT_FALSE(ReadInittab(path, table)) << name;
        EXPECT_EQ(table, "untouched") << name;
        EXPECT_FALSE(WriteInittab(path, "x\n")) << name;
        AddInittabEntry(path, "/etc/init.d/runcapi.rc");
        RemoveInittabEntry(path);
    }

    // Equal names show that "absent" was not created and that nothing was written through the
    // dangling link, which would have made "missing".
    EXPECT_EQ(Names(), before);
    EXPECT_TRUE(S_ISLNK(Stat("dangling").st_mode));
    EXPECT_TRUE(S_ISFIFO(Stat("fifo").st_mode));
}

TEST_F(InittabFileTest, UnchangedOrUnwritableTablesStayAsTheyAre)
{
    MakeFile("inittab", "id:2:initdefault:\n", 0644);
    // An edit puts a new file in the table's place, and that has another inode number. The same
    // number after the call shows that a table without the entry is not written again.
    const ino_t inode = Stat("inittab").st_ino;

    RemoveInittabEntry(wxString::FromUTF8(Path("inittab")));
    EXPECT_EQ(Stat("inittab").st_ino, inode);

    // A character that is no single byte cannot be written; the old table stays.
    EXPECT_FALSE(WriteInittab(wxString::FromUTF8(Path("inittab")), wxString::FromUTF8("\xe2\x82\xac\n")));
    // The euro sign lies above 255 and has no byte in ISO 8859-1. The old content is still whole,
    // so the table was not emptied before the conversion failed.
    EXPECT_EQ(Read("inittab"), "id:2:initdefault:\n");
    EXPECT_EQ(Names(), std::set<std::string>{"inittab"});
}

} // namespace
