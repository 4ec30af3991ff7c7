// Payload entry names: splitting, selection and the file-name check that keeps
// every extracted file inside its target directory.
//
// Input: one byte of component bits, one of platform bits, then the entry name.
#include <cstddef>
#include <cstdint>

#include <wx/filename.h>

#include "fuzz/FuzzSupport.h"
#include "payload/EntryName.h"
#include "setup/SetupFlags.h"

namespace {

const char* const kTargetDir = "/usr/lib/vandor/build";

void CheckFileName(const wxString& fileName)
{
    FUZZ_CHECK(!fileName.Contains("/"));
    if (!IsPlainFileName(fileName))
        return;
    FUZZ_CHECK(!fileName.empty() && fileName != "." && fileName != "..");
    // Joined to its target directory, the name stays one component below it.
    const wxFileName inTarget(kTargetDir, fileName);
    FUZZ_CHECK(inTarget.GetFullPath() == wxString(kTargetDir) + "/" + fileName);
    FUZZ_CHECK(inTarget.GetPath() == kTargetDir);
    FUZZ_CHECK(wxFileName(wxString(), fileName).GetFullPath() == fileName);
}

void CheckSelection(const EntryName& entry, std::uint32_t components, std::uint32_t platform)
{
    const bool selected = IsEntrySelected(entry, components, platform);
    if (entry.componentBits == 0 || components == 0)
        FUZZ_CHECK(!selected);
    // Offering more components or more of the platform never deselects an entry.
    if (selected) {
        FUZZ_CHECK(IsEntrySelected(entry, components | 0xff, platform));
        FUZZ_CHECK(IsEntrySelected(entry, components, platform | 0xff));
    }
    // One processor at a time: an entry that wants both is never installed.
    const std::uint32_t bothProcessors = PlatformX86 | PlatformX86_64;
    if ((entry.platformBits & bothProcessors) == bothProcessors)
        FUZZ_CHECK(!IsEntrySelected(entry, 0xff, platform & ~PlatformX86_64));
}

void CheckRoundTrip(const EntryName& entry)
{
    if (entry.directoryIndex < 0 || entry.componentBits < 0 || entry.platformBits < 0 ||
        !IsPlainFileName(entry.fileName))
        return;
    const EntryName again =
        SplitEntryName(MakeEntryName(entry.directoryIndex, entry.componentBits, entry.platformBits, entry.fileName));
    FUZZ_CHECK(again.directoryIndex == entry.directoryIndex);
    FUZZ_CHECK(again.componentBits == entry.componentBits);
    FUZZ_CHECK(again.platformBits == entry.platformBits);
    FUZZ_CHECK(again.fileName == entry.fileName);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint32_t components = data[0];
    const std::uint32_t platform = data[1];
    const EntryName entry = SplitEntryName(TextFromBytes(data + 2, size - 2));
    CheckFileName(entry.fileName);
    CheckSelection(entry, components, platform);
    CheckRoundTrip(entry);
    return 0;
}
