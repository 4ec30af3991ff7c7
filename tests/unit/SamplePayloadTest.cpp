// The sample package's data.zip as the build made it, and the package builder
// that made it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/utils.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "payload/EntryName.h"
#include "setup/SetupFlags.h"

namespace {

struct ArchiveEntry {
    EntryName name;
    unsigned mode;   // upper 16 bits of the external attributes
    int method;
    std::string data;
    wxDateTime time;
};

// Loads the archive into memory, keyed by the whole entry name such as 4/1/0/linux.c. A file that
// cannot be opened gives an empty map, so callers check for that first; of two entries with one
// name the later one stays.
std::map<std::string, ArchiveEntry> ReadArchive(const std::string& path)
{
    std::map<std::string, ArchiveEntry> entries;
    wxFileInputStream file(path);
    if (!file.IsOk())
        return entries;
    wxZipInputStream zip(file);
    // GetNextEntry hands over an object that the caller must delete, and null after the last
    // entry, which ends the loop.
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        std::string data;
        char buffer[4096];
        while (size_t count = zip.Read(buffer, sizeof buffer).LastRead())
            data.append(buffer, count);
        entries[entry->GetInternalName().ToStdString()] = {SplitEntryName(entry->GetInternalName()),
                                                           entry->GetExternalAttributes() >> 16,
                                                           entry->GetMethod(), data, entry->GetDateTime()};
    }
    return entries;
}

// "DIR/NAME" of every entry the system selects.
std::set<std::string> Selected(const std::map<std::string, ArchiveEntry>& entries, std::uint32_t components,
                               std::uint32_t platform)
{
    std::set<std::string> files;
    for (const auto& item : entries) {
        // The masks are left out of the result: 1/7/2/libcapi20_64.so.3 becomes
        // 1/libcapi20_64.so.3, so the expected lists need not repeat them.
        if (IsEntrySelected(item.second.name, components, platform))
            files.insert(std::to_string(item.second.name.directoryIndex) + "/" +
                         item.second.name.fileName.ToStdString());
    }
    return files;
}

class SamplePackageTest : public ::testing::Test {
protected:
    wxInitializer initializer;
    // Must stay below initializer: members are constructed in this order, and wxWidgets has to be
    // initialized before ReadArchive uses its streams.
    const std::map<std::string, ArchiveEntry> entries = ReadArchive(PACKAGE_DIR "/data.zip");
};

TEST_F(SamplePackageTest, EachProcessorGetsWhatTheInstallationLinksTo)
{
    ASSERT_FALSE(entries.empty()) << "no " PACKAGE_DIR "/data.zip: build the package_dir target";
    const std::set<std::string> common = {
        "4/linux.c",  "4/linux.h",       "4/lcapibase.o",    "4/capi20.h",      "4/capiutil.h", "1/rmtcapi",
        "1/capicfg",  "1/tracer",        "1/libcapi20.so.2", "1/libcapi20.so.3", "2/liesmich.txt",
        "3/readme.txt"};
    std::set<std::string> x86_64 = common;
    x86_64.insert({"1/libcapi20_64.so.2", "1/libcapi20_64.so.3"});
    std::set<std::string> x86_64Gtk2 = x86_64;
    x86_64Gtk2.insert("1/capiview");

    const std::uint32_t all = ComponentDriver | ComponentConsole | ComponentGui;
    // The common files must come out for X86 alone and for X86_64 alone, so none of them may
    // depend on one processor. Gtk1 adds nothing here, while Gtk2 on X86_64 adds capiview.
    EXPECT_EQ(Selected(entries, all, PlatformX86), common);
    EXPECT_EQ(Selected(entries, all, PlatformX86 | PlatformGtk1), common);
    EXPECT_EQ(Selected(entries, all, PlatformX86_64), x86_64);
    EXPECT_EQ(Selected(entries, all, PlatformX86_64 | PlatformGtk2), x86_64Gtk2);

    // Console tools declined: no capicfg, no tracer; the driver's own tool stays.
    std::set<std::string> withoutConsole = common;
    withoutConsole.erase("1/capicfg");
    withoutConsole.erase("1/tracer");
    EXPECT_EQ(Selected(entries, ComponentDriver | ComponentGui, PlatformX86), withoutConsole);

    // No driver: the readmes still create the language directories.
    const std::set<std::string> noDriver = Selected(entries, ComponentConsole, PlatformX86);
    // A set counts 0 or 1, so 2 means that both are there. The readmes were also selected above
    // without the console component, so one shared component bit is enough.
    EXPECT_EQ(noDriver.count("2/liesmich.txt") + noDriver.count("3/readme.txt"), 2u);
    EXPECT_EQ(noDriver.count("4/linux.c"), 0u);
}

