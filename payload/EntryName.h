// The name of an entry in the payload archive: target directory, components, platforms and file name.
#pragma once

#include <cstdint>

#include <wx/strconv.h>
#include <wx/string.h>

// The four fields of a payload entry name: "DIR/COMPONENTS/PLATFORM/NAME",
// the numbers hexadecimal.
struct EntryName {
    long directoryIndex = 0;
    long componentBits = 0;
    long platformBits = 0;
    wxString fileName;
};

// Splits an entry's internal name ("/" separated); anything after the fourth
// field is ignored. A number field that is missing or not hexadecimal reads as
// 0, except the directory index, which then names no target directory (-1).
EntryName SplitEntryName(const wxString& internalName);

// The internal name of an entry with these fields, the numbers in hexadecimal.
wxString MakeEntryName(long directoryIndex, long componentBits, long platformBits, const wxString& fileName);

// Selected when the component bits share one with components and every
// platform bit is offered by platform.
bool IsEntrySelected(const EntryName& entry, std::uint32_t components, std::uint32_t platform);

// A file name that stays inside its target directory: one path component,
// neither empty nor "." nor "..", without a NUL character.
bool IsPlainFileName(const wxString& fileName);

// Entry names that the archive does not mark as UTF-8 are in whatever encoding
// the archiver used, which need not be valid text in the current locale (an
// archiver writing Latin-1). They are read with this conversion, every byte
// one character, so that no entry loses its name and nothing depends on the
// locale. Names marked as UTF-8 are read as UTF-8 whatever the conversion.
wxMBConv& EntryNameConversion();

// An entry's name as the installer uses it. A name read with the conversion
// above is taken as UTF-8, which is how file names reach the file system here;
// false when its bytes are not valid UTF-8, as no text name would then create
// the file under its own bytes, and text is the name with its bytes above
// 0x7f written as "\xNN".
bool EntryNameAsText(const wxString& storedName, bool markedUtf8, wxString& text);

// The name under which a file named fileName is made: the string whose
// conversion for the file system, which follows the locale, gives exactly
// fileName's UTF-8 bytes. A file then has the same name whatever locale it
// was installed or is removed under (under ISO 8859-1 the plain conversion
// would write "gerät" as its Latin-1 bytes). False when the locale's
// conversion cannot give those bytes.
bool FileNameOnDisk(const wxString& fileName, wxString& onDisk);
