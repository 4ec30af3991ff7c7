#pragma once

// Packages for the fault cases: copies of the built package with a payload,
// an oeminfo.dat or any other file of the test's choosing, and the pieces to
// make such payloads (archives built here, and byte surgery on archives).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Sandbox.h"

namespace fault {

std::string ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::string& content);

// Bytes that no compressor can shrink, the same for the same seed.
std::string Noise(size_t size, unsigned seed);

struct Entry {
    std::string name;
    std::string data;
    unsigned mode = 0100644;
    bool stored = false;   // stored instead of deflated
};

// A payload archive holding the entries, in this order.
std::string Archive(const std::vector<Entry>& entries);

// A copy of the built package whose file (relative to the package directory)
// holds the given bytes; returns the package directory.
std::string PackageWith(Sandbox& sandbox, const std::string& name, const std::string& file,
                        const std::string& content);

// Where an entry's headers and data lie in an archive.
struct EntryLayout {
    size_t local = std::string::npos;     // local file header
    size_t data = std::string::npos;      // first byte of the stored data
    size_t central = std::string::npos;   // central directory header
};
EntryLayout FindEntry(const std::string& archive, const std::string& name);
// The end of central directory record.
size_t FindEndRecord(const std::string& archive);

void Put16(std::string& bytes, size_t at, std::uint16_t value);
void Put32(std::string& bytes, size_t at, std::uint32_t value);

// A command run after a shell script that sets up a fault inside the run's
// own namespace (a mount, say); the command replaces the shell, so its status
// and any signal that ends it are its own.
std::vector<std::string> AfterShell(const std::string& script, const std::vector<std::string>& command);

// Shell commands: makes TREE read-only for the run; puts a tmpfs of SIZE on
// the installation directory (made first, as the mount point).
std::string ReadOnly(const std::string& tree);
std::string SmallInstallationFileSystem(const std::string& size);

}  // namespace fault
