// The payload check that runs before the point of no return: it must find
// every damage the copy would find, read nothing it need not read, and write
// nothing at all.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "PayloadFixture.h"
#include "tests/support/FaultPackage.h"

namespace {

class PayloadCheckTest : public PayloadTest {
protected:
    // Applies change to the central directory record of the named entry
    // (offsets as in the record: CRC at 16, compressed size at 20, size at 24).
    void ChangeDirectoryRecord(const std::string& entryName, const std::function<void(std::string&, size_t)>& change)
    {
        std::string bytes = ReadFile(ArchivePath());
        for (size_t record = bytes.find("PK\1\2"); record != std::string::npos; record = bytes.find("PK\1\2", record + 4)) {
            if (bytes.compare(record + 46, entryName.size(), entryName) == 0) {
                change(bytes, record);
                WriteFile(ArchivePath(), bytes);
                return;
            }
        }
        FAIL() << "no directory record for " << entryName;
    }

    // Adds amount to the 32-bit little-endian field at the position.
    static void AddToField(std::string& bytes, size_t at, int amount)
    {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        value += static_cast<std::uint32_t>(amount);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    }

    std::vector<Entry> SampleEntries() const
    {
        return {{"1/1/0/small", "small"},
                {"1/1/0/empty", ""},
                {"1/1/0/stored", Noise(700 * 1024, 1), 0100644, PayloadWriter::Stored},
                {"1/1/0/deflated", std::string(900 * 1024, 'z') + Noise(300 * 1024, 2)},
                {"2/1/0/last", "last"}};
    }
};

TEST_F(PayloadCheckTest, SoundPayloadPassesAndNothingIsWritten)
{
    WriteArchive(SampleEntries());
    EXPECT_TRUE(setup->CheckPayload());
    EXPECT_EQ(Files(), std::vector<std::string>{});
    EXPECT_TRUE(setup->calls.empty());
    EXPECT_EQ(setup->Log().find("Couldn't"), std::string::npos);
}

// Each damage fails the check, names the entry in the log, and leaves
// the file system as it was; the copy finds the same.
TEST_F(PayloadCheckTest, EveryKindOfDamageIsFound)
{
    const struct {
        const char* what;
        const char* entry;
        std::function<void()> damage;
    } cases[] = {
        {"stored byte", "1/1/0/stored", [this] { DamageEntryData(ArchivePath(), "1/1/0/stored", 500000); }},
        {"deflated byte", "1/1/0/deflated",
         [this] { DamageEntryData(ArchivePath(), "1/1/0/deflated", 2000); }},
        {"recorded CRC", "1/1/0/small",
         [this] { ChangeDirectoryRecord("1/1/0/small", [](std::string& b, size_t r) { AddToField(b, r + 16, 1); }); }},
        {"recorded size one more", "1/1/0/deflated",
         [this] { ChangeDirectoryRecord("1/1/0/deflated", [](std::string& b, size_t r) { AddToField(b, r + 24, 1); }); }},
        {"recorded size one less", "1/1/0/deflated",
         [this] { ChangeDirectoryRecord("1/1/0/deflated", [](std::string& b, size_t r) { AddToField(b, r + 24, -1); }); }},
        {"compressed data cut short", "1/1/0/deflated",
         [this] { ChangeDirectoryRecord("1/1/0/deflated", [](std::string& b, size_t r) { AddToField(b, r + 20, -40); }); }},
        {"stored sizes disagree", "1/1/0/stored",
         [this] { ChangeDirectoryRecord("1/1/0/stored", [](std::string& b, size_t r) { AddToField(b, r + 24, 1); }); }},
        {"local header gone", "1/1/0/small",
         [this] { ChangeDirectoryRecord("1/1/0/small", [](std::string& b, size_t r) { AddToField(b, r + 42, 1); }); }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteArchive(SampleEntries());
        c.damage();
        const std::string logLine = std::string(": Couldn't read archive entry ") + c.entry + "\n";
        const size_t logBefore = setup->Log().size();

        EXPECT_FALSE(setup->CheckPayload());
        EXPECT_NE(setup->Log().substr(logBefore).find(logLine), std::string::npos);
        EXPECT_EQ(Files(), std::vector<std::string>{});

        EXPECT_FALSE(setup->CopyFiles());
        wxFileName::Rmdir(Target(""), wxPATH_RMDIR_RECURSIVE);
    }
}

// Gives the entry named placeholder the name bytes in both of its headers,
// marked as UTF-8 or not. The archive writer takes names as text, so names
// that are not valid text are put in afterwards.
void RenameEntry(const std::string& archivePath, const std::string& placeholder, const std::string& bytes,
                 bool markedUtf8)
{
    ASSERT_EQ(bytes.size(), placeholder.size());
    std::ifstream in(archivePath, std::ios::binary);
    std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int renamed = 0;
    for (const auto& header : {std::make_pair(std::string("PK\3\4"), 30), std::make_pair(std::string("PK\1\2"), 46)}) {
        const size_t flags = header.second == 30 ? 6 : 8;
        for (size_t at = archive.find(header.first); at != std::string::npos; at = archive.find(header.first, at + 4)) {
            if (archive.compare(at + header.second, placeholder.size(), placeholder) != 0)
                continue;
            archive.replace(at + header.second, bytes.size(), bytes);
            archive[at + flags + 1] = static_cast<char>(markedUtf8 ? archive[at + flags + 1] | 0x08
                                                                   : archive[at + flags + 1] & ~0x08);
            ++renamed;
        }
    }
    ASSERT_EQ(renamed, 2) << placeholder;
    std::ofstream(archivePath, std::ios::binary | std::ios::trunc) << archive;
}

// Whatever the copy refuses, the check refuses first, writing nothing and
// naming the entry; the copy of the same archive fails too. The longest name
// the file system takes passes both.
TEST_F(PayloadCheckTest, CheckRefusesWhatTheCopyWouldRefuse)
{
    const std::string longest(255, 'n');
    const struct {
        const char* what;
        std::vector<Entry> entries;
        std::string renamedTo;   // bytes for the entry named "1/1/0/placeholder" (empty: none)
        bool markedUtf8;
        std::string logLine;     // what the check logs; empty: both pass
    } cases[] = {
        {"file named ..", {{"1/1/0/..", "parent"}}, "", false,
         "Archive entry 1/1/0/.. has no place to be installed: " + Target("..")},
        {"directory index past the table", {{"5/1/0/x.txt", "x"}}, "", false,
         "Archive entry 5/1/0/x.txt has no place to be installed: 5/1/0/x.txt"},
        {"marked UTF-8 but not UTF-8", {{"1/1/0/placeholder", "x"}}, "1/1/0/caf\xe9-latin1", true,
         "Couldn't read the name of archive entry 1"},
        {"Latin-1 not marked", {{"1/1/0/placeholder", "x"}}, "1/1/0/caf\xe9-latin1", false,
         "Archive entry 1/1/0/caf\\xe9-latin1 has no place to be installed: " + Target("caf\\xe9-latin1")},
        {"file where a target directory goes", {{"1/1/0/de", "file"}, {"2/1/0/x", "x"}}, "", false,
         "Archive entry 1/1/0/de has no place to be installed: " + Target("de")},
        {"target directory where a file went", {{"2/1/0/x", "x"}, {"1/1/0/de", "file"}}, "", false,
         "Archive entry 1/1/0/de has no place to be installed: " + Target("de")},
        {"name longer than the file system takes", {{"1/1/0/" + longest + "n", "long"}}, "", false,
         "Archive entry 1/1/0/" + longest + "n has no place to be installed: " + Target(longest + "n")},
        {"longest name", {{"1/1/0/" + longest, "long"}}, "", false, ""},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> entries = {{"1/1/0/first", "first"}};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        WriteArchive(entries);
        if (!c.renamedTo.empty())
            RenameEntry(ArchivePath(), "1/1/0/placeholder", c.renamedTo, c.markedUtf8);
        const size_t logBefore = setup->Log().size();

        EXPECT_EQ(setup->CheckPayload(), c.logLine.empty());
        const std::string log = setup->Log().substr(logBefore);
        if (!c.logLine.empty()) {
            EXPECT_NE(log.find(": " + c.logLine + "\n"), std::string::npos) << log;
        }
        EXPECT_EQ(Files(), std::vector<std::string>{});
        EXPECT_TRUE(setup->calls.empty());

        EXPECT_EQ(setup->CopyFiles(), c.logLine.empty());
        setup->calls.clear();
        wxFileName::Rmdir(Target(""), wxPATH_RMDIR_RECURSIVE);
    }
}

// The copy reads the file the check read, even when another file has since
// been put at the archive's name; where the check found no archive, the copy
// installs nothing.
TEST_F(PayloadCheckTest, CopyReadsTheArchiveThatWasChecked)
{
    WriteArchive({{"1/1/0/checked", "checked"}});
    EXPECT_TRUE(setup->CheckPayload());
    // A new file at the name, the checked one gone from it.
    ASSERT_EQ(remove(ArchivePath().c_str()), 0);
    WriteArchive({{"1/1/0/replaced", "replaced"}});
    EXPECT_TRUE(setup->CopyFiles());
    EXPECT_EQ(Files(), std::vector<std::string>{"install/checked"});
    EXPECT_EQ(ReadFile(Target("checked")), "checked");
    wxFileName::Rmdir(Target(""), wxPATH_RMDIR_RECURSIVE);

    ASSERT_EQ(remove(ArchivePath().c_str()), 0);
    EXPECT_TRUE(setup->CheckPayload());
    WriteArchive({{"1/1/0/replaced", "replaced"}});
    EXPECT_TRUE(setup->CopyFiles());
    EXPECT_EQ(Files(), std::vector<std::string>{});
}


// The sample package's data.zip damaged where a medium or a download damages
// it: cut short at 20 points spread over the whole archive (local headers,
// data, the central directory, its end record) and single bytes flipped in the
// fields each header has. The check must find every damage the copy would find,
// before anything is written; damage the copy reads past is no reason to stop.
// The selection is the one of an installation without the driver (console tools
// on a 32-bit system), so that the build sources are not read.
class SampleDamageTest : public PayloadCheckTest {
protected:
    static const std::string& Sample()
    {
        static const std::string archive = fault::ReadHostFile(std::string(PACKAGE_DIR) + "/data.zip");
        return archive;
    }

    static void Flip(std::string& archive, size_t at)
    {
        ASSERT_LT(at, archive.size());
        archive[at] = static_cast<char>(archive[at] ^ 0xff);
    }

    enum Found { ByTheCheck, ByTheCopy, Never };

    // Writes the damaged sample, checks it and copies it; returns who found the damage.
    Found CheckAndCopy(const std::string& archive)
    {
        WriteFile(ArchivePath(), archive);
        setup->components = ComponentConsole;
        setup->platform = PlatformX86;
        const bool checked = setup->CheckPayload();
        EXPECT_EQ(Files(), std::vector<std::string>{}) << "the check wrote something";
        const bool copied = setup->CopyFiles();
        wxFileName::Rmdir(Target(""), wxPATH_RMDIR_RECURSIVE);
        EXPECT_TRUE(checked || !copied) << "the check refused what the copy takes";
        return !checked ? ByTheCheck : !copied ? ByTheCopy : Never;
    }
};

TEST_F(SampleDamageTest, CutShortAnywhereTheCheckRefusesIt)
{
    ASSERT_GT(Sample().size(), 4000u);
    for (int step = 1; step < 21; ++step) {
        const size_t offset = Sample().size() * step / 21;
        SCOPED_TRACE("cut at byte " + std::to_string(offset) + " of " + std::to_string(Sample().size()));
        const size_t logged = setup->Log().size();
        EXPECT_EQ(CheckAndCopy(Sample().substr(0, offset)), ByTheCheck);
        EXPECT_NE(setup->Log().find(": Couldn't read archive ", logged), std::string::npos) << setup->Log();
    }
}

TEST_F(SampleDamageTest, NoArchiveAtAllIsRefused)
{
    for (const std::string& content : {std::string(), Noise(64 << 10, 7), std::string(4096, '\0')}) {
        SCOPED_TRACE(std::to_string(content.size()) + " bytes");
        const size_t logged = setup->Log().size();
        EXPECT_EQ(CheckAndCopy(content), ByTheCheck);
        EXPECT_NE(setup->Log().find(": Couldn't read archive ", logged), std::string::npos) << setup->Log();
    }
}

// Local header fields from the header's start: 14 CRC, 18 compressed size,
// 22 size, 26 name length, 30 name. Central header: 16 CRC, 20 compressed size,
// 24 size, 28 name length, 38 external attributes, 42 local header offset,
// 46 name. End record: 10 entry count, 12 directory size, 16 directory offset.
TEST_F(SampleDamageTest, ChangedBytesAreFoundBeforeTheCopyOrNotAtAll)
{
    const std::string library = "1/7/0/libcapi20.so.3";
    const std::string unselected = "4/1/0/linux.c";   // a build source: the driver is not selected
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        Found found;
        const char* logged = ": Couldn't read archive ";   // when the check finds it
    } cases[] = {
        {"local signature of an unselected entry", [&](std::string& a) { Flip(a, fault::FindEntry(a, unselected).local); }, Never},
        {"local signature", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).local + 1); }, ByTheCheck},
        {"local compressed size", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).local + 19); }, Never},
        {"local name length", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).local + 26); }, ByTheCheck},
        {"local name", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).local + 30 + 6); }, Never},
        {"first data byte", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).data); }, ByTheCheck},
        {"middle data byte", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).data + 700); }, ByTheCheck},
        {"central CRC", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).central + 16); }, ByTheCheck},
        {"central size", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).central + 27); }, ByTheCheck},
        {"central name", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).central + 46 + 6); }, ByTheCheck,
         " has no place to be installed: "},
        {"central directory index becomes 5", [&](std::string& a) { a[fault::FindEntry(a, library).central + 46] = '5'; },
         ByTheCheck, " has no place to be installed: "},
        {"central attributes", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).central + 41); }, Never},
        {"central local offset", [&](std::string& a) { Flip(a, fault::FindEntry(a, library).central + 42); }, ByTheCheck},
        {"end record entry count", [&](std::string& a) { Flip(a, fault::FindEndRecord(a) + 10); }, Never},
        {"end record directory size", [&](std::string& a) { Flip(a, fault::FindEndRecord(a) + 12); }, Never},
        {"end record directory offset", [&](std::string& a) { Flip(a, fault::FindEndRecord(a) + 16); }, ByTheCheck},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive = Sample();
        c.damage(archive);
        ASSERT_NE(archive, Sample());
        const size_t logged = setup->Log().size();
        const Found found = CheckAndCopy(archive);
        EXPECT_EQ(found, c.found);
        if (found == ByTheCheck) {
            EXPECT_NE(setup->Log().find(c.logged, logged), std::string::npos) << setup->Log().substr(logged);
        }
    }
}

