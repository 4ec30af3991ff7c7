#include "setup/Setup.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>
#include <wx/zstream.h>

#include <zlib.h>

#include "setup/PackageDir.h"
#include "payload/EntryName.h"
#include "setup/Log.h"

namespace {

// The archive is read ahead in windows of this size. A read of this size or
// more goes from the file straight into the reader's buffer, so the entry
// data buffer and the compressed data buffer have this size too.
const size_t kReadAheadSize = 256 * 1024;

// Entry data is streamed through this buffer; no entry is held whole in memory.
const size_t kCopyBufferSize = kReadAheadSize;

// The files are written in pieces of this size, on purpose not a multiple of
// the page size. Pieces that each fill whole pages keep the file's position on
// large boundaries, and the kernel then puts a new file's data into large
// page-cache blocks, which are the slowest to touch for the first time: on the
// virtual machines measured, 64 KiB pieces cost two to three times the system
// time of these. Uneven pieces soon leave the boundaries, as the writes of
// other archivers do.
const size_t kWriteSize = 200000;

// The library's Read clears the whole buffer before it reads into it, one
// more pass over every byte that goes through the stream. This reads straight
// into it, in the same steps; data given back to the stream (Ungetch) still
// goes through the library's own Read.
template <class Stream>
class ReadWithoutClearing : public Stream {
public:
    using Stream::Stream;

    wxInputStream& Read(void* buffer, size_t size) override
    {
        if (this->m_wback)
            return Stream::Read(buffer, size);
        char* out = static_cast<char*>(buffer);
        size_t done = 0;
        while (done < size && (done == 0 || this->CanRead())) {
            const size_t count = this->OnSysRead(out + done, size - done);
            if (count == 0)
                break;
            done += count;
        }
        this->m_lastcount = done;
        return *this;
    }
};

// The archive file as the zip reader sees it. The reader seeks to every
// entry's central record and local header and reads each field on its own;
// on a plain file stream every seek also asks the file for its position,
// length and kind, a handful of system calls per field. Here the length is
// read once, a seek only moves the position, and reads are served from two
// read-ahead windows, so that the central directory and the entries' data
// each keep one while the reader goes back and forth between them. A read of
// a window's size or more goes straight from the file into the caller's
// buffer, but for what a window already holds.
class ArchiveInputStream : public ReadWithoutClearing<wxFileInputStream> {
public:
    explicit ArchiveInputStream(const wxString& path)
        : ReadWithoutClearing(path), length(IsOk() ? m_file->Length() : wxInvalidOffset)
    {
    }

