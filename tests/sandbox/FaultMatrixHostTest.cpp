// Nothing of the installer reaches the machine the tests run on. The harness
// guards a list of fixed paths; this adds every name the installer can make,
// by pattern: each test program of the suite ends by comparing them with what
// it found at its start. The machine may carry some of them already (an
// earlier installation, an empty directory); they must only stay as they were.
#include <gtest/gtest.h>

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kInstallerPatterns[] = {
    "/usr/lib/vandor",
    "/etc/.vandor.config",
    "/etc/init.d/runcapi.rc",
    "/etc/rc.d/runcapi.rc",
    "/etc/rc?.d/*vandor",
    "/etc/udev/rules.d/*vandor*",
    "/usr/include/capi*.h",
    "/usr/lib*/libcapi*",
    "/usr/lib/*/libcapi*",
    "/usr/local/bin/capicfg",
    "/usr/local/bin/tracer",
    "/dev/capi*",
    "/setup.log",
    "/root/setup.log",
};

// The console tools' links are the installer's only when they lead into its directory.
const char* const kToolLinks[] = {"/usr/bin/capicfg", "/usr/bin/tracer"};

std::string LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t size = readlink(path.c_str(), target, sizeof target);
    return size > 0 ? std::string(target, size) : std::string();
}

// Every host path of the installer's, with what it is (type, size, time, target).
std::map<std::string, std::string> InstallerPathsOnTheHost()
{
    std::vector<std::string> paths;
    for (const char* pattern : kInstallerPatterns) {
        glob_t found = {};
        if (glob(pattern, GLOB_NOSORT, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i)
                paths.push_back(found.gl_pathv[i]);
        globfree(&found);
    }
    for (const char* link : kToolLinks)
        if (LinkTarget(link).rfind("/usr/lib/vandor", 0) == 0)
            paths.push_back(link);

    std::map<std::string, std::string> described;
    for (const std::string& path : paths) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        std::ostringstream text;
        text << std::oct << st.st_mode << std::dec << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
             << st.st_mtim.tv_nsec << " " << LinkTarget(path);
        described[path] = text.str();
    }
    return described;
}

std::string List(const std::map<std::string, std::string>& paths)
{
    std::string text;
    for (const auto& [path, description] : paths)
        text += "  " + path + " (" + description + ")\n";
    return text;
}

class InstallerPathGuard : public ::testing::Environment {
public:
    void SetUp() override { before_ = InstallerPathsOnTheHost(); }

    void TearDown() override
    {
        const std::map<std::string, std::string> after = InstallerPathsOnTheHost();
        EXPECT_EQ(after, before_) << "the tests changed installer paths on this machine; before:\n"
                                  << List(before_) << "after:\n"
                                  << List(after);
    }

private:
    std::map<std::string, std::string> before_;
};

::testing::Environment* const installerPathGuard = ::testing::AddGlobalTestEnvironment(new InstallerPathGuard);

} // namespace
