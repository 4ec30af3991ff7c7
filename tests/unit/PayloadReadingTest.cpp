// The archive reading behind CopyFiles and GetPayloadSize on archives whose
// directory and data do not fit the reader's read-ahead: every byte must come
// out where it belongs, wherever the reads fall.
#include <stdlib.h>

#include <string>
#include <vector>

#include "PayloadFixture.h"

namespace {

class PayloadReadingTest : public PayloadTest {
protected:
    // The archive with a comment after its end record; the reader then has to
    // search backwards for the end record instead of finding it in the last
    // 22 bytes.
    static std::string WithComment(std::string archive, size_t length)
    {
        const size_t lengthField = archive.size() - 2;
        archive[lengthField] = static_cast<char>(length & 0xff);
        archive[lengthField + 1] = static_cast<char>(length >> 8);
        return archive + std::string(length, 'c');
    }

    // Data deflate packs well, so that little input makes much output.
    static std::string Text(size_t length, unsigned seed)
    {
        std::string text;
        while (text.size() < length)
            text += "line " + std::to_string(seed++ % 5000) + " of the sample text\n";
        text.resize(length);
        return text;
    }

    // Entries of 1 byte up to several times the read-ahead, stored, deflated
    // noise and deflated text, between runs of small ones, and enough long
    // names that the central directory alone is larger than the read-ahead.
    static std::vector<Entry> MixedEntries()
    {
        std::vector<Entry> entries;
        const size_t sizes[] = {1, 4095, 256 * 1024 - 1, 256 * 1024, 256 * 1024 + 1, 3 * 1024 * 1024 + 17};
        unsigned seed = 10;
        for (size_t big : sizes) {
            for (const char* kind : {"stored", "noise", "text"}) {
                const std::string name = "big-" + std::to_string(big) + "-" + kind;
                const bool stored = std::string(kind) == "stored";
                entries.push_back({"1/1/0/" + name, std::string(kind) == "text" ? Text(big, ++seed) : Noise(big, ++seed),
                                   0100644, stored ? PayloadWriter::Stored : PayloadWriter::Deflated});
                for (int i = 0; i < 60; ++i) {
                    const std::string small = "small-" + std::to_string(entries.size()) + std::string(190, 'x');
                    entries.push_back({"2/1/0/" + small, small + std::to_string(i), 0100644,
                                       i % 2 ? PayloadWriter::Stored : PayloadWriter::Deflated});
                }
            }
        }
        return entries;
    }

