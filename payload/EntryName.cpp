// Reads and builds the names of payload entries.
#include "payload/EntryName.h"

#include <wx/tokenzr.h>

namespace {

// A number field as wxString::ToLong reads it in base 16; a field that is empty
// or not wholly a number gives the fallback instead of a partial value.
long HexField(const wxString& field, long fallback)
{
    long value = 0;
    return field.ToLong(&value, 16) ? value : fallback;
}

// A directory index that names no entry of the target table.
const long kNoDirectory = -1;

} // namespace

EntryName SplitEntryName(const wxString& internalName)
{
    wxStringTokenizer tokens(internalName, "/");
    wxString fields[4];
    for (wxString& field : fields) {
        if (!tokens.HasMoreTokens())
            break;
        field = tokens.GetNextToken();
    }

    EntryName entry;
    entry.directoryIndex = HexField(fields[0], kNoDirectory);
    entry.componentBits = HexField(fields[1], 0);
    entry.platformBits = HexField(fields[2], 0);
    entry.fileName = fields[3];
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
    return !fileName.empty() && fileName != "." && fileName != ".." && !fileName.Contains("/") &&
           fileName.find(wxUniChar(0)) == wxString::npos;
}

wxMBConv& EntryNameConversion()
{
    return wxConvISO8859_1;
}

bool EntryNameAsText(const wxString& storedName, bool markedUtf8, wxString& text)
{
    text = storedName;
    if (markedUtf8)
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
