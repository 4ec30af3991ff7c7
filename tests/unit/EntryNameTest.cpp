#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "payload/EntryName.h"

namespace {

struct SplitCase {
    const char* label;       // the row's test name
    const char* entry;
    long directoryIndex;
    long componentBits;
    long platformBits;
    const char* fileName;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.label;
}

class SplitEntryNameTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitEntryNameTest, ReadsTheFourFields)
{
    const SplitCase& c = GetParam();
    SCOPED_TRACE(std::string("entry \"") + c.entry + "\"");
    const EntryName entry = SplitEntryName(c.entry);
    EXPECT_EQ(entry.directoryIndex, c.directoryIndex);
    EXPECT_EQ(entry.componentBits, c.componentBits);
    EXPECT_EQ(entry.platformBits, c.platformBits);
    EXPECT_EQ(entry.fileName, c.fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitEntryNameTest,
    ::testing::Values(
        SplitCase{"Tool", "1/1/0/rmtcapi", 1, 1, 0, "rmtcapi"},
        SplitCase{"HexadecimalFields", "4/a/F/linux.c", 4, 10, 15, "linux.c"},
        SplitCase{"DotsInTheName", "1/7/8/lib.so.2", 1, 7, 8, "lib.so.2"},
        SplitCase{"TwoDigitFields", "10/ff/0/x", 16, 255, 0, "x"},
        // Only the fourth field names the file: no subdirectories.
        SplitCase{"SubdirectoryCutOff", "1/1/0/sub/file", 1, 1, 0, "sub"},
        // Empty middle fields count; names do not shift into the next field.
        SplitCase{"EmptyComponentField", "1//0/f", 1, 0, 0, "f"},
        SplitCase{"EmptyPlatformField", "1/1//f", 1, 1, 0, "f"},
        // Missing fields are empty.
        SplitCase{"NoFileName", "1/1/0", 1, 1, 0, ""},
        SplitCase{"NoPlatformField", "1/1", 1, 1, 0, ""},
        SplitCase{"EmptyName", "", -1, 0, 0, ""},
        SplitCase{"DotDot", "1/1/0/..", 1, 1, 0, ".."},
        // A directory field that is not a number names no target directory,
        // even where ToLong would have read a leading part of it.
        SplitCase{"DirectoryNotANumber", "zz/1/0/f", -1, 1, 0, "f"},
        SplitCase{"DirectoryWithTrailingLetter", "1g/1/0/f", -1, 1, 0, "f"},
        SplitCase{"NegativeDirectory", "-1/1/0/f", -1, 1, 0, "f"},
        SplitCase{"ComponentsWithTrailingLetter", "1/1g/0/f", 1, 0, 0, "f"},
        SplitCase{"PlatformWithTrailingLetter", "1/1/8x/f", 1, 1, 0, "f"}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.label); });

// A name is read whole past a NUL: cutting it there would turn "kept\0.txt"
// into a plain "kept". In a number field a NUL ends the number, as in the
// library's conversion.
TEST(SplitEntryNameTest, NamesAreReadWholePastANul)
{
    const EntryName entry = SplitEntryName(wxString(L"1/7/0/kept\0.txt", 15));
    EXPECT_EQ(entry.directoryIndex, 1);
    EXPECT_EQ(entry.fileName, wxString(L"kept\0.txt", 9));
    EXPECT_FALSE(IsPlainFileName(entry.fileName));
    EXPECT_EQ(SplitEntryName(wxString(L"1\0/7/0/f", 9)).directoryIndex, 1);
}

TEST(MakeEntryNameTest, WritesHexadecimalFieldsThatSplitBack)
{
    const wxString name = MakeEntryName(4, 10, 8, "capi20.h");
    EXPECT_EQ(name, "4/a/8/capi20.h");
    const EntryName entry = SplitEntryName(name);
    EXPECT_EQ(entry.directoryIndex, 4);
    EXPECT_EQ(entry.componentBits, 10);
    EXPECT_EQ(entry.platformBits, 8);
    EXPECT_EQ(entry.fileName, "capi20.h");
}

struct SelectCase {
    long componentBits;
    long platformBits;
    std::uint32_t components;
    std::uint32_t platform;
    bool selected;
};

// The row's name: the entry's component and platform bits, then the run's,
// say Entry_C1_P8_Run_C7_P10.
std::string SelectName(const SelectCase& c)
{
    return "Entry_C" + std::to_string(c.componentBits) + "_P" + std::to_string(c.platformBits) + "_Run_C" +
           std::to_string(c.components) + "_P" + std::to_string(c.platform);
}

void PrintTo(const SelectCase& c, std::ostream* os)
{
    *os << SelectName(c);
}

class IsEntrySelectedTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(IsEntrySelectedTest, AppliesComponentAndPlatformRules)
{
    const SelectCase& c = GetParam();
    EntryName entry;
    entry.directoryIndex = 1;
    entry.componentBits = c.componentBits;
    entry.platformBits = c.platformBits;
    entry.fileName = "f";
    EXPECT_EQ(IsEntrySelected(entry, c.components, c.platform), c.selected)
        << "component bits " << c.componentBits << ", platform bits " << c.platformBits << ", components "
        << c.components << ", platform " << c.platform;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsEntrySelectedTest,
    ::testing::Values(
        // Platform bits 0 fit every system; the component decides.
        SelectCase{1, 0, 7, 1, true}, SelectCase{1, 0, 6, 2, false}, SelectCase{1, 0, 1, 0, true},
        // Component bits 0 are never selected.
        SelectCase{0, 0, 7, 15, false},
        // Console tools declined.
        SelectCase{2, 0, 5, 1, false}, SelectCase{2, 0, 7, 1, true},
        // One shared component bit is enough.
        SelectCase{6, 0, 2, 1, true}, SelectCase{7, 0, 4, 2, true},
        // x86_64 with GTK 2 (platform 10).
        SelectCase{1, 8, 7, 10, true}, SelectCase{1, 4, 7, 10, false}, SelectCase{1, 1, 7, 10, false},
        SelectCase{1, 2, 7, 10, true}, SelectCase{1, 10, 7, 10, true}, SelectCase{1, 10, 7, 9, false},
        SelectCase{1, 2, 7, 1, false}, SelectCase{1, 1, 7, 9, true},
        // Both processor bits: no system offers both.
        SelectCase{1, 3, 7, 0, false}, SelectCase{1, 3, 7, 1, false}, SelectCase{1, 3, 7, 2, false},
        SelectCase{1, 3, 7, 5, false}, SelectCase{1, 3, 7, 6, false}, SelectCase{1, 3, 7, 9, false},
        SelectCase{1, 3, 7, 10, false}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return SelectName(info.param); });

TEST(IsPlainFileNameTest, AcceptsOnlyOneComponentInsideTheDirectory)
{
    for (const char* name : {"", ".", "..", "a/b", "/"})
        EXPECT_FALSE(IsPlainFileName(name)) << '"' << name << '"';
    for (const char* name : {"...", ".hidden", "a b", "..x", "linux.c"})
        EXPECT_TRUE(IsPlainFileName(name)) << '"' << name << '"';
}

// The system would see these names cut short at the NUL.
TEST(IsPlainFileNameTest, RejectsANameWithANul)
{
    for (const std::string& name : {std::string("..\0x", 4), std::string(".\0", 2), std::string("kept\0.txt", 9),
                                   std::string("\0", 1)}) {
        const wxString fileName(name.data(), wxConvUTF8, name.size());
        ASSERT_EQ(fileName.length(), name.size());
        EXPECT_FALSE(IsPlainFileName(fileName)) << name.size();
    }
}

} // namespace
