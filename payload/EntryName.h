#pragma once

#include <cstdint>

#include <wx/string.h>

// The four fields of a payload entry name: "DIR/COMPONENTS/PLATFORM/NAME",
// the numbers hexadecimal.
struct EntryName {
    long directoryIndex = 0;
    long componentBits = 0;
    long platformBits = 0;
    wxString fileName;
};

EntryName SplitEntryName(const wxString& internalName);

// Selected when the component bits share one with components and every
// platform bit is offered by platform.
bool IsEntrySelected(const EntryName& entry, std::uint32_t components, std::uint32_t platform);
