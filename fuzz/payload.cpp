// Checking and extracting a data.zip of any content, as CheckPayload and
// CopyFiles do with the installation directory, here with a scratch directory.
// Nothing may be written outside it: while they run, every call through which
// the library changes the file system is checked against the scratch
// directory. The check writes nothing at all, and it passes exactly what the
// copy then copies in full: a whole check and a whole copy of the same archive
// into the scratch directory come to the same answer.
//
// Input: the bytes of data.zip.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "setup/Log.h"
#include "setup/PackageDir.h"
#include "setup/Setup.h"

namespace {

std::string root;
std::string workingDir;
bool watching = false;

// Made absolute against the working directory, the path lies below the
// scratch directory and never steps up.
bool IsInsideScratch(const char* path)
{
    if (!path)
        return false;
    const std::string absolute = path[0] == '/' ? path : workingDir + "/" + path;
    if (absolute.compare(0, root.size() + 1, root + "/") != 0)
        return false;
    for (const auto& part : std::filesystem::path(absolute))
        if (part == "..")
            return false;
    return true;
}

void Watch(const char* call, const char* path)
{
    if (watching && !IsInsideScratch(path)) {
        fprintf(stderr, "%s outside the scratch directory: %s\n", call, path ? path : "(null)");
        abort();
    }
}

template <typename Function>
Function Real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The library's own calls reach these instead of the C library's.
extern "C" int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC))
        Watch("open", path);
    static const auto real = Real<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

extern "C" int mkdir(const char* path, mode_t mode) noexcept
{
    Watch("mkdir", path);
    static const auto real = Real<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}

extern "C" int chmod(const char* path, mode_t mode) noexcept
{
    Watch("chmod", path);
    static const auto real = Real<int (*)(const char*, mode_t)>("chmod");
    return real(path, mode);
}

extern "C" int utime(const char* path, const struct utimbuf* times) noexcept
{
    Watch("utime", path);
    static const auto real = Real<int (*)(const char*, const struct utimbuf*)>("utime");
    return real(path, times);
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    Watch("rename", from);
    Watch("rename", to);
    static const auto real = Real<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

extern "C" int unlink(const char* path) noexcept
{
    Watch("unlink", path);
    static const auto real = Real<int (*)(const char*)>("unlink");
    return real(path);
}

extern "C" int rmdir(const char* path) noexcept
{
    Watch("rmdir", path);
    static const auto real = Real<int (*)(const char*)>("rmdir");
    return real(path);
}

namespace {

// The installer's context with its target directories in the scratch
// directory, as the system check would set them, and a front-end that checks
// what the copy reports.
class ScratchSetup : public Setup {
public:
    ScratchSetup() : Setup(SetupFlags())
    {
        CloseLog(logFile);
        logFile = nullptr;
        installDir = wxString::FromUTF8(root + "/install");
        components = ComponentDriver | ComponentConsole | ComponentGui;
        targetDirs.push_back("");
        targetDirs.push_back(installDir);
        targetDirs.push_back(installDir + "/de");
        targetDirs.push_back(installDir + "/en");
        targetDirs.push_back(installDir + "/build");
    }

    bool UICopyFiles(const wxString& name, int index, int) override
    {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(index > lastIndex);
        lastIndex = index;
        return true;
    }

    void SetPlatform(std::uint32_t platformBits) { platform = platformBits; }

    bool Copy()
    {
        lastIndex = -1;
        return CopyFiles();
    }

    std::set<std::string> TargetDirs() const
    {
        std::set<std::string> dirs = {workingDir};
        for (size_t i = 1; i < targetDirs.size(); ++i)
            dirs.insert(targetDirs[i].ToStdString());
        return dirs;
    }

private:
    int lastIndex = -1;
};

std::unique_ptr<ScratchSetup> setup;

// Every file written lies directly in a target directory; nothing but the
// target directories was made, and no links or other kinds of file.
void CheckExtractedFiles()
{
    const std::set<std::string> targets = setup->TargetDirs();
    for (const std::string& top : {root + "/install", workingDir}) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(top, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const std::filesystem::file_status status = it->symlink_status();
            const std::string path = it->path().string();
            if (std::filesystem::is_directory(status))
                FUZZ_CHECK(targets.count(path) == 1);
            else
                FUZZ_CHECK(std::filesystem::is_regular_file(status) && targets.count(it->path().parent_path().string()) == 1);
        }
    }
}

std::uint32_t Platform(const std::uint8_t* data, std::size_t size)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += data[i];
    return (sum & 1 ? PlatformX86_64 : PlatformX86) | PlatformGtk1 | PlatformGtk2;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartLibrary();
    root = MakeScratchDir("fuzz-payload");
    workingDir = root + "/cwd";
    for (const char* dir : {"/package", "/home", "/cwd"})
        std::filesystem::create_directory(root + dir);
    setenv("HOME", (root + "/home").c_str(), 1);
    InitPackageDir(wxString::FromUTF8(root + "/package/setup"));
    setup.reset(new ScratchSetup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::ofstream(root + "/package/data.zip", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    // Directory index 0 is the working directory; the fuzzer's own paths are
    // relative to the one it was started in.
    const int startDir = open(".", O_RDONLY | O_DIRECTORY);
    FUZZ_CHECK(startDir >= 0 && chdir(workingDir.c_str()) == 0);
    setup->SetPlatform(Platform(data, size));
    watching = true;
    const bool sound = setup->CheckPayload();
    watching = false;
    FUZZ_CHECK(!std::filesystem::exists(root + "/install") && std::filesystem::is_empty(workingDir));
    watching = true;
    const bool copied = setup->Copy();
    watching = false;
    FUZZ_CHECK(sound == copied);
    FUZZ_CHECK(fchdir(startDir) == 0);
    close(startDir);

    CheckExtractedFiles();
    std::filesystem::remove_all(root + "/install");
    EmptyDir(workingDir);
    return 0;
}