    std::string TargetOf(const Entry& entry) const
    {
        const std::string file = entry.name.substr(entry.name.rfind('/') + 1);
        return root + "/install" + (entry.name[0] == '2' ? "/de/" : "/") + file;
    }
};

TEST_F(PayloadReadingTest, EveryEntryComesOutWholeWhereverTheReadsFall)
{
    const std::vector<Entry> entries = MixedEntries();
    WriteArchive(entries);
    long long total = 0;
    for (const Entry& entry : entries)
        total += static_cast<long long>(entry.data.size());

    // The archive plain, with comments up to the longest the format allows
    // (the library's own search for the end record reaches comments of up to
    // 65531 bytes), and last appended to other data (a self-extracting
    // program, say), so that every offset it records is short by that data's
    // length.
    const std::string plain = ReadFile(ArchivePath());
    ASSERT_GE(plain.size(), 22u);
    const struct {
        size_t comment;
        size_t before;
    } variants[] = {{0, 0}, {40000, 0}, {65531, 0}, {65532, 0}, {65533, 0}, {65534, 0}, {65535, 0}, {65535, 5000}};
    for (const auto& variant : variants) {
        SCOPED_TRACE("comment of " + std::to_string(variant.comment) + " bytes, after " +
                     std::to_string(variant.before) + " bytes of other data");
        WriteFile(ArchivePath(), std::string(variant.before, 's') + WithComment(plain, variant.comment));
        setup->calls.clear();

        EXPECT_EQ(setup->GetPayloadSize(), total);
        EXPECT_TRUE(setup->CopyFiles());

        ASSERT_EQ(setup->calls.size(), entries.size());
        EXPECT_EQ(setup->calls.back().total, static_cast<int>(entries.size()));
        for (const Entry& entry : entries) {
            const std::string path = TargetOf(entry);
            ASSERT_EQ(ReadFile(path), entry.data) << path;
        }
        wxFileName::Rmdir(Target(""), wxPATH_RMDIR_RECURSIVE);
    }
    EXPECT_EQ(setup->Log().find("Couldn't"), std::string::npos);
}

// Reading the archive sets TZ for a while (to the zone an unset TZ means);
// afterwards the environment is as it was.
TEST_F(PayloadReadingTest, TimeZoneSettingIsLeftAsItWas)
{
    WriteArchive({{"1/1/0/a", "a"}});
    const char* saved = getenv("TZ");
    const std::string savedValue = saved ? saved : "";

    for (const char* value : {static_cast<const char*>(nullptr), "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        SCOPED_TRACE(value ? value : "unset");
        if (value)
            setenv("TZ", value, 1);
        else
            unsetenv("TZ");

        setup->GetPayloadSize();
        EXPECT_TRUE(setup->CopyFiles());

        const char* after = getenv("TZ");
        if (value)
            EXPECT_STREQ(after, value);
        else
            EXPECT_EQ(after, nullptr);
        struct stat info;
        ASSERT_EQ(stat(Target("a").c_str(), &info), 0);
        tzset();
        EXPECT_EQ(info.st_mtime, EntryTime().GetTicks());
    }

    if (saved)
        setenv("TZ", savedValue.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Archives as another archiver writes them: with Zip64 size fields in the
// local headers, and streamed, with the sizes only in data descriptors after
// the data. The sizes that count are the central directory's.
TEST_F(PayloadReadingTest, ArchivesOfAnotherWriterAreRead)
{
    const std::vector<Entry> entries = {{"1/1/0/text", Text(400000, 1)},
                                        {"1/1/0/noise.bin", Noise(300000, 2)},
                                        {"1/1/0/tiny", "x"}};
    const std::string source = root + "/cwd/source";
    ASSERT_TRUE(wxFileName::Mkdir(source + "/1/1/0", 0755, wxPATH_MKDIR_FULL));
    for (const Entry& entry : entries)
        WriteFile(source + "/" + entry.name, entry.data);

    const struct {
        const char* what;
        const char* command;
        unsigned localFlags;   // bit 3: sizes in a data descriptor
    } cases[] = {{"zip64 sizes", "zip -q -D -fz -n .bin '%s' 1/1/0/text 1/1/0/noise.bin 1/1/0/tiny", 0},
                 {"data descriptors", "zip -q -D -n .bin - 1/1/0/text 1/1/0/noise.bin 1/1/0/tiny | cat >'%s'", 8}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(ArchivePath().c_str());
        const std::string command = "cd '" + source + "' && " + wxString::Format(c.command, ArchivePath()).ToStdString();
        ASSERT_EQ(system(command.c_str()), 0);
        const std::string bytes = ReadFile(ArchivePath());
        ASSERT_GT(bytes.size(), 8u);
        ASSERT_EQ(static_cast<unsigned char>(bytes[6]) & 8u, c.localFlags);

        EXPECT_EQ(setup->GetPayloadSize(), 400000 + 300000 + 1);
        EXPECT_TRUE(setup->CheckPayload());
        EXPECT_TRUE(setup->CopyFiles());
        for (const Entry& entry : entries)
            EXPECT_EQ(ReadFile(Target(entry.name.substr(6))), entry.data) << entry.name;
        wxFileName::Rmdir(Target(""), wxPATH_RMDIR_RECURSIVE);
    }
    EXPECT_EQ(setup->Log().find("Couldn't"), std::string::npos);
}

} // namespace