// Only what will be copied is read: damage in an entry of a declined
// component does not stop the installation.
TEST_F(PayloadCheckTest, EntriesOutsideTheSelectionAreNotRead)
{
    WriteArchive({{"1/2/0/console", Noise(100000, 3)}, {"1/1/0/driver", "driver"}});
    DamageEntryData(ArchivePath(), "1/2/0/console", 5000);
    setup->components = 1;
    EXPECT_TRUE(setup->CheckPayload());
    setup->components = 3;
    EXPECT_FALSE(setup->CheckPayload());
}

// A FIFO would block the open and every read (with no writer, for ever); a
// device may never end. None is opened, and each step says so at once.
TEST_F(PayloadCheckTest, ArchiveThatIsNoRegularFileIsNotRead)
{
    const struct {
        const char* what;
        std::function<int(const std::string&)> make;
    } cases[] = {{"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0644); }},
                 {"link to a device", [](const std::string& path) { return symlink("/dev/zero", path.c_str()); }},
                 {"directory", [](const std::string& path) { return mkdir(path.c_str(), 0755); }}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(ArchivePath()), 0);
        const auto started = std::chrono::steady_clock::now();

        EXPECT_EQ(setup->GetPayloadSize(), 0);
        EXPECT_FALSE(setup->CheckPayload());
        EXPECT_FALSE(setup->CopyFiles());

        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_NE(setup->Log().find(": Couldn't read archive " + ArchivePath() + ": not a regular file\n"),
                  std::string::npos);
        EXPECT_TRUE(setup->calls.empty());
        EXPECT_EQ(Files(), std::vector<std::string>{});
        ASSERT_EQ(remove(ArchivePath().c_str()), 0);
    }
}

// The front-end is asked between the pieces of an entry, so that an interrupt
// does not wait for a large entry's end.
TEST_F(PayloadCheckTest, CheckStopsWithinAnEntryWhenTheFrontEndSaysSo)
{
    WriteArchive({{"1/1/0/big", std::string(5 * 1024 * 1024, 'b')}, {"1/1/0/next", "next"}});
    setup->stopCheckAt = 3;
    EXPECT_FALSE(setup->CheckPayload());
    EXPECT_EQ(setup->checkCalls, 3);
    EXPECT_NE(setup->Log().find(": Payload check stopped\n"), std::string::npos);
    EXPECT_EQ(setup->Log().find("Couldn't"), std::string::npos);
}

} // namespace
