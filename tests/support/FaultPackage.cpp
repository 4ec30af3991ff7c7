/*
 * Builds the payloads and shell commands that the fault cases feed to the installer. Archive
 * writes a well-formed archive through PayloadWriter and returns its bytes; FindEntry and
 * FindEndRecord find offsets in such bytes, and Put16 and Put32 overwrite fields there.
 * PackageWith puts the result into a copy of the package. Host files that cannot be written are
 * reported as test failures.
 */
#include "tests/support/FaultPackage.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include <wx/datetime.h>

#include "payload/PayloadWriter.h"

namespace fault {

namespace {

const char kLocalSignature[] = "PK\3\4";
const char kCentralSignature[] = "PK\1\2";
const char kEndSignature[] = "PK\5\6";

unsigned Get16(const std::string& bytes, size_t at)
{
    // Low byte first: the bytes 34 12 (hex) give 0x1234. The casts keep bytes from 0x80 up from
    // being sign-extended.
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

}  // namespace

std::string ReadHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteHostFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a write that fails only then still shows in the check below.
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

std::string Noise(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::string Archive(const std::vector<Entry>& entries)
{
    char pattern[] = "/tmp/fault-archive.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create a temporary archive";
        return "";
    }
    close(fd);
    const wxDateTime time(1, wxDateTime::Jun, 2012, 12, 0, 0);
    {
        // The scope ends the writer's life before the file is read back.
        PayloadWriter writer(pattern);
        for (const Entry& entry : entries)
            writer.AddData(wxString::FromUTF8(entry.name.c_str()), entry.data, entry.mode, time,
                           entry.stored ? PayloadWriter::Stored : PayloadWriter::Deflated);
        EXPECT_TRUE(writer.Close()) << "cannot build the archive";
    }
    const std::string archive = ReadHostFile(pattern);
    unlink(pattern);
    return archive;
}

std::string PackageWith(Sandbox& sandbox, const std::string& name, const std::string& file,
                        const std::string& content)
{
    const std::string package = sandbox.CopyPackage(name);
    WriteHostFile(package + "/" + file, content);
    return package;
}

EntryLayout FindEntry(const std::string& archive, const std::string& name)
{
    EntryLayout layout;
    for (size_t at = archive.find(kLocalSignature, 0, 4); at != std::string::npos;
         at = archive.find(kLocalSignature, at + 4, 4)) {
        // A local header has 30 fixed bytes, with the name's length at 26 and the extra field's at
        // 28. The signature can also turn up inside an entry's data, so length and name must match
        // too.
        if (at + 30 <= archive.size() && Get16(archive, at + 26) == name.size() &&
            archive.compare(at + 30, name.size(), name) == 0) {
            layout.local = at;
            // With the header at 0, a name of 5 bytes and no extra field, the data starts at 35.
            layout.data = at + 30 + name.size() + Get16(archive, at + 28);
            break;
        }
    }
    for (size_t at = archive.find(kCentralSignature, 0, 4); at != std::string::npos;
         at = archive.find(kCentralSignature, at + 4, 4)) {
        // The central header is longer, 46 fixed bytes, and keeps the name's length at 28.
        if (at + 46 <= archive.size() && Get16(archive, at + 28) == name.size() &&
            archive.compare(at + 46, name.size(), name) == 0) {
            layout.central = at;
            break;
        }
    }
    EXPECT_NE(layout.local, std::string::npos) << "no local header for " << name;
    EXPECT_NE(layout.central, std::string::npos) << "no central header for " << name;
    return layout;
}

size_t FindEndRecord(const std::string& archive)
{
    // Searched from the back, as the record closes the archive and its signature may occur earlier
    // in data.
    const size_t at = archive.rfind(kEndSignature, std::string::npos, 4);
    EXPECT_NE(at, std::string::npos) << "no end of central directory record";
    return at;
}

void Put16(std::string& bytes, size_t at, std::uint16_t value)
{
    // Overwrites in place, low byte first; at + 1 must lie inside the string.
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, size_t at, std::uint32_t value)
{
    Put16(bytes, at, static_cast<std::uint16_t>(value & 0xffff));
    Put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::vector<std::string> AfterShell(const std::string& script, const std::vector<std::string>& command)
{
    // The first word of the command becomes $0 and the rest $@, so no argument needs quoting. When
    // the script fails, && skips the command and the shell's status is returned.
    std::vector<std::string> argv = {"/bin/sh", "-c", script + " && exec \"$0\" \"$@\""};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// Recursive: a tree with mounts below it (/dev) can be bound alone only
// outside a user namespace, and the emulated runs are in one.
std::string ReadOnly(const std::string& tree)
{
    // The remount needs a mount point, which binding the tree onto itself makes of it.
    return "mount --rbind " + tree + " " + tree + " && mount -o remount,bind,ro " + tree;
}

std::string SmallInstallationFileSystem(const std::string& size)
{
    return "mkdir -p /usr/lib/vandor && mount -t tmpfs -o size=" + size + " tmpfs /usr/lib/vandor";
}

}  // namespace fault
