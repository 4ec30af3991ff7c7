// Reads the payload archive: the entry list from its directory, each entry's data inflated and checked.
#include "payload/ArchiveReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <wx/stream.h>
#include <wx/utils.h>
#include <wx/zipstrm.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "setup/PackageDir.h"
#include "payload/EntryName.h"
#include "setup/Log.h"

namespace {

// Compressed and stored data are read from the file in pieces of this size.
const size_t kInputSize = 256 * 1024;

// The central directory is read ahead in one window of this size.
const size_t kWindowSize = 256 * 1024;

const std::uint32_t kLocalHeaderSignature = 0x04034b50;
const size_t kLocalHeaderSize = 30;
const int kEncryptedFlag = 0x0001;

// Reads up to size bytes at offset, fewer only at the end of the file or on an
// error; -1 when nothing could be read because of an error.
ssize_t ReadAt(int fd, void* buffer, size_t size, off_t offset)
{
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

std::uint32_t Little32(const unsigned char* bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

unsigned Little16(const unsigned char* bytes)
{
    return bytes[0] | bytes[1] << 8;
}

// The archive file as the library's zip reader sees it while it lists the
// central directory. The reader seeks to every record and reads each field on
// its own; through the library's file stream every seek asks the file for its
// position, length and kind, a handful of system calls per field. Here a seek
// only moves the position and reads are served from one read-ahead window.
// Entry data is never read through this stream.
class DirectoryStream : public wxInputStream {
public:
    DirectoryStream(int fd, off_t length) : fd(fd), length(length), window(kWindowSize) {}

    wxFileOffset GetLength() const override { return length; }
    bool IsSeekable() const override { return true; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override;
    wxFileOffset OnSysSeek(wxFileOffset offset, wxSeekMode mode) override;
    wxFileOffset OnSysTell() const override { return position; }

private:
    const int fd;
    const off_t length;
    std::vector<char> window;
    off_t windowStart = 0;
    size_t windowFilled = 0;
    off_t position = 0;
};

size_t DirectoryStream::OnSysRead(void* buffer, size_t size)
{
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    bool readError = false;
    while (done < size) {
        if (position < windowStart || position >= windowStart + static_cast<off_t>(windowFilled)) {
            const ssize_t got = ReadAt(fd, window.data(), window.size(), position);
            windowStart = position;
            windowFilled = got > 0 ? static_cast<size_t>(got) : 0;
            readError = got < 0;
            if (windowFilled == 0)
                break;
        }
        const size_t offset = static_cast<size_t>(position - windowStart);
        const size_t count = std::min(size - done, windowFilled - offset);
        std::copy_n(window.data() + offset, count, out + done);
        done += count;
        position += static_cast<off_t>(count);
    }
    // As on the library's file stream: a short read is no error, the next read
    // of nothing is the end.
    if (done == 0)
        m_lasterror = readError ? wxSTREAM_READ_ERROR : wxSTREAM_EOF;
    return done;
}

wxFileOffset DirectoryStream::OnSysSeek(wxFileOffset offset, wxSeekMode mode)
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

// The zip reader converts every entry's DOS time with mktime, and with TZ
// unset the C library looks at /etc/localtime again on each call: a system
// call per entry, through the overlays and mounts on the way, more than half
// the time of reading a large archive directory. TZ naming that very file
// means the same zone and is looked at once. It is set only while a reader
// exists.
bool SetLocalTimeZoneFile()
{
    if (wxGetEnv("TZ", nullptr))
        return false;
    wxSetEnv("TZ", ":/etc/localtime");
    return true;
}

} // namespace

std::unique_ptr<wxZipInputStream> OpenZipReader(wxInputStream& archive)
{
    return std::unique_ptr<wxZipInputStream>(new wxZipInputStream(archive, EntryNameConversion()));
}

bool EntryTextName(const wxZipEntry& entry, wxString& text)
{
    const bool markedUtf8 = (entry.GetFlags() & wxZIP_LANG_ENC_UTF8) != 0;
    return EntryNameAsText(entry.GetInternalName(), markedUtf8, text);
}

wxString PayloadArchivePath()
{
    return GetPackageFilePath("data.zip");
}

bool IsPayloadReadable(const ArchiveReader& archive, const wxString& path, FILE* log)
{
    switch (archive.GetState()) {
    case ArchiveReader::State::Open:
        return true;
    case ArchiveReader::State::Missing:
        return false;
    case ArchiveReader::State::NotRegular:
        WriteLog(log, "Couldn't read archive %s: not a regular file", path);
        return false;
    case ArchiveReader::State::Unreadable:
        break;
    }
    WriteLog(log, "Couldn't read archive %s", path);
    return false;
}

ArchiveReader::ArchiveReader(const wxString& path) : timeZoneSetHere(SetLocalTimeZoneFile())
{
    const wxCharBuffer name = path.fn_str();
    // Looked at before it is opened, and again once open: a FIFO would block
    // the open and every read, a device may act on being opened.
    struct stat info;
    if (stat(name, &info) != 0) {
        struct stat linkInfo;
        state = errno == ENOENT && lstat(name, &linkInfo) != 0 ? State::Missing : State::Unreadable;
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        state = State::NotRegular;
        return;
    }
    fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        state = S_ISREG(info.st_mode) ? State::Unreadable : State::NotRegular;
        return;
    }
    length = info.st_size;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    directoryStream.reset(new DirectoryStream(fd, length));
    zip = OpenZipReader(*directoryStream);
    // Asking for the number first makes the library look for the end record
    // before the first entry; on a damaged archive it then goes on differently
    // than when the first entry is asked for at once. Every user of the reader
    // must see the same entries.
    totalEntries = zip->GetTotalEntries();
    state = State::Open;
}

ArchiveReader::~ArchiveReader()
{
    // The zip reader refers to the stream and the stream to the file.
    zip.reset();
    directoryStream.reset();
    if (fd >= 0)
        close(fd);
    if (timeZoneSetHere) {
        wxUnsetEnv("TZ");
        tzset();
    }
}


std::unique_ptr<wxZipEntry> ArchiveReader::NextEntry()
{
    return std::unique_ptr<wxZipEntry>(zip ? zip->GetNextEntry() : nullptr);
}

bool ArchiveReader::DirectoryReadWhole() const
{
    // A reader that cannot make sense of the archive (truncated, not a zip at
    // all) simply delivers no entries; only its state tells that from an empty one.
    return zip && zip->GetLastError() == wxSTREAM_EOF;
}

off_t ArchiveReader::DataOffset(const wxZipEntry& entry)
{
    unsigned char header[kLocalHeaderSize];
    const off_t offset = entry.GetOffset();
    if (offset < 0 || ReadAt(fd, header, sizeof header, offset) != static_cast<ssize_t>(sizeof header) ||
        Little32(header) != kLocalHeaderSignature)
        return -1;
    // The local header's own name and extra field may differ from the central
    // directory's; only their lengths matter here.
    return offset + static_cast<off_t>(kLocalHeaderSize + Little16(header + 26) + Little16(header + 28));
}

ArchiveReader::Data ArchiveReader::ReadData(const wxZipEntry& entry, const Consumer& consume)
{
    const wxFileOffset compressedSize = entry.GetCompressedSize();
    const wxFileOffset size = entry.GetSize();
    if (state != State::Open || compressedSize < 0 || size < 0 || (entry.GetFlags() & kEncryptedFlag))
        return Data::Damaged;
    const off_t offset = DataOffset(entry);
    if (offset < 0 || compressedSize > length - offset)
        return Data::Damaged;

    std::uint32_t crc = 0;
    Data data;
    switch (entry.GetMethod()) {
    case wxZIP_METHOD_STORE:
        if (compressedSize != size)
            return Data::Damaged;
        data = ReadStored(offset, static_cast<std::uint64_t>(size), crc, consume);
        break;
    case wxZIP_METHOD_DEFLATE:
        data = ReadDeflated(offset, static_cast<std::uint64_t>(compressedSize), static_cast<std::uint64_t>(size), crc,
                            consume);
        break;
    default:
        return Data::Damaged;
    }
    if (data == Data::Whole && crc != entry.GetCrc())
        return Data::Damaged;
    return data;
}

size_t ArchiveReader::ReadInput(off_t offset, std::uint64_t end)
{
    if (input.empty())
        input.resize(kInputSize);
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(input.size(), end - offset));
    const ssize_t got = ReadAt(fd, input.data(), wanted, offset);
    return got == static_cast<ssize_t>(wanted) ? wanted : 0;
}

// Stored data goes to the consumer straight from the input buffer, in pieces
// of the consumer's size.
ArchiveReader::Data ArchiveReader::ReadStored(off_t offset, std::uint64_t size, std::uint32_t& crc,
                                              const Consumer& consume)
{
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
    for (std::uint64_t at = static_cast<std::uint64_t>(offset); at < end;) {
        const size_t count = ReadInput(static_cast<off_t>(at), end);
        if (count == 0)
            return Data::Damaged;
        for (size_t done = 0; done < count; done += kPieceSize) {
            const size_t piece = std::min(kPieceSize, count - done);
            crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(input.data() + done), piece);
            if (!consume(input.data() + done, piece))
                return Data::Refused;
        }
        at += count;
    }
    return Data::Whole;
}