    wxFileOffset GetLength() const override { return length; }
    bool IsSeekable() const override { return true; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override;
    wxFileOffset OnSysSeek(wxFileOffset offset, wxSeekMode mode) override;
    wxFileOffset OnSysTell() const override { return position; }

private:
    struct Window {
        std::vector<char> data;
        wxFileOffset start = 0;
        size_t filled = 0;
        unsigned lastUse = 0;

        bool Holds(wxFileOffset at) const { return at >= start && at < start + static_cast<wxFileOffset>(filled); }
    };

    // Reads from the file at the stream's position; -1 on a read error.
    ssize_t ReadFile(void* buffer, size_t size);
    // The window holding the position, or null.
    Window* WindowHolding(wxFileOffset at);
    // The least recently used window, refilled from the position; null at the
    // end of the file or on a read error.
    Window* RefillWindow();

    const wxFileOffset length;
    wxFileOffset position = 0;
    wxFileOffset filePosition = 0;   // the file's own offset
    Window windows[2];
    unsigned uses = 0;
    bool readError = false;
};

size_t ArchiveInputStream::OnSysRead(void* buffer, size_t size)
{
    // A read of a window's size or more takes what a window already holds and
    // reads the rest from the file straight into the buffer; a smaller one is
    // served from the windows only.
    const bool large = size >= kReadAheadSize;
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const Window* window = WindowHolding(position);
        if (!window && !large && !readError)
            window = RefillWindow();
        size_t count;
        if (window) {
            const size_t offset = static_cast<size_t>(position - window->start);
            count = std::min(size - done, window->filled - offset);
            std::copy_n(window->data.data() + offset, count, out + done);
        } else {
            const ssize_t got = large && !readError ? ReadFile(out + done, size - done) : 0;
            if (got <= 0)
                break;
            count = static_cast<size_t>(got);
        }
        done += count;
        position += static_cast<wxFileOffset>(count);
    }
    // As on the plain file stream: a short read is no error, the next read of
    // nothing is the end.
    if (done == 0)
        m_lasterror = readError ? wxSTREAM_READ_ERROR : wxSTREAM_EOF;
    else
        m_lasterror = wxSTREAM_NO_ERROR;
    return done;
}

ArchiveInputStream::Window* ArchiveInputStream::WindowHolding(wxFileOffset at)
{
    for (Window& window : windows) {
        if (window.Holds(at)) {
            window.lastUse = ++uses;
            return &window;
        }
    }
    return nullptr;
}

ArchiveInputStream::Window* ArchiveInputStream::RefillWindow()
{
    Window& window = windows[0].lastUse <= windows[1].lastUse ? windows[0] : windows[1];
    window.data.resize(kReadAheadSize);
    const ssize_t got = ReadFile(window.data.data(), kReadAheadSize);
    window.start = position;
    window.filled = got > 0 ? static_cast<size_t>(got) : 0;
    window.lastUse = ++uses;
    return window.filled > 0 ? &window : nullptr;
}

ssize_t ArchiveInputStream::ReadFile(void* buffer, size_t size)
{
    if (filePosition != position && m_file->Seek(position) == wxInvalidOffset) {
        readError = true;
        return -1;
    }
    const ssize_t got = m_file->Read(buffer, size);
    if (got < 0) {
        readError = true;
        filePosition = wxInvalidOffset;
        return -1;
    }
    filePosition = position + got;
    return got;
}

wxFileOffset ArchiveInputStream::OnSysSeek(wxFileOffset offset, wxSeekMode mode)
{
    wxFileOffset target = offset;
    if (mode == wxFromCurrent)
        target += position;
    else if (mode == wxFromEnd)
        target += length;
    if (target < 0)
        return wxInvalidOffset;
    position = target;
    return position;
}

// The library's inflating stream, fed from a larger input buffer. Its own
// takes 16 KiB of compressed data at a time, and every inflate call ends by
// copying up to 32 KiB of the output into zlib's window: with text packed
// 3:1 that copy is two thirds of the output again. One object serves all
// entries of an archive, reset for each, as the zip reader's own does.
class Inflater : public ReadWithoutClearing<wxZlibInputStream> {
public:
    explicit Inflater(wxInputStream& stream) : ReadWithoutClearing(stream, wxZLIB_NO_HEADER)
    {
        delete[] m_z_buffer;
        m_z_buffer = new unsigned char[kInputSize];
        m_z_size = kInputSize;
    }

    bool Open(wxInputStream& stream)
    {
        m_parent_i_stream = &stream;
        m_inflate->avail_in = 0;
        m_pos = 0;
        m_lasterror = inflateReset(m_inflate) == Z_OK ? wxSTREAM_NO_ERROR : wxSTREAM_READ_ERROR;
        return IsOk();
    }

private:
    static const size_t kInputSize = kReadAheadSize;
};

// The library's zip reader with the inflating stream above for deflated
// entries. The library still decides how an entry is to be read; only where it
// chose its own inflating stream is that one replaced.
class ZipReader : public wxZipInputStream {
public:
    explicit ZipReader(wxInputStream& archive) : wxZipInputStream(archive, wxConvLocal) {}

    // Reads the current entry's data, some of it, like Read; but Read first
    // clears the whole buffer each time, an extra pass over all the output.
    size_t ReadData(void* buffer, size_t size) { return OnSysRead(buffer, size); }

