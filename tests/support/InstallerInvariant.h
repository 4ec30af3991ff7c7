#pragma once

// What must hold whatever goes wrong during an installation: every run of the
// installer ends with a status its steps allow, inside its time and not killed
// by a signal, and a run that ends with 0 prints nothing on standard error; it
// writes only where the installer puts things; and a final
// uninstallation gives the system back exactly its own files.
//
// The checker lays out a system that has a CAPI library and a CAPI header of
// its own (known contents) in a Sandbox, runs the installer there and checks
// the rules after each run.

#include <set>
#include <string>
#include <vector>

#include "tests/support/Sandbox.h"

class InstallerInvariant {
public:
    struct SystemFiles {
        bool lib32 = true;   // /usr/lib32 exists; without it the 32-bit libraries live in /usr/lib
        bool lib32LinksToLib = false;   // /usr/lib32 is a link to lib (with lib32 set)
        bool lib64LinksToLib = false;   // /usr/lib64 is a link to lib
        std::string library = "/* the system's own libcapi20.so.3 */\n";
        std::string header = "/* the system's own capi20.h */\n";
    };

    // The kernel release whose build tree the system has (the module builds).
    static const std::string kRelease;
    // A kernel line the installer does not support: no module is built, so
    // -s -f runs take the short way through the installation.
    static const std::string kUnsupportedRelease;

    explicit InstallerInvariant(Sandbox& sandbox);
    InstallerInvariant(Sandbox& sandbox, const SystemFiles& system);

    // "/usr/lib32" or "/usr/lib": the real directory where the system's library lies.
    std::string LibraryDir() const;
    const SystemFiles& System() const { return system_; }

    // Options with the sandbox's defaults, this system's kernel and a timeout.
    static RunOptions Options(const std::string& release = kRelease);

    // Whether a run that ends with 0 may still print the library's reports of
    // the fault the case sets up (a full disk, a read-only tree, a damaged
    // file). Without a fault such a run prints nothing on standard error.
    enum class FaultReports { None, Allowed };

    // Runs argv and checks the rules of every run; the result is returned for
    // the case's own checks. argv[0] is the installer, or /bin/sh with a
    // script that sets up the fault and then execs the installer.
    RunResult Run(const std::vector<std::string>& argv, const std::set<int>& allowedStatuses,
                  const RunOptions& options = Options(), FaultReports reports = FaultReports::None);

    // Every change the runs made lies in a place the installer names.
    void ExpectChangesInInstallerPlaces(const std::string& home = "") const;

    // The final uninstallation: the installed uninstaller when there is one,
    // else the package's installer under the name uninstall. Then the system
    // must be back as it was.
    void UninstallAndExpectSystemBack(const RunOptions& options = Options(),
                                      FaultReports reports = FaultReports::None);

    // The system's own files byte for byte in their places and nothing of the
    // package left. The driver's start makes /dev/capi and /dev/capi20, which
    // nothing removes; they may remain, and so may the log in root's home
    // (/root/setup.log) of a run without a HOME of its own.
    void ExpectSystemBack() const;

private:
    void LayOut();

    Sandbox& sandbox_;
    SystemFiles system_;
};

// For messages: one line per change.
std::string DescribeChanges(const std::map<std::string, Change>& changes);
