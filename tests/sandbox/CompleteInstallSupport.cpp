/*
 * Builds what the interruption tests need before an installer runs. The first function copies the
 * built package and streams its data.zip entry by entry into a fresh payload, slipping in
 * zero-filled files right after one known library. The second writes C source into a temporary
 * directory, compiles it once per platform and hands back a path in which the loader picks the
 * platform. Its results are kept by name for the life of the test program, and the directories go
 * when that program ends.
 */
#include "tests/sandbox/CompleteInstall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "payload/PayloadWriter.h"

namespace complete {

namespace {

// Reads up to the end of the current entry, not of the archive, so the caller has to move on with
// GetNextEntry before each further call. An empty entry gives an empty string.
std::string ReadEntry(wxZipInputStream& zip)
{
    std::string data;
    char buffer[4096];
    while (zip.Read(buffer, sizeof buffer).LastRead() > 0)
        data.append(buffer, zip.LastRead());
    return data;
}

} // namespace

std::string PackageWithLargeFile(Sandbox& sandbox, size_t size, int count)
{
    const std::string package = sandbox.CopyPackage("large");
    wxFFileInputStream original(PackageDir() + "/data.zip");
    wxZipInputStream zip(original);
    PayloadWriter payload(package + "/data.zip");
    bool added = false;
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        const std::string name = entry->GetInternalName().ToStdString();
        const std::string data = ReadEntry(zip);
        EXPECT_TRUE(payload.AddData(name, data, 0100000 | entry->GetMode(), entry->GetDateTime()));
        // The flag keeps a second match from adding the files twice. With count 0 one plain
        // manual.dat is added and the loop below does not run; with count 2 it adds manual.dat.1
        // and manual.dat.2.
        if (!added && name.rfind("1/", 0) == 0 && name.find("libcapi20.so.3") != std::string::npos) {
            if (count == 0) {
                EXPECT_TRUE(payload.AddData("1/7/0/" + kLargeFile, std::string(size, '\0'), 0100644, wxDateTime::Now()));
            }
            for (int i = 1; i <= count; ++i)
                EXPECT_TRUE(payload.AddData("1/7/0/" + kLargeFile + "." + std::to_string(i), std::string(size, '\0'),
                                            0100644, wxDateTime::Now()));
            added = true;
        }
    }
    EXPECT_TRUE(added) << "the sample payload has no 1/.../libcapi20.so.3";
    EXPECT_TRUE(payload.Close());
    return package;
}

const std::string kOpenThroughOpen = R"(
int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    int fd = Open("open", path, flags, arguments);
    va_end(arguments);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    int fd = Open("open64", path, flags, arguments);
    va_end(arguments);
    return fd;
}
)";

std::string PreloadLibrary(const std::string& name, const std::string& source)
{
    static std::map<std::string, std::string> built;
    // A failed compilation is kept as an empty path, so later calls with that name return empty
    // without compiling again. The source is not compared: a different source under a used name
    // gets the first library.
    if (built.count(name))
        return built[name];
    char pattern[] = "/tmp/preload-XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "cannot make a directory for " << name;
        return "";
    }
    // Removed when the test program ends; the sandboxed runs read it from there.
    static std::vector<std::string> directories;
    // Constructed after the list of directories and therefore destroyed before it, so the list is
    // still intact when the destructor walks it.
    static const struct Cleanup {
        ~Cleanup()
        {
            for (const std::string& dir : directories)
                std::system(("rm -rf '" + dir + "'").c_str());
        }
    } cleanup;
    directories.push_back(pattern);
    const std::string dir = pattern;
    std::ofstream(dir + "/" + name + ".c") << source;
    // One copy per platform, named by the loader's $PLATFORM: under emulation
    // the installer is an i386 program, and everything it starts is x86_64.
    std::vector<std::pair<std::string, std::string>> platforms = {{"x86_64", ""}};
    if (UnderEmulation())
        platforms.push_back({"i686", "-m32"});
    for (const auto& [platform, option] : platforms) {
        const std::string library = dir + "/" + platform + "/" + name + ".so";
        const std::string command = "mkdir -p '" + dir + "/" + platform + "' && cc -shared -fPIC -O2 -Wall " +
                                    option + " -o '" + library + "' '" + dir + "/" + name + ".c' -ldl";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "cannot compile the preload library " << name << " for " << platform;
            return built[name] = "";
        }
        chmod((dir + "/" + platform).c_str(), 0755);
    }
    const std::string library = dir + "/$PLATFORM/" + name + ".so";
    // mkdtemp creates the directory for its owner alone; other users need to pass through it to
    // load the library.
    chmod(dir.c_str(), 0755);
    return built[name] = library;
}

} // namespace complete
