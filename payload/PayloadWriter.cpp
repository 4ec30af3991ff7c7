// Writes payload archives: zip entries with Unix modes and times.
#include "payload/PayloadWriter.h"

#include <vector>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

namespace {

// The MS-DOS attribute that archivers read besides the Unix mode.
const unsigned kDosReadOnly = 0x01;

// A mode with no write bit for anyone also gets the read-only bit: 0100444 gives 0x81240001, while
// 0100644 gives 0x81A40000.
unsigned ExternalAttributes(unsigned mode)
{
    return (mode & 0xffffu) << 16 | ((mode & 0222) == 0 ? kDosReadOnly : 0);
}

} // namespace

PayloadWriter::PayloadWriter(const wxString& archivePath)
    : file(new wxFileOutputStream(archivePath)), ok(file->IsOk())
{
    // Without an open file zip stays null; BeginEntry checks ok before it touches zip.
    if (ok)
        zip.reset(new wxZipOutputStream(*file));
}

PayloadWriter::~PayloadWriter()
{
    Close();
}

bool PayloadWriter::IsOk() const
{
    return ok;
}

bool PayloadWriter::BeginEntry(const wxString& entryName, unsigned mode, const wxDateTime& time,
                               Method method)
{
    if (!ok)
        return false;
    wxZipEntry* entry = new wxZipEntry(entryName, time);
    // Set before the attributes, because changing the system can make the library rewrite the mode
    // held in them.
    entry->SetSystemMadeBy(wxZIP_SYSTEM_UNIX);
    entry->SetExternalAttributes(ExternalAttributes(mode));
    entry->SetMethod(method == Stored ? wxZIP_METHOD_STORE : wxZIP_METHOD_DEFLATE);
    // The stream takes ownership of entry, even on failure, so it is not deleted here.
    ok = zip->PutNextEntry(entry);
    return ok;
}

bool PayloadWriter::AddData(const wxString& entryName, const void* data, size_t length, unsigned mode,
                            const wxDateTime& time, Method method)
{
    if (!BeginEntry(entryName, mode, time, method))
        return false;
    if (length > 0)
        ok = zip->Write(data, length).LastWrite() == length;
    return ok;
}

bool PayloadWriter::AddData(const wxString& entryName, const std::string& data, unsigned mode,
                            const wxDateTime& time, Method method)
{
    return AddData(entryName, data.data(), data.size(), mode, time, method);
}

bool PayloadWriter::AddFile(const wxString& entryName, const wxString& sourcePath, unsigned mode,
                            const wxDateTime& time, Method method)
{
    wxFileInputStream source(sourcePath);
    // Checked before the entry is begun, so an unreadable source leaves no empty entry; ok stays
    // false, though, and every later entry is refused.
    if (!source.IsOk()) {
        ok = false;
        return false;
    }
    if (!BeginEntry(entryName, mode, time, method))
        return false;

    std::vector<char> buffer(128 * 1024);
    for (;;) {
        const size_t count = source.Read(buffer.data(), buffer.size()).LastRead();
        if (count == 0)
            break;
        if (zip->Write(buffer.data(), count).LastWrite() != count) {
            ok = false;
            break;
        }
    }
    // A read of 0 bytes ends the loop on an error as well as at the end of the file; only the
    // latter leaves wxSTREAM_EOF.
    if (source.GetLastError() != wxSTREAM_EOF)
        ok = false;
    return ok;
}

bool PayloadWriter::Close()
{
    if (zip) {
        // The zip stream closes first, as it still writes to file. Close stands before "&& ok" so
        // that it runs even after a failure.
        ok = zip->Close() && ok;
        zip.reset();
    }
    if (file) {
        ok = file->Close() && ok;
        file.reset();
    }
    return ok;
}
