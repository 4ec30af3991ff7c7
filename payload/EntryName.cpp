// Reads and builds the names of payload entries.
#include "payload/EntryName.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// A number field read as wxString::ToLong reads it in base 16, in place in
// the name: a field that is empty or not wholly a number gives the fallback
// instead of a partial value. The field ends at a "/" or at the end of the
// name, neither of which can be part of a number; as in the library, a number
// may end at a NUL character.
long HexField(const wchar_t* begin, const wchar_t* end, long fallback)
{
    errno = 0;
    wchar_t* stop = nullptr;
    const long value = std::wcstol(begin, &stop, 16);
    const bool wholeField = stop == end || (stop < end && *stop == L'\0');
    return stop != begin && wholeField && errno != ERANGE ? value : fallback;
}

// A directory index that names no entry of the target table.
const long kNoDirectory = -1;

bool IsAscii(const wxString& text)
{
    for (const wxUniChar c : text)
        if (!c.IsAscii())
            return false;
    return true;
}

} // namespace

EntryName SplitEntryName(const wxString& internalName)
{
    // Cut at each "/" in turn: a missing field and an empty one read alike.
    // Called for every entry of the archive, so the numbers are read in place.
    // A name may hold NUL characters: it is taken whole, never as a C string.
    const std::wstring wide = internalName.ToStdWstring();
    const wchar_t* const name = wide.c_str();
    const wchar_t* const nameEnd = name + wide.length();
    const wchar_t* fieldStart[4];
    const wchar_t* fieldEnd[4];
    const wchar_t* at = name;
    for (int i = 0; i < 4; ++i) {
        fieldStart[i] = std::min(at, nameEnd);
        fieldEnd[i] = std::find(fieldStart[i], nameEnd, L'/');
        at = fieldEnd[i] + 1;
    }

    EntryName entry;
    entry.directoryIndex = HexField(fieldStart[0], fieldEnd[0], kNoDirectory);
    entry.componentBits = HexField(fieldStart[1], fieldEnd[1], 0);
    entry.platformBits = HexField(fieldStart[2], fieldEnd[2], 0);
    entry.fileName = wxString(fieldStart[3], fieldEnd[3] - fieldStart[3]);
    return entry;
}

wxString MakeEntryName(long directoryIndex, long componentBits, long platformBits, const wxString& fileName)
{
    return wxString::Format("%lx/%lx/%lx/", directoryIndex, componentBits, platformBits) + fileName;
}

bool IsEntrySelected(const EntryName& entry, std::uint32_t components, std::uint32_t platform)
{
    const unsigned long componentBits = static_cast<unsigned long>(entry.componentBits);
    const unsigned long platformBits = static_cast<unsigned long>(entry.platformBits);
    return (componentBits & components) != 0 && (platformBits & ~static_cast<unsigned long>(platform)) == 0;
}

bool IsPlainFileName(const wxString& fileName)
{
    // A name with a NUL in it would be cut short there on its way to the
    // system, so that "..\0x" would name the parent directory.
    // Wide literals: a narrow one would be converted on every comparison.
    return !fileName.empty() && fileName != L"." && fileName != L".." && fileName.find(L'/') == wxString::npos &&
           fileName.find(L'\0') == wxString::npos;
}

wxMBConv& EntryNameConversion()
{
    return wxConvISO8859_1;
}

bool FileNameOnDisk(const wxString& fileName, wxString& onDisk)
{
    const wxScopedCharBuffer utf8 = fileName.utf8_str();
    const auto givesUtf8 = [&utf8](const wxString& name) {
        const wxCharBuffer bytes = name.fn_str();
        return bytes.length() == utf8.length() && memcmp(bytes.data(), utf8.data(), utf8.length()) == 0;
    };
    // Under a UTF-8 locale, and under "C", the name converts to its UTF-8
    // bytes as it is. Elsewhere the name is the one the C library reads those
    // bytes as: the library's own file-name conversion would read them as
    // UTF-8 again, and write them in the locale's encoding.
    onDisk = fileName;
    if (givesUtf8(onDisk))
        return true;
    wxMBConvLibc libc;
    onDisk = wxString(utf8.data(), libc, utf8.length());
    return !onDisk.empty() && givesUtf8(onDisk);
}

bool EntryNameAsText(const wxString& storedName, bool markedUtf8, wxString& text)
{
    text = storedName;
    // Plain ASCII reads the same in every encoding: the usual name needs no conversion.
    if (markedUtf8 || IsAscii(storedName))
        return true;
    const wxCharBuffer bytes = storedName.mb_str(EntryNameConversion());
    const wxString decoded = wxString::FromUTF8(bytes.data(), bytes.length());
    if (!decoded.empty() || bytes.length() == 0) {
        text = decoded;
        return true;
    }
    // Shown and logged with its other bytes escaped, so that the console and
    // the log say the same under every locale.
    text.clear();
    for (size_t i = 0; i < bytes.length(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes.data()[i]);
        text += byte < 0x80 ? wxString(wxUniChar(byte)) : wxString::Format("\\x%02x", byte);
    }
    return false;
}