    // An entry left open (its data damaged) is closed by the library's
    // destructor, which deletes the stream reading it.
    ~ZipReader() override
    {
        if (inflaterOpen)
            static_cast<void>(inflater.release());
    }

protected:
    wxInputStream* OpenDecompressor(wxInputStream& stream) override
    {
        wxInputStream* chosen = wxZipInputStream::OpenDecompressor(stream);
        if (!dynamic_cast<wxZlibInputStream*>(chosen))
            return chosen;
        if (!inflater)
            inflater.reset(new Inflater(stream));
        inflaterOpen = inflater->Open(stream);
        return inflaterOpen ? inflater.get() : nullptr;
    }

    bool CloseDecompressor(wxInputStream* decompressor) override
    {
        if (decompressor != inflater.get())
            return wxZipInputStream::CloseDecompressor(decompressor);
        inflaterOpen = false;
        return true;
    }

private:
    std::unique_ptr<Inflater> inflater;
    bool inflaterOpen = false;
};

// The reader converts every entry's DOS time with mktime, and with TZ unset
// the C library looks at /etc/localtime again on each call: a system call per
// entry, through the overlays and mounts on the way, more than half the time
// of reading a large archive directory. TZ naming that very file means the
// same zone and is looked at once. It is set only while the archive is read.
class LocalTimeZoneReadOnce {
public:
    LocalTimeZoneReadOnce() : setHere(!wxGetEnv("TZ", nullptr))
    {
        if (setHere)
            wxSetEnv("TZ", ":/etc/localtime");
    }

    ~LocalTimeZoneReadOnce()
    {
        if (setHere) {
            wxUnsetEnv("TZ");
            tzset();
        }
    }

    LocalTimeZoneReadOnce(const LocalTimeZoneReadOnce&) = delete;
    LocalTimeZoneReadOnce& operator=(const LocalTimeZoneReadOnce&) = delete;

private:
    const bool setHere;
};

enum class Outcome { Extracted, NotCreated, NotWritten, NotRead };

struct Extraction {
    Outcome outcome;
    wxString path;   // the file's full path, or the name it would have had
};

wxString ArchivePath()
{
    return GetPackageFilePath("data.zip");
}

// A package without a payload is not an error; one whose payload cannot be read is.
bool ArchiveIsMissing(const wxString& path)
{
    return !wxFileName::Exists(path, wxFILE_EXISTS_ANY | wxFILE_EXISTS_NO_FOLLOW);
}

bool HasTarget(const wxArrayString& targetDirs, const EntryName& name)
{
    return name.directoryIndex >= 0 && name.directoryIndex < static_cast<long>(targetDirs.size()) &&
           IsPlainFileName(name.fileName);
}

// For the log only: where an entry without a valid target would have gone.
wxString IntendedPath(const wxArrayString& targetDirs, const EntryName& name, const wxString& entryName)
{
    if (name.directoryIndex < 0 || name.directoryIndex >= static_cast<long>(targetDirs.size()))
        return entryName;
    const wxString& dir = targetDirs[name.directoryIndex];
    return dir.empty() ? name.fileName : dir + "/" + name.fileName;
}

// Copies the rest of the current entry into the file. The zip stream's own
// state tells a complete entry (end of entry) from a damaged one (bad checksum
// or length, broken compressed data), which the output side never notices.
Outcome CopyEntryData(ZipReader& zip, wxFile& file, std::vector<char>& buffer)
{
    for (;;) {
        const size_t count = zip.ReadData(buffer.data(), buffer.size());
        if (count == 0)
            break;
        for (size_t written = 0; written < count; written += kWriteSize) {
            const size_t piece = std::min(kWriteSize, count - written);
            if (file.Write(buffer.data() + written, piece) != piece)
                return Outcome::NotWritten;
        }
    }
    return zip.GetLastError() == wxSTREAM_EOF ? Outcome::Extracted : Outcome::NotRead;
}

// A link at a file's name (to a file elsewhere, say) is replaced by the file,
// never written through.
void RemoveLinkAt(const wxString& path)
{
    if (wxFileName::Exists(path, wxFILE_EXISTS_SYMLINK))
        wxRemoveFile(path);
}

// Writes the selected entries' files.
class Extractor {
public:
    explicit Extractor(const wxArrayString& targetDirs) : targetDirs(targetDirs), buffer(kCopyBufferSize) {}

