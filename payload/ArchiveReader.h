// Reads the payload archive: the entry list from its directory, each entry's data inflated and checked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <wx/string.h>

class wxInputStream;
class wxMemoryInputStream;
class wxZipEntry;
class wxZipInputStream;
class OpenedArchive;
struct inflate_state;

// The payload archive as the installer reads it: the library's zip reader
// lists the entries from the archive's central directory (names, sizes, CRCs,
// modes, times), and each entry's data is read here straight from the file,
// inflated, and checked against the length and CRC the directory gives.
class ArchiveReader {
public:
    enum class State {
        Open,
        Missing,      // no such file: a package without a payload
        NotRegular,   // a FIFO, a terminal, a device, a directory: never read
        Unreadable    // cannot be opened, or its directory cannot be found
    };

    enum class Data {
        Whole,        // every byte delivered, length and CRC as recorded
        Damaged,      // unreadable, short, broken compressed data, wrong length or CRC
        Refused       // the consumer asked to stop, or could not take a piece
    };

    // Takes each piece of an entry's data in order; false stops the reading.
    using Consumer = std::function<bool(const char* data, size_t size)>;

    explicit ArchiveReader(const wxString& path);
    // Reads the file another reader opened (see Keep), never the name again.
    explicit ArchiveReader(const OpenedArchive& file);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    State GetState() const { return state; }
    int GetTotalEntries() const { return totalEntries; }

    // The next entry of the central directory; null at its end, or where it is
    // damaged: DirectoryReadWhole then tells the two apart.
    std::unique_ptr<wxZipEntry> NextEntry();
    bool DirectoryReadWhole() const;

    // The file as this reader opened it, or the reason it has none, for the
    // readers that must read the same archive later.
    std::unique_ptr<OpenedArchive> Keep() const;

    // Delivers the entry's data in pieces of at most kPieceSize bytes. The
    // length and CRC are known only after the last piece: a consumer that must
    // not keep damaged data waits for the result.
    Data ReadData(const wxZipEntry& entry, const Consumer& consume);

    // The size of the pieces: on purpose not a multiple of the page size. When
    // files are written in pieces that each fill whole pages, the file position
    // stays on large boundaries and the kernel puts a new file's data into
    // large page-cache blocks, which are the slowest to touch for the first
    // time: on the virtual machines measured, 64 KiB pieces cost two to three
    // times the system time of these.
    static constexpr size_t kPieceSize = 200000;

private:
    // Takes the open file (a regular one) and reads its directory.
    void Open(int openFile);
    // Reads the directory into memory; false when it cannot be found or read.
    bool LoadDirectory();
    // Gives the entry the time its directory record holds (see the definition).
    void TakeRecordTime(wxZipEntry& entry);
    // Offset of the entry's data, after its local header; -1 when the header is not there.
    off_t DataOffset(const wxZipEntry& entry);
    Data ReadStored(off_t offset, std::uint64_t size, std::uint32_t& crc, const Consumer& consume);
    Data ReadDeflated(off_t offset, std::uint64_t compressedSize, std::uint64_t size, std::uint32_t& crc,
                      const Consumer& consume);
    // Reads the next part of [offset, end) into the input buffer; 0 on a read error or short file.
    size_t ReadInput(off_t offset, std::uint64_t end);

    const bool timeZoneSetHere;
    State state = State::Unreadable;
    int fd = -1;
    off_t length = 0;
    int totalEntries = 0;
    std::vector<char> directory;
    size_t nextRecord = 0;        // in directory: the record of the entry the library delivers next
    off_t offsetAdjustment = 0;   // of the recorded offsets, in an archive appended to other data
    std::unique_ptr<wxMemoryInputStream> directoryStream;
    std::unique_ptr<wxZipInputStream> zip;
    std::vector<char> input;
    std::vector<char> output;
    std::unique_ptr<inflate_state> inflater;
};

// The payload archive as one reader opened it, kept open for later readers:
// they read this very file, whatever has been put at its name since.
class OpenedArchive {
public:
    ~OpenedArchive();
    OpenedArchive(const OpenedArchive&) = delete;
    OpenedArchive& operator=(const OpenedArchive&) = delete;

private:
    friend class ArchiveReader;
    OpenedArchive(int fd, ArchiveReader::State state) : fd(fd), state(state) {}

    const int fd;      // -1 where the reader had no file open
    const ArchiveReader::State state;   // where the reader had no file: why
};

// data.zip in the package directory.
wxString PayloadArchivePath();

// True when the archive is open; otherwise false, and the log says why unless
// the archive is missing, which is no error: a package may have no payload.
bool IsPayloadReadable(const ArchiveReader& archive, const wxString& path, FILE* log);

// The library's zip reader over the archive's stream, with the conversion the
// entry names are decoded with.
std::unique_ptr<wxZipInputStream> OpenZipReader(wxInputStream& archive);

// The entry's name as the installer uses it (see EntryNameAsText); false when
// it is not valid text, and then text shows its bytes escaped.
bool EntryTextName(const wxZipEntry& entry, wxString& text);
