/*
 * Makes compiled fixtures and file fingerprints on the host. A C source goes through cc in a fresh
 * temporary directory and comes back as bytes, while a path's lstat data becomes one line that can
 * be compared.
 */
#include "tests/support/HostFixtures.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/FaultPackage.h"
#include "tests/support/Sandbox.h"

std::string CompileOnHost(const std::string& source, const std::string& options)
{
    char dirTemplate[] = "/tmp/host-fixture-XXXXXX";
    if (!mkdtemp(dirTemplate))
        return std::string();
    const std::string dir = dirTemplate;
    std::ofstream(dir + "/fixture.c") << source;
    std::string bytes;
    // When cc fails, bytes stays empty and the directory is still removed.
    if (std::system(("cc " + options + " -o " + dir + "/fixture.out " + dir + "/fixture.c").c_str()) == 0)
        bytes = fault::ReadHostFile(dir + "/fixture.out");
    std::system(("rm -rf '" + dir + "'").c_str());
    return bytes;
}

const std::string& FakeToolkitLibrary()
{
    // For the program under test: an i386 one under emulation.
    static const std::string bytes =
        CompileOnHost("/* fixture: stands in for a toolkit library */\nint fixture_toolkit;\n",
                      UnderEmulation() ? "-shared -fPIC -m32" : "-shared -fPIC");
    return bytes;
}

std::string HostEntry(const std::string& path)
{
    struct stat st;
    // lstat describes a link itself, so a dangling one is not taken for absent.
    if (lstat(path.c_str(), &st) != 0)
        return "absent";
    char target[PATH_MAX];
    // For anything but a link this gives -1 and the target stays empty; the text has no
    // terminating null, so size bounds it.
    const ssize_t size = readlink(path.c_str(), target, sizeof target);
    std::ostringstream entry;
    entry << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid << " " << st.st_size << " "
          << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " " << (size > 0 ? std::string(target, size) : "");
    return entry.str();
}