    Extraction Extract(ZipReader& zip, const wxZipEntry& entry, const EntryName& name);

private:
    void MakeDirectory(const wxString& dir);

    const wxArrayString& targetDirs;
    std::vector<char> buffer;
    wxArrayString madeDirs;   // made in this run, so not looked up again for every file
};

Extraction Extractor::Extract(ZipReader& zip, const wxZipEntry& entry, const EntryName& name)
{
    if (!HasTarget(targetDirs, name))
        return {Outcome::NotCreated, IntendedPath(targetDirs, name, entry.GetInternalName())};

    const wxString& dir = targetDirs[name.directoryIndex];
    MakeDirectory(dir);
    const wxString path = wxFileName(dir, name.fileName).GetFullPath();

    RemoveLinkAt(path);
    // The upper 16 bits of the external attributes are the Unix mode word; an
    // existing file keeps its own permissions.
    wxFile file;
    if (!file.Create(path, true, static_cast<int>(entry.GetExternalAttributes() >> 16)))
        return {Outcome::NotCreated, path};
    Outcome outcome = CopyEntryData(zip, file, buffer);
    if (!file.Close() && outcome == Outcome::Extracted)
        outcome = Outcome::NotWritten;

    const wxDateTime time = entry.GetDateTime();
    if (time.IsValid())
        wxFileName(path).SetTimes(&time, &time, nullptr);
    return {outcome, path};
}

void Extractor::MakeDirectory(const wxString& dir)
{
    if (dir.empty() || madeDirs.Index(dir) != wxNOT_FOUND)
        return;
    if (wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL))
        madeDirs.push_back(dir);
}

} // namespace

wxLongLong Setup::GetPayloadSize() const
{
    const LocalTimeZoneReadOnce timeZone;
    ArchiveInputStream archive(ArchivePath());
    if (!archive.IsOk())
        return 0;

    wxZipInputStream zip(archive, wxConvLocal);
    wxLongLong size = 0;
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        if (IsEntrySelected(SplitEntryName(entry->GetInternalName()), components, platform))
            size += entry->GetSize();
    }
    return size;
}

bool Setup::CopyFiles()
{
    const LocalTimeZoneReadOnce timeZone;
    const wxString archivePath = ArchivePath();
    ArchiveInputStream archive(archivePath);
    if (!archive.IsOk()) {
        if (ArchiveIsMissing(archivePath))
            return true;
        WriteLog(logFile, "Couldn't read archive %s", archivePath);
        return false;
    }

    ZipReader zip(archive);
    const int total = zip.GetTotalEntries();
    Extractor extractor(targetDirs);
    bool result = true;
    int index = 0;
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry;
         entry.reset(zip.GetNextEntry()), ++index) {
        const EntryName name = SplitEntryName(entry->GetInternalName());
        if (!IsEntrySelected(name, components, platform))
            continue;
        if (!UICopyFiles(entry->GetInternalName(), index, total)) {
            WriteLog(logFile, "UICopyFiles returned FALSE");
            return false;
        }

        const Extraction done = extractor.Extract(zip, *entry, name);
        switch (done.outcome) {
        case Outcome::Extracted:
            break;
        case Outcome::NotCreated:
            WriteLog(logFile, "Couldn't create file %s", done.path);
            result = false;
            break;
        case Outcome::NotWritten:
            WriteLog(logFile, "Couldn't write file %s", done.path);
            result = false;
            break;
        case Outcome::NotRead:
            // After a damaged entry the reader delivers the following ones empty.
            WriteLog(logFile, "Couldn't read archive entry %s", entry->GetInternalName());
            return false;
        }
    }

    // An archive the reader cannot make sense of (truncated, not a zip at all)
    // simply delivers no entries; only the stream's state tells it from an
    // empty one.
    if (zip.GetLastError() != wxSTREAM_EOF) {
        WriteLog(logFile, "Couldn't read archive %s", archivePath);
        return false;
    }
    return result;
}
