// The installer with a damaged or hostile payload, the cases whose end only a
// whole run shows: the sample data.zip cut short and a file that is no archive
// at all (refused by the payload check, nothing changed), names the copy cannot
// create (found after the point of no return, the copy removed again), entries
// whose names try to leave the installation directory, and entries that claim
// gigabytes. Each damage of the archive's fields is a case of the payload
// check's own table (tests/unit/PayloadCheckTest.cpp).
//
// Most cases take the short way: -s -f with a kernel line the installer does
// not support, so no module is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/sandbox/Dialogue.h"
#include "tests/support/Checks.h"
#include "tests/support/FaultPackage.h"
#include "tests/support/InstallerInvariant.h"

namespace {

using namespace fault;

const std::string kInstall = "/usr/lib/vandor";
const std::vector<std::string> kUnattended = {"-s", "-f", "-c"};

const std::string& SampleArchive()
{
    static const std::string archive = ReadHostFile(PackageDir() + "/data.zip");
    return archive;
}

// Installs a package whose data.zip holds archive, the short way, and checks
// that the payload check refuses it: status 5, the banner and the abort, and
// nothing changed on the system.
RunResult InstallDamaged(Sandbox& sandbox, InstallerInvariant& invariant, const std::string& archive)
{
    const std::string package = PackageWith(sandbox, "pkg", "data.zip", archive);
    std::vector<std::string> argv = {package + "/setup"};
    argv.insert(argv.end(), kUnattended.begin(), kUnattended.end());
    EXPECT_TRUE(dialogue::HaveLocale("de_DE.utf8")) << "the locale de_DE.UTF-8 is missing: run scripts/make-locales.sh";
    RunOptions options = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
    options.env = {"LANG=de_DE.UTF-8"};
    const RunResult result = invariant.Run(argv, {5}, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, dialogue::kBanner + dialogue::kAborted);
    EXPECT_EQ(sandbox.Log().find("PreInstall"), std::string::npos) << sandbox.Log();
    EXPECT_TRUE(sandbox.Changes().empty()) << DescribeChanges(sandbox.Changes());
    return result;
}

// ---------------------------------------------------------------- refused by the check

TEST(FaultMatrixArchive, CutShortOrNoArchiveAtAllIsRefusedBeforeAnythingChanges)
{
    const std::string& sample = SampleArchive();
    for (const std::string& content : {sample.substr(0, sample.size() / 2), std::string("plain text, not an archive\n")}) {
        SCOPED_TRACE(std::to_string(content.size()) + " bytes");
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        InstallDamaged(sandbox, invariant, content);
        EXPECT_NE(sandbox.Log().find(": Couldn't read archive "), std::string::npos) << sandbox.Log();
    }
}

// ---------------------------------------------------------------- names the copy cannot create

const std::string kLibrary = "1/7/0/libcapi20.so.3";

// The data is whole, but the changed name has no place among the targets: the
// check refuses it, as the copy would, before anything changes.
TEST(FaultMatrixArchive, DamagedNameInTheDirectoryIsRefusedBeforeAnythingChanges)
{
    const struct {
        const char* what;
        size_t offset;   // from the central header's start
        char byte;
        std::string logged;
    } cases[] = {// The log shows the byte that is no UTF-8 as an escape.
                 {"a byte of the name flipped", 46 + 6, '\x93',
                  "Archive entry 1/7/0/\\x93ibcapi20.so.3 has no place to be installed: " + kInstall +
                      "/\\x93ibcapi20.so.3"},
                 {"directory index 5", 46, '5',
                  "Archive entry 5/7/0/libcapi20.so.3 has no place to be installed: 5/7/0/libcapi20.so.3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string archive = SampleArchive();
        archive[FindEntry(archive, kLibrary).central + c.offset] = c.byte;
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        InstallDamaged(sandbox, invariant, archive);
        EXPECT_TRUE(LogHas(sandbox, c.logged)) << sandbox.Log();
    }
}

// ---------------------------------------------------------------- hostile names

// Entry names are written with stand-ins of the same length and then put into
// the archive's headers byte for byte, so that nothing on the way normalises them.
// The check refuses the archive at its first entry (".", whose name the
// reader leaves empty) before anything is tried; PayloadCheckTest and
// PayloadTest take the names one by one.
struct HostileName {
    std::string name;
    // The path the copy's "Couldn't create file" would name; empty where the
    // name selects no component, so that the entry is passed over without a word.
    std::string logged;
};

TEST(FaultMatrixArchive, HostileNamesWriteNothingOutsideTheTargets)
{
    const std::vector<HostileName> hostile = {
        {".", ""},
        {"..", ""},
        {"../x", ""},
        {"/etc/x", ""},
        {"../7/0/x", "../7/0/x"},
        {"/etc/7/0/passwd", "etc/7/0/passwd"},
        {"1/7/0/..", kInstall + "/.."},
        {"1/7/0/.", kInstall + "/."},
        {"1/7/0/", kInstall + "/"},
        {"4/7/0/../../../../etc/passwd", kInstall + "/build/.."},
        {"5/7/0/x", "5/7/0/x"},
        {"ffffffffffffffffffff/7/0/x", "ffffffffffffffffffff/7/0/x"},
        {"7fffffffffffffff/7/0/x", "7fffffffffffffff/7/0/x"},
        {"-1/7/0/x", "-1/7/0/x"},
        // A NUL would cut the name short on its way to the system, as it
        // does in the log line.
        {std::string("1/7/0/..\0x", 10), kInstall + "/.."},
        {std::string("1/7/0/kept\0.txt", 15), kInstall + "/kept"},
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < hostile.size(); ++i)
        entries.push_back({std::string(hostile[i].name.size(), 'a' + i), "hostile\n"});
    entries.push_back({"1/7/0/kept.txt", "kept\n"});
    std::string archive = Archive(entries);
    for (size_t i = 0; i < hostile.size(); ++i) {
        const EntryLayout layout = FindEntry(archive, entries[i].name);
        ASSERT_NE(layout.central, std::string::npos);
        archive.replace(layout.local + 30, hostile[i].name.size(), hostile[i].name);
        archive.replace(layout.central + 46, hostile[i].name.size(), hostile[i].name);
    }

    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    InstallDamaged(sandbox, invariant, archive);

    EXPECT_TRUE(LogHas(sandbox, "Couldn't read the name of archive entry 0")) << sandbox.Log();
    for (const HostileName& h : hostile) {
        if (!h.logged.empty()) {
            EXPECT_FALSE(LogHas(sandbox, "Couldn't create file " + h.logged)) << h.name << "\n" << sandbox.Log();
        }
    }
}

// An entry without any name: the reader gives up there, and the copy with it.
TEST(FaultMatrixArchive, EntryWithAnEmptyNameFailsTheCopy)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    InstallDamaged(sandbox, invariant, Archive({{"", "no name\n"}, {"1/7/0/kept.txt", "kept\n"}}));
    EXPECT_NE(sandbox.Log().find(": Couldn't read archive "), std::string::npos) << sandbox.Log();
}

// ---------------------------------------------------------------- huge sizes

// An archive whose directory claims an entry of almost 4 GiB: the copy reads
// what is really there and fails on the difference, without trying to hold or
// write gigabytes. Normal mode shows the claimed size before it asks.
TEST(FaultMatrixArchive, EntryClaimingGigabytesIsShownThenRejected)
{
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        std::string archive = Archive({{"1/7/0/small.txt", "small\n"},
                                       {"1/7/0/huge.bin", Noise(64 << 10, 9), 0100644, stored},
                                       {"2/7/0/after.txt", "after\n"}});
        const EntryLayout huge = FindEntry(archive, "1/7/0/huge.bin");
        const std::uint32_t claimed = 0xfffffff0u;
        for (size_t field : {huge.local + 22, huge.central + 24})
            Put32(archive, field, claimed);
        if (stored)
            for (size_t field : {huge.local + 18, huge.central + 20})
                Put32(archive, field, claimed);

        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        const std::string package = PackageWith(sandbox, "pkg", "data.zip", archive);
        RunOptions options = InstallerInvariant::Options();
        options.stdinText = "\n\n";
        const RunResult result = invariant.Run({package + "/setup"}, {5}, options);

        EXPECT_NE(result.out.find(", required space 4.2GB\n"), std::string::npos) << result.out;
        EXPECT_TRUE(LogHas(sandbox, "Couldn't read archive entry 1/7/0/huge.bin")) << sandbox.Log();
        EXPECT_FALSE(sandbox.Exists(kInstall));
        invariant.UninstallAndExpectSystemBack();
    }
}

} // namespace
