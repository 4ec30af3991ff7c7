// The installer with a damaged or hostile payload: the sample data.zip cut
// short at many offsets, with single bytes changed in its headers and its
// data, empty or not an archive at all, entries whose names try to leave the
// installation directory, and entries that claim gigabytes. Every run must end
// with its status, write nothing outside the installer's places, and a final
// uninstallation must leave the system as it was.
//
// Most cases take the short way: -s -f with a kernel line the installer does
// not support, so no module is built.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

bool LogHas(const Sandbox& sandbox, const std::string& entry)
{
    return sandbox.Log().find(": " + entry + "\n") != std::string::npos;
}

// Installs a package whose data.zip holds archive, the short way, checks the
// run and the final uninstallation, and returns the installation's result.
RunResult InstallDamaged(Sandbox& sandbox, InstallerInvariant& invariant, const std::string& archive,
                         const std::set<int>& statuses)
{
    const std::string package = PackageWith(sandbox, "pkg", "data.zip", archive);
    std::vector<std::string> argv = {package + "/setup"};
    argv.insert(argv.end(), kUnattended.begin(), kUnattended.end());
    const RunOptions options = InstallerInvariant::Options(InstallerInvariant::kUnsupportedRelease);
    const RunResult result = invariant.Run(argv, statuses, options, InstallerInvariant::FaultReports::Allowed);
    if (result.exitStatus == 5) {
        EXPECT_FALSE(sandbox.Exists(kInstall)) << "not rolled back";
    }
    invariant.UninstallAndExpectSystemBack(options);
    return result;
}

// ---------------------------------------------------------------- truncated

class TruncatedArchiveTest : public ::testing::TestWithParam<int> {};

// Cut at the k-th of 21 equal steps through the archive: every part is hit,
// local headers, data, the central directory and its end record.
TEST_P(TruncatedArchiveTest, IsRejectedAndRolledBack)
{
    const size_t offset = SampleArchive().size() * GetParam() / 21;
    SCOPED_TRACE("cut at byte " + std::to_string(offset) + " of " + std::to_string(SampleArchive().size()));
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);

    InstallDamaged(sandbox, invariant, SampleArchive().substr(0, offset), {5});

    EXPECT_NE(sandbox.Log().find(": Couldn't read archive "), std::string::npos) << sandbox.Log();
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, TruncatedArchiveTest, ::testing::Range(1, 21));

// ---------------------------------------------------------------- changed bytes

struct DamageCase {
    const char* name;
    std::set<int> statuses;
    void (*damage)(std::string& archive);
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kLibrary = "1/7/0/libcapi20.so.3";
const std::string kFirst = "4/1/0/linux.c";   // not selected on the short way

void Flip(std::string& archive, size_t at)
{
    ASSERT_LT(at, archive.size());
    archive[at] = static_cast<char>(archive[at] ^ 0xff);
}

class DamagedArchiveTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchiveTest, EndsWithItsStatusAndLeavesNothingBehind)
{
    std::string archive = SampleArchive();
    GetParam().damage(archive);
    ASSERT_NE(archive, SampleArchive());
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);

    InstallDamaged(sandbox, invariant, archive, GetParam().statuses);
}