TEST_F(SamplePackageTest, EntriesCarryUnixModesAndTheModuleSourcesBuild)
{
    ASSERT_FALSE(entries.empty()) << "no " PACKAGE_DIR "/data.zip: build the package_dir target";
    for (const auto& item : entries) {
        // In directory 1 whatever is not a text file counts as executable, the shared libraries
        // too: 1/7/2/libcapi20_64.so.3 needs 0100755, 4/1/0/lcapibase.o needs 0100644.
        const bool executable = item.second.name.directoryIndex == 1 && item.first.find(".txt") == std::string::npos;
        EXPECT_EQ(item.second.mode, executable ? 0100755u : 0100644u) << item.first;
        EXPECT_TRUE(item.second.time.IsValid()) << item.first;
    }
    // The prebuilt object is a relocatable ELF object, the libraries shared ones.
    const std::string& object = entries.at("4/1/0/lcapibase.o").data;
    ASSERT_GT(object.size(), 18u);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(object.substr(0, 4), "\x7f" "ELF");
    // The ELF file type is a two-byte field at offset 16, low byte first in little-endian files.
    // The size check above keeps this index in range.
    EXPECT_EQ(object[16], 1);   // ET_REL
    EXPECT_EQ(entries.at("1/7/2/libcapi20_64.so.3").data[16], 3);   // ET_DYN
    EXPECT_NE(entries.at("4/1/0/linux.c").data.find("#ifndef _DRV_LINUX_"), std::string::npos);
    EXPECT_NE(entries.at("4/1/0/linux.c").data.find("#include \"linux.h\""), std::string::npos);
}

// The package builder, run as the build runs it.
class MakePayloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/makepayload-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }

    void Write(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        // The temporary stream is closed at the end of this statement, so the content is written
        // out before the mode is set. The chmod also makes the mode independent of the umask.
        std::ofstream(dir + "/" + name) << content;
        chmod((dir + "/" + name).c_str(), mode);
    }

    long Run(const std::string& options)
    {
        wxArrayString output, errors;
        // Given the output arrays, wxExecute waits for the program and returns its exit code, or
        // -1 if it could not be started, which matches neither of the codes the tests expect.
        return wxExecute(PACKAGE_DIR "/../tools/makepayload " + options, output, errors,
                         wxEXEC_NODISABLE | wxEXEC_NOEVENTS);
    }

    wxInitializer initializer;
    std::string dir;
};

TEST_F(MakePayloadTest, BuildsEntriesFromManifestLines)
{
    ASSERT_EQ(mkdir((dir + "/gen").c_str(), 0755), 0);
    Write("tool.sh", "#!/bin/sh\n", 0750);
    Write("gen/made.o", "object");
    Write("notes.txt", "notes");
    // A line gives directory index, component mask, platform mask and source file, then optionally
    // another name and an octal mode: the last one becomes 2/7/8/liesmich.txt with 0100604.
    // Comment, empty line and extra blanks or tabs must not matter.
    Write("manifest", "# comment\n\n"
                      "1 2 0 tool.sh\n"
                      "4\t1\t0  made.o\n"
                      " 2 7 8 notes.txt liesmich.txt 604\n");

    ASSERT_EQ(Run("-0 -d " + dir + "/gen " + dir + "/out.zip " + dir + "/manifest"), 0);

    const std::map<std::string, ArchiveEntry> made = ReadArchive(dir + "/out.zip");
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made.at("1/2/0/tool.sh").mode, 0100750u);   // the source's own mode
    EXPECT_EQ(made.at("1/2/0/tool.sh").data, "#!/bin/sh\n");
    EXPECT_EQ(made.at("4/1/0/made.o").data, "object");    // found through -d
    EXPECT_EQ(made.at("2/7/8/liesmich.txt").mode, 0100604u);
    for (const auto& item : made)
        EXPECT_EQ(item.second.method, wxZIP_METHOD_STORE) << item.first;

    struct stat info;
    ASSERT_EQ(stat((dir + "/notes.txt").c_str(), &info), 0);
    // Zip entries keep DOS times in steps of two seconds, so the recorded time may differ slightly
    // from the source's.
    EXPECT_LE(std::abs(made.at("2/7/8/liesmich.txt").time.GetTicks() - info.st_mtime), 2);
}

TEST_F(MakePayloadTest, MalformedManifestFailsWithoutAnArchive)
{
    Write("file", "x");
    for (const char* line : {"1 1 file\n", "1 1 0 missing\n", "1 1 0 file name 0799\n", "1 1 0 file name 755 extra\n",
                             "1 1 0 .\n"}) {
        SCOPED_TRACE(line);
        // A good line comes before the bad one, so an archive begun with the first entry must not
        // be left behind. The bad lines have a field too few, an absent source, a mode that is not
        // octal, a field too many and a directory as source.
        Write("manifest", std::string("1 1 0 file\n") + line);
        EXPECT_EQ(Run(dir + "/out.zip " + dir + "/manifest"), 1);
        EXPECT_FALSE(wxFileName::Exists(dir + "/out.zip"));
    }
}

} // namespace
