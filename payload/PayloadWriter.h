// Writes payload archives, for the package builder and for tests.
#pragma once

#include <memory>
#include <string>

#include <wx/datetime.h>
#include <wx/string.h>

class wxFileOutputStream;
class wxZipOutputStream;

// Writes a payload archive: file entries with a Unix mode and a time, stored or
// deflated. Used by the package builder and by tests that need archives of
// their own, so entry names are taken as given, whatever they hold.
class PayloadWriter {
public:
    enum Method { Deflated, Stored };

    explicit PayloadWriter(const wxString& archivePath);
    ~PayloadWriter();
    PayloadWriter(const PayloadWriter&) = delete;
    PayloadWriter& operator=(const PayloadWriter&) = delete;

    bool IsOk() const;

    // mode is the full st_mode word (file type and permissions); it becomes the
    // upper 16 bits of the entry's external attributes.
    bool AddData(const wxString& entryName, const void* data, size_t length, unsigned mode,
                 const wxDateTime& time, Method method = Deflated);
    bool AddData(const wxString& entryName, const std::string& data, unsigned mode,
                 const wxDateTime& time, Method method = Deflated);
    // The entry's data is streamed from the file at sourcePath.
    bool AddFile(const wxString& entryName, const wxString& sourcePath, unsigned mode,
                 const wxDateTime& time, Method method = Deflated);

    // Writes the central directory; false when anything went wrong on the way.
    bool Close();

private:
    bool BeginEntry(const wxString& entryName, unsigned mode, const wxDateTime& time, Method method);

    std::unique_ptr<wxFileOutputStream> file;
    std::unique_ptr<wxZipOutputStream> zip;
    bool ok;
};