// Local header fields from the header's start: 14 CRC, 18 compressed size,
// 22 size, 26 name length. Central header: 16 CRC, 20 compressed size,
// 24 size, 28 name length, 38 external attributes, 42 local header offset,
// 46 name. End record: 10 entry count, 12 directory size, 16 directory offset.
// Status 0 is allowed where the data stays intact and the reader may take the
// damaged field's value from the other header, or where the damage only
// renames a file inside the installation directory.
INSTANTIATE_TEST_SUITE_P(
    FaultMatrix, DamagedArchiveTest,
    ::testing::Values(
        DamageCase{"LocalSignatureOfAnUnselectedEntry", {0, 5},
                   [](std::string& a) { Flip(a, FindEntry(a, kFirst).local); }},
        DamageCase{"LocalSignature", {5}, [](std::string& a) { Flip(a, FindEntry(a, kLibrary).local + 1); }},
        DamageCase{"LocalCompressedSize", {0, 5},
                   [](std::string& a) { Flip(a, FindEntry(a, kLibrary).local + 19); }},
        DamageCase{"LocalNameLength", {5}, [](std::string& a) { Flip(a, FindEntry(a, kLibrary).local + 26); }},
        DamageCase{"LocalName", {0, 5}, [](std::string& a) { Flip(a, FindEntry(a, kLibrary).local + 30 + 6); }},
        DamageCase{"FirstDataByte", {5}, [](std::string& a) { Flip(a, FindEntry(a, kLibrary).data); }},
        DamageCase{"MiddleDataByte", {5}, [](std::string& a) { Flip(a, FindEntry(a, kLibrary).data + 700); }},
        DamageCase{"CentralCrc", {0, 5}, [](std::string& a) { Flip(a, FindEntry(a, kLibrary).central + 16); }},
        DamageCase{"CentralSize", {0, 5}, [](std::string& a) { Flip(a, FindEntry(a, kLibrary).central + 27); }},
        DamageCase{"CentralName", {0, 5},
                   [](std::string& a) { Flip(a, FindEntry(a, kLibrary).central + 46 + 6); }},
        DamageCase{"CentralDirectoryIndexBecomesFive", {5},
                   [](std::string& a) { a[FindEntry(a, kLibrary).central + 46] = '5'; }},
        DamageCase{"CentralAttributes", {0, 5},
                   [](std::string& a) { Flip(a, FindEntry(a, kLibrary).central + 41); }},
        DamageCase{"CentralLocalOffset", {5},
                   [](std::string& a) { Flip(a, FindEntry(a, kLibrary).central + 42); }},
        DamageCase{"EndRecordEntryCount", {0, 5}, [](std::string& a) { Flip(a, FindEndRecord(a) + 10); }},
        DamageCase{"EndRecordDirectorySize", {0, 5}, [](std::string& a) { Flip(a, FindEndRecord(a) + 12); }},
        DamageCase{"EndRecordDirectoryOffset", {5}, [](std::string& a) { Flip(a, FindEndRecord(a) + 16); }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- not an archive

TEST(FaultMatrixArchive, EmptyFileOrNoArchiveAtAllIsRejected)
{
    for (const std::string& content : {std::string(), std::string("plain text, not an archive\n"),
                                       Noise(64 << 10, 7), std::string(4096, '\0')}) {
        SCOPED_TRACE(std::to_string(content.size()) + " bytes");
        Sandbox sandbox;
        InstallerInvariant invariant(sandbox);
        InstallDamaged(sandbox, invariant, content, {5});
        EXPECT_NE(sandbox.Log().find(": Couldn't read archive "), std::string::npos) << sandbox.Log();
    }
}

// ---------------------------------------------------------------- hostile names

// Entry names are written with stand-ins of the same length and then put into
// the archive's headers byte for byte, so that nothing on the way normalises them.
struct HostileName {
    std::string name;
    // The path "Couldn't create file" names; empty where the name selects no
    // component, so that the entry is passed over without a word.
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
    InstallDamaged(sandbox, invariant, archive, {5});

    for (const HostileName& h : hostile) {
        if (!h.logged.empty()) {
            EXPECT_TRUE(LogHas(sandbox, "Couldn't create file " + h.logged)) << h.name << "\n" << sandbox.Log();
        }
    }
}

// An entry without any name: the reader gives up there, and the copy with it.
TEST(FaultMatrixArchive, EntryWithAnEmptyNameFailsTheCopy)
{
    Sandbox sandbox;
    InstallerInvariant invariant(sandbox);
    InstallDamaged(sandbox, invariant, Archive({{"", "no name\n"}, {"1/7/0/kept.txt", "kept\n"}}), {5});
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
