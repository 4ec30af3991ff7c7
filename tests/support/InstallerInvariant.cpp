/*
 * Prepares a sandboxed system with known CAPI files and judges each installer run against it. The
 * constructor lays the system out, so it has to come before the runs. Run then checks status,
 * signal, time, error output and the places written to, and UninstallAndExpectSystemBack ends a
 * case by removing the package and comparing the system with the contents kept in system_. Apart
 * from the final rename, the checks go through the Sandbox, and failures are reported without
 * stopping the test.
 */
#include "tests/support/InstallerInvariant.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

namespace {

const std::string kInstallDir = "/usr/lib/vandor";

// Everything the installer writes, creates or removes on a system, as the
// sandbox reports paths (/lib/modules is /usr/lib/modules here). The kernel's
// configuration headers are copied into the build tree only when /boot has them.
const std::regex kInstallerPlaces(
    "/usr/lib/vandor(/.*)?"
    "|/etc/(init\\.d|rc\\.d)/runcapi\\.rc"
    "|/etc/rc[0-6]\\.d/K08vandor|/etc/rc[235]\\.d/S19vandor"
    "|/etc/inittab"
    "|/etc/udev/rules\\.d/10-vandor\\.rules"
    "|/etc/\\.vandor\\.config"
    "|/usr/include/capi[^/]*\\.h"
    "|/usr/lib(32|64)?/libcapi[^/]*"
    "|/usr/bin/(capicfg|tracer)"
    "|/dev/capi(/.*)?|/dev/capi20"
    "|/usr/lib/modules/[^/]+/build/include/linux/(autoconf|version)\\.h"
    // The log of a run whose HOME is unset or empty: root's own home.
    "|/root/setup\\.log");

// What may stay after the final uninstallation: the device nodes, made by the
// driver's start and left by its stop as on a real system, and the log of a
// run whose HOME was root's own.
bool MayRemain(const std::string& path)
{
    return path == "/dev/capi" || path == "/dev/capi20" || path == "/root/setup.log";
}

const char* KindName(Change::Kind kind)
{
    switch (kind) {
    case Change::Added:
        return "added";
    case Change::Modified:
        return "modified";
    case Change::Deleted:
        return "deleted";
    }
    return "?";
}

std::string Describe(const RunResult& result)
{
    std::ostringstream text;
    text << "exit status " << result.exitStatus;
    // Zero means that no signal ended the run.
    if (result.termSignal)
        text << ", killed by signal " << result.termSignal;
    if (result.timedOut)
        text << ", timed out";
    text << "\n--- stdout\n" << result.out << "--- stderr\n" << result.err;
    return text.str();
}

// Contents may be large and binary: the message tells sizes and a short start.
void ExpectSameBytes(const std::string& actual, const std::string& expected, const std::string& path)
{
    const auto show = [](const std::string& bytes) {
        std::ostringstream text;
        text << bytes.size() << " bytes, starting \"";
        for (char c : bytes.substr(0, 40))
            text << (c >= 32 && c < 127 ? c : '.');
        text << "\"";
        return text.str();
    };
    // EXPECT_EQ would print both contents in full, so the comparison is made first and only the
    // short forms are shown.
    EXPECT_TRUE(actual == expected) << path << " is not the system's own: " << show(actual) << " instead of "
                                    << show(expected);
}

std::string Join(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& arg : argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

} // namespace

const std::string InstallerInvariant::kRelease = "3.2.0-4-686-pae";
const std::string InstallerInvariant::kUnsupportedRelease = "4.9.0";

std::string DescribeChanges(const std::map<std::string, Change>& changes)
{
    std::string text;
    for (const auto& [path, change] : changes) {
        // An added link gives a line such as "added /usr/lib32/a.so -> b.so"; a regular file gets
        // its size instead, as in "modified /etc/x (20 bytes)".
        text += std::string("  ") + KindName(change.kind) + " " + path;
        if (!change.target.empty())
            text += " -> " + change.target;
        if (change.type == Change::File)
            text += " (" + std::to_string(change.content.size()) + " bytes)";
        text += "\n";
    }
    return text;
}

InstallerInvariant::InstallerInvariant(Sandbox& sandbox) : InstallerInvariant(sandbox, SystemFiles()) {}

InstallerInvariant::InstallerInvariant(Sandbox& sandbox, const SystemFiles& system)
    : sandbox_(sandbox), system_(system)
{
    LayOut();
}

std::string InstallerInvariant::LibraryDir() const
{
    // When /usr/lib32 is only a link to lib, its files really lie in /usr/lib, so that case gives
    // the same answer as having no /usr/lib32.
    return system_.lib32 && !system_.lib32LinksToLib ? "/usr/lib32" : "/usr/lib";
}

RunOptions InstallerInvariant::Options(const std::string& release)
{
    RunOptions options;
    // Only kRelease has a build tree in this system; with another release the run finds none laid
    // out for it.
    options.release = release;
    options.machine = "i686";
    options.timeoutSeconds = 60;
    return options;
}

void InstallerInvariant::LayOut()
{
    sandbox_.AddKernelTree(kRelease);
    // Hides both GTK libraries in three directories, six paths in all, so that a host's own
    // toolkit there does not change how a run behaves.
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/local/lib"})
        for (const char* library : {"libgtk-x11-2.0.so.0", "libgtk-1.2.so.0"})
            sandbox_.Hide(std::string(dir) + "/" + library);

    sandbox_.AddDirectory("/etc/init.d");
    for (int level = 0; level <= 6; ++level)
        sandbox_.AddDirectory("/etc/rc" + std::to_string(level) + ".d");
    // With rc.d hidden, the init.d directory and the seven rc directories directly under /etc are
    // the layout an installer finds, whatever the host has.
    sandbox_.Hide("/etc/rc.d");
    sandbox_.Hide("/etc/inittab");
    sandbox_.AddDirectory("/etc/udev/rules.d");
    sandbox_.Hide("/etc/.vandor.config");
    sandbox_.Hide(kInstallDir);

    // The link is made only when lib32 is set too; lib32LinksToLib alone still hides /usr/lib32.
    if (system_.lib32 && system_.lib32LinksToLib)
        sandbox_.AddSymlink("/usr/lib32", "lib");
    else if (system_.lib32)
        sandbox_.AddDirectory("/usr/lib32");
    else
        sandbox_.Hide("/usr/lib32");
    if (system_.lib64LinksToLib) {
        // The dynamic loader's name /lib64/ld-linux-x86-64.so.2 must still lead
        // to the loader, or no program would start in the sandbox.
        sandbox_.AddSymlink("/usr/lib/ld-linux-x86-64.so.2", "x86_64-linux-gnu/ld-linux-x86-64.so.2");
        sandbox_.AddSymlink("/usr/lib64", "lib");
    }
    // Written to the real directory, the same one ExpectSystemBack reads later, so both agree in
    // each of the layouts above.
    sandbox_.AddFile(LibraryDir() + "/libcapi20.so.3", system_.library, 0644);
    sandbox_.AddFile("/usr/include/capi20.h", system_.header, 0644);
}

RunResult InstallerInvariant::Run(const std::vector<std::string>& argv, const std::set<int>& allowedStatuses,
                                  const RunOptions& options, FaultReports reports)
{
    const RunResult result = sandbox_.Run(argv, options);
    // Names the command in each failure reported from here to the end of the method, including
    // those from ExpectChangesInInstallerPlaces.
    SCOPED_TRACE(Join(argv));
    EXPECT_FALSE(result.timedOut) << "the run did not end within " << options.timeoutSeconds << " s\n"
                                  << Describe(result);
    EXPECT_EQ(result.termSignal, 0) << "the run died of a signal\n" << Describe(result);
    // An expectation rather than an assertion: the remaining rules are still checked after a wrong
    // status, and the caller gets the result.
    EXPECT_TRUE(allowedStatuses.count(result.exitStatus)) << Describe(result);
    if (result.exitStatus == 0 && reports == FaultReports::None) {
        EXPECT_EQ(result.err, "") << "a successful run reported errors\n" << Describe(result);
    }

    // A failed integration leaves the installation in place, and programs that
    // include the CAPI header must still build: the system's header or the
    // package's is in /usr/include, never neither.
    if (result.exitStatus == 6) {
        const std::string header = sandbox_.ReadFile("/usr/include/capi20.h");
        const std::string packaged = sandbox_.ReadFile(kInstallDir + "/build/capi20.h");
        // The package's header counts only if it has content; otherwise an empty
        // /usr/include/capi20.h would equal an empty packaged text and pass.
        EXPECT_TRUE(sandbox_.Exists("/usr/include/capi20.h") &&
                    (header == system_.header || (!packaged.empty() && header == packaged)))
            << "no CAPI header after a failed integration: /usr/include/capi20.h holds \"" << header.substr(0, 60)
            << "\"\n"
            << Describe(result);
    }

    // The last HOME setting wins, and substr(5) drops "HOME=", so "HOME=/home/u" gives "/home/u".
    // Without a setting home stays empty and only the fixed places are allowed.
    std::string home;
    for (const std::string& setting : options.env)
        if (setting.rfind("HOME=", 0) == 0)
            home = setting.substr(5);
    ExpectChangesInInstallerPlaces(home);
    return result;
}

void InstallerInvariant::ExpectChangesInInstallerPlaces(const std::string& home) const
{
    std::map<std::string, Change> outside;
    // regex_match has to cover the whole path: /usr/lib/vandor/uninstall is allowed,
    // /usr/lib/vandor2 is not. The log is compared as plain text, as a home directory may contain
    // characters special to a regex.
    for (const auto& [path, change] : sandbox_.Changes())
        if (!std::regex_match(path, kInstallerPlaces) && !(!home.empty() && path == home + "/setup.log"))
            outside[path] = change;
    EXPECT_TRUE(outside.empty()) << "written outside the installer's places:\n" << DescribeChanges(outside);
}

void InstallerInvariant::UninstallAndExpectSystemBack(const RunOptions& options, FaultReports reports)
{
    std::string uninstaller = kInstallDir + "/uninstall";
    // A link under this name does not count as the installed uninstaller; the package's copy is
    // used then, as it is when nothing is there.
    if (!sandbox_.Exists(uninstaller) || sandbox_.IsSymlink(uninstaller)) {
        const std::string package = sandbox_.CopyPackage("final-uninstall");
        // The setup program is renamed, not given an option, because its name selects the
        // uninstallation.
        EXPECT_EQ(std::rename((package + "/setup").c_str(), (package + "/uninstall").c_str()), 0);
        uninstaller = package + "/uninstall";
    }
    SCOPED_TRACE("final uninstallation with " + uninstaller);
    // Only status 0 is accepted here, and the comparison with the original system follows even if
    // this run breaks a rule.
    Run({uninstaller}, {0}, options, reports);
    ExpectSystemBack();
}

void InstallerInvariant::ExpectSystemBack() const
{
    const std::string library = LibraryDir() + "/libcapi20.so.3";
    // Comparing contents alone could accept a link to a file with the same bytes, so the library
    // must also be no link.
    EXPECT_FALSE(sandbox_.IsSymlink(library)) << library << " -> " << sandbox_.ReadLink(library);
    ExpectSameBytes(sandbox_.ReadFile(library), system_.library, library);
    ExpectSameBytes(sandbox_.ReadFile("/usr/include/capi20.h"), system_.header, "/usr/include/capi20.h");
    EXPECT_FALSE(sandbox_.Exists(kInstallDir));

    // Whatever differs counts, so a system file that was deleted or modified fails here just like
    // a leftover of the package.
    std::map<std::string, Change> left;
    for (const auto& [path, change] : sandbox_.Changes())
        if (!MayRemain(path))
            left[path] = change;
    EXPECT_TRUE(left.empty()) << "left after the final uninstallation:\n" << DescribeChanges(left);
}
