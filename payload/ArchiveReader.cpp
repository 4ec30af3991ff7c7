// Reads the payload archive: the entry list from its directory, each entry's data inflated and checked.
#include "payload/ArchiveReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <wx/mstream.h>
#include <wx/utils.h>
#include <wx/zipstrm.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "setup/PackageDir.h"
#include "payload/DosTime.h"
#include "payload/EntryName.h"
#include "setup/Log.h"

namespace {

// Compressed and stored data are read from the file in pieces of this size.
const size_t kInputSize = 256 * 1024;

// The directory and the records after it are read into memory together; more
// than this is not a payload's directory (the library lists at most 65535
// entries).
const off_t kMaxDirectorySize = 64 << 20;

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

std::uint64_t Little64(const unsigned char* bytes)
{
    return Little32(bytes) | static_cast<std::uint64_t>(Little32(bytes + 4)) << 32;
}

void PutLittle(unsigned char* bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The records at the end of an archive, as far as finding its directory goes.
const std::uint32_t kCentralSignature = 0x02014b50;
const size_t kCentralHeaderSize = 46;
const size_t kCentralTimeField = 12;     // DOS time, then DOS date
const size_t kCentralLengthFields = 28;  // of the name, the extra field and the comment
const std::uint32_t kEndSignature = 0x06054b50;
const size_t kEndRecordSize = 22;
const size_t kEndSizeField = 12;
const size_t kEndOffsetField = 16;
const size_t kEndCommentLengthField = 20;
const std::uint32_t kNoOffset32 = 0xffffffff;   // the offset is in the Zip64 end record
const size_t kMaxCommentSize = 65535;
const std::uint32_t kZip64LocatorSignature = 0x07064b50;
const size_t kZip64LocatorSize = 20;
const size_t kZip64LocatorOffsetField = 8;
const std::uint32_t kZip64EndSignature = 0x06064b50;
const size_t kZip64EndRecordSize = 56;
const size_t kZip64EndSizeField = 40;
const size_t kZip64EndOffsetField = 48;

// Where the directory and the records after it are in the archive file.
struct DirectoryPlace {
    off_t start = -1;           // the first directory record
    off_t recordedStart = 0;    // where the end records say it starts
    off_t endRecord = -1;
    off_t zip64Locator = -1;    // the Zip64 records, where the archive has them
    off_t zip64EndRecord = -1;
};

bool ReadSignatureAt(int fd, off_t offset, std::uint32_t signature)
{
    unsigned char bytes[4];
    return offset >= 0 && ReadAt(fd, bytes, sizeof bytes, offset) == static_cast<ssize_t>(sizeof bytes) &&
           Little32(bytes) == signature;
}

// The end record: the last one that fits before the end of the file, followed
// by at most a full-length archive comment.
bool FindEndRecord(int fd, off_t length, DirectoryPlace& place, unsigned char (&record)[kEndRecordSize])
{
    const size_t tailSize = static_cast<size_t>(std::min<off_t>(length, kEndRecordSize + kMaxCommentSize));
    if (tailSize < kEndRecordSize)
        return false;
    std::vector<unsigned char> tail(tailSize);
    const off_t tailStart = length - static_cast<off_t>(tailSize);
    if (ReadAt(fd, tail.data(), tailSize, tailStart) != static_cast<ssize_t>(tailSize))
        return false;
    for (size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        if (Little32(tail.data() + at) == kEndSignature) {
            place.endRecord = tailStart + static_cast<off_t>(at);
            std::copy_n(tail.data() + at, kEndRecordSize, record);
            return true;
        }
    }
    return false;
}

// Finds the directory as the library's zip reader looks for it: the end
// record, and the Zip64 end record where a locator right before the end record
// points to one; then the directory where they say it starts, or else right
// before them, when the archive was appended to other data.
bool FindDirectory(int fd, off_t length, DirectoryPlace& place)
{
    unsigned char end[kEndRecordSize];
    if (!FindEndRecord(fd, length, place, end))
        return false;
    std::uint64_t size = Little32(end + kEndSizeField);
    std::uint64_t offset = Little32(end + kEndOffsetField);
    off_t directoryEnd = place.endRecord;

    unsigned char locator[kZip64LocatorSize];
    unsigned char zip64End[kZip64EndRecordSize];
    const off_t locatorAt = place.endRecord - static_cast<off_t>(kZip64LocatorSize);
    if (locatorAt >= 0 && ReadAt(fd, locator, sizeof locator, locatorAt) == static_cast<ssize_t>(sizeof locator) &&
        Little32(locator) == kZip64LocatorSignature) {
        const std::uint64_t zip64EndAt = Little64(locator + kZip64LocatorOffsetField);
        if (locatorAt < static_cast<off_t>(kZip64EndRecordSize) ||
            zip64EndAt > static_cast<std::uint64_t>(locatorAt - static_cast<off_t>(kZip64EndRecordSize)) ||
            ReadAt(fd, zip64End, sizeof zip64End, static_cast<off_t>(zip64EndAt)) != static_cast<ssize_t>(sizeof zip64End) ||
            Little32(zip64End) != kZip64EndSignature)
            return false;
        place.zip64Locator = locatorAt;
        place.zip64EndRecord = static_cast<off_t>(zip64EndAt);
        size = Little64(zip64End + kZip64EndSizeField);
        offset = Little64(zip64End + kZip64EndOffsetField);
        directoryEnd = place.zip64EndRecord;
    }
    if (size > static_cast<std::uint64_t>(directoryEnd) || offset > static_cast<std::uint64_t>(directoryEnd))
        return false;

    place.recordedStart = static_cast<off_t>(offset);
    if (size == 0) {
        place.start = directoryEnd;   // no entries: nothing to find
        return true;
    }
    for (const off_t candidate : {place.recordedStart, directoryEnd - static_cast<off_t>(size)}) {
        if (ReadSignatureAt(fd, candidate, kCentralSignature)) {
            place.start = candidate;
            return true;
        }
    }
    return false;
}

// The end records in the copy of the directory say that it starts where the
// copy starts, and that no comment follows: the copy ends with the end
// record. (The library looks for the end record in the last 65553 bytes only,
// which a comment longer than 65531 bytes puts it out of.)
void MakeOffsetsRelative(std::vector<char>& directory, const DirectoryPlace& place)
{
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(directory.data());
    unsigned char* const end = bytes + (place.endRecord - place.start);
    if (Little32(end + kEndOffsetField) != kNoOffset32)
        PutLittle(end + kEndOffsetField, 0, 4);
    PutLittle(end + kEndCommentLengthField, 0, 2);
    if (place.zip64EndRecord >= 0) {
        PutLittle(bytes + (place.zip64EndRecord - place.start) + kZip64EndOffsetField, 0, 8);
        PutLittle(bytes + (place.zip64Locator - place.start) + kZip64LocatorOffsetField,
                  static_cast<std::uint64_t>(place.zip64EndRecord - place.start), 8);
    }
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
    const int openFile = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (openFile >= 0)
        Open(openFile);
}

ArchiveReader::ArchiveReader(const OpenedArchive& file) : timeZoneSetHere(SetLocalTimeZoneFile())
{
    if (file.fd < 0) {
        state = file.state;
        return;
    }
    const int openFile = fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
    if (openFile >= 0)
        Open(openFile);
}

void ArchiveReader::Open(int openFile)
{
    fd = openFile;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return;
    if (!S_ISREG(info.st_mode)) {
        state = State::NotRegular;
        return;
    }
    length = info.st_size;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    if (!LoadDirectory())
        return;
    zip = OpenZipReader(*directoryStream);
    // Asking for the number first makes the library look for the end record
    // before the first entry; on a damaged archive it then goes on differently
    // than when the first entry is asked for at once. Every user of the reader
    // must see the same entries.
    totalEntries = zip->GetTotalEntries();
    state = State::Open;
}

std::unique_ptr<OpenedArchive> ArchiveReader::Keep() const
{
    if (state != State::Open)
        return std::unique_ptr<OpenedArchive>(new OpenedArchive(-1, state));
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return std::unique_ptr<OpenedArchive>(new OpenedArchive(kept, kept >= 0 ? State::Open : State::Unreadable));
}

OpenedArchive::~OpenedArchive()
{
    if (fd >= 0)
        close(fd);
}

// The library's zip reader lists the directory from memory: read from the
// file, it would ask the file for its position and length before every record
// and read each field on its own, a handful of system calls per entry. In the
// copy the directory is all there is: its end record says so.
bool ArchiveReader::LoadDirectory()
{
    DirectoryPlace place;
    if (!FindDirectory(fd, length, place))
        return false;
    const off_t directoryEnd = place.endRecord + static_cast<off_t>(kEndRecordSize);
    if (directoryEnd - place.start > kMaxDirectorySize)
        return false;
    directory.resize(static_cast<size_t>(directoryEnd - place.start));
    if (ReadAt(fd, directory.data(), directory.size(), place.start) != static_cast<ssize_t>(directory.size()))
        return false;
    MakeOffsetsRelative(directory, place);
    offsetAdjustment = place.start - place.recordedStart;
    directoryStream.reset(new wxMemoryInputStream(directory.data(), directory.size()));
    return true;
}

ArchiveReader::~ArchiveReader()
{
    // The zip reader refers to the stream and the stream to the directory.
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
    std::unique_ptr<wxZipEntry> entry(zip ? zip->GetNextEntry() : nullptr);
    if (entry)
        TakeRecordTime(*entry);
    return entry;
}

// The library reads the directory's records in order, one for each entry it
// delivers, and converts each record's DOS time with mktime, which has no
// answer after 2038 where time_t is 32 bits wide (and a wrapped one for some
// dates); the entry then has no time or a wrong one. The same record's field
// is converted here again, to its full 64-bit time, which the entry carries
// from here on.
void ArchiveReader::TakeRecordTime(wxZipEntry& entry)
{
    if (directory.size() < kCentralHeaderSize || nextRecord > directory.size() - kCentralHeaderSize)
        return;
    const unsigned char* const record = reinterpret_cast<const unsigned char*>(directory.data()) + nextRecord;
    if (Little32(record) != kCentralSignature)
        return;
    nextRecord += kCentralHeaderSize + Little16(record + kCentralLengthFields) +
                  Little16(record + kCentralLengthFields + 2) + Little16(record + kCentralLengthFields + 4);
    const std::int64_t seconds = DosTimeToSeconds(Little32(record + kCentralTimeField));
    entry.SetDateTime(wxDateTime(wxLongLong(seconds) * 1000));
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
    const off_t offset = entry.GetOffset() + offsetAdjustment;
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