// The output is gathered into whole pieces, and each piece's CRC is taken
// while it is still in the processor's cache.
ArchiveReader::Data ArchiveReader::ReadDeflated(off_t offset, std::uint64_t compressedSize, std::uint64_t size,
                                                std::uint32_t& crc, const Consumer& consume)
{
    if (!inflater)
        inflater.reset(new inflate_state);
    if (output.empty())
        output.resize(kPieceSize);
    inflate_state& state = *inflater;
    isal_inflate_init(&state);

    const std::uint64_t end = static_cast<std::uint64_t>(offset) + compressedSize;
    std::uint64_t at = static_cast<std::uint64_t>(offset);
    std::uint64_t delivered = 0;
    unsigned char* const piece = reinterpret_cast<unsigned char*>(output.data());
    state.next_out = piece;
    state.avail_out = static_cast<std::uint32_t>(output.size());
    for (;;) {
        if (state.avail_in == 0 && at < end) {
            const size_t count = ReadInput(static_cast<off_t>(at), end);
            if (count == 0)
                return Data::Damaged;
            state.next_in = reinterpret_cast<unsigned char*>(input.data());
            state.avail_in = static_cast<std::uint32_t>(count);
            at += count;
        }
        const std::uint32_t before = state.avail_out;
        if (isal_inflate(&state) != ISAL_DECOMP_OK)
            return Data::Damaged;
        const bool finished = state.block_state == ISAL_BLOCK_FINISH;
        const bool inputUsedUp = state.avail_in == 0 && at >= end;
        if (!finished && inputUsedUp && state.avail_out == before)
            return Data::Damaged;   // the compressed data ends before the stream does

        const size_t filled = static_cast<size_t>(state.next_out - piece);
        if (filled > 0 && (state.avail_out == 0 || finished || inputUsedUp)) {
            if (filled > size - delivered)
                return Data::Damaged;
            crc = crc32_gzip_refl(crc, piece, filled);
            if (!consume(output.data(), filled))
                return Data::Refused;
            delivered += filled;
            state.next_out = piece;
            state.avail_out = static_cast<std::uint32_t>(output.size());
        }
        if (finished)
            return delivered == size ? Data::Whole : Data::Damaged;
    }
}
