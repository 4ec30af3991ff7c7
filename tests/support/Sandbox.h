#pragma once

#include <csignal>
#include <map>
#include <string>
#include <vector>

// A private mount namespace with overlays over /etc, /usr, /boot, /dev and /var,
// a temporary HOME and fakes for uname, udevcontrol, insmod, rmmod and the
// mount of the driver's file system. Every
// run of the installer in a test goes through one of these; the host's trees
// are never written.
//
// Three layers per tree: the host's tree (never written), the fixture layer
// (what the test says the system had before: files, links, hidden paths) and
// the upper layer (what the runs changed). Runs of one Sandbox object share
// the upper layer, so install then uninstall sees the first run's changes.

// The package directory whose setup the tests run: SETUP_TEST_PACKAGE_DIR when
// set (the i686 package, run under emulation), else the build's own package/.
std::string PackageDir();

// True when the runs go through an emulator for i386 programs (SANDBOX_EMULATOR,
// see sandbox.sh): the package under test is the i686 one.
bool UnderEmulation();

struct RunOptions {
    std::string stdinText;           // fed to standard input, then end of input
    std::string release = "3.2.0-4-686-pae";  // what the fake "uname -r" prints
    std::string machine = "i686";    // what the fake "uname -m" prints
    bool unameFails = false;         // fake uname exits 1 without output
    bool unameEmpty = false;         // fake uname exits 0 without output
    bool mountFails = false;         // the fake mount of the driver's file system fails with 32
    bool unprivileged = false;       // run as uid/gid 65534 with a HOME it owns
    std::vector<std::string> env;    // extra "NAME=value" settings ("NAME=" empties, "-NAME" unsets)
    int timeoutSeconds = 120;        // the run is killed (and reported) after this
    // Send signalNumber to the installer's own pid once standard output contains
    // signalOnOutput (empty: never), after signalDelayMs more milliseconds.
    std::string signalOnOutput;
    // Or once this host file exists (looked for every 10 ms), say a marker that
    // a slow fake leaves when it starts.
    std::string signalOnFile;
    int signalNumber = SIGINT;
    int signalDelayMs = 0;
    std::string workingDirectory;    // host path the command starts in (default: HOME)
    // With promptText set, stdinText is typed the way a user types answers: one
    // line each time standard output shows promptText once more, promptDelayMs
    // later. Nothing is typed once the signal has been sent, and input stays
    // open until the command ends, so a question nobody answers keeps waiting.
    std::string promptText;
    int promptDelayMs = 0;
};

struct RunResult {
    int exitStatus = -1;             // exit status, or -1 when killed by a signal
    int termSignal = 0;              // the signal that ended it, or 0
    bool timedOut = false;
    std::string out;                 // standard output
    std::string err;                 // standard error
    int pid = 0;                     // the command's pid (the run's process group)
};

// One difference between the system before the first run and after the last.
// Added: the path is new. Modified: it existed before and differs now in type,
// mode, owner, content or link target (a file moved away and back unchanged is
// no change; a directory counts only when its own mode, owner or type changed).
// Deleted: it existed before and is gone (type Absent); everything that stood
// below a deleted directory is listed as Deleted as well.
struct Change {
    enum Kind { Added, Modified, Deleted } kind = Added;
    enum Type { File, Link, Directory, Device, Absent } type = File;
    unsigned mode = 0;               // permission bits (07777)
    std::string content;             // file content
    std::string target;              // link target
};

class Sandbox {
public:
    Sandbox();                       // creates its own state directory under /tmp
    ~Sandbox();                      // removes it (kept when SANDBOX_KEEP is set)
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // The system before the first run (fixture layer). Paths are absolute system
    // paths such as "/usr/lib/libcapi20.so.3" below /etc, /usr, /boot, /dev, /var
    // or /root; links on the way are followed (/lib/modules is /usr/lib/modules).
    // Parent directories are created (with the host's mode where the host has
    // them); whatever the fixture layer held at the path before is replaced.
    void AddFile(const std::string& path, const std::string& content, unsigned mode = 0644);
    void AddSymlink(const std::string& path, const std::string& target);
    void AddDirectory(const std::string& path, unsigned mode = 0755);
    void Hide(const std::string& path);   // the path does not exist on the sandboxed system

    // Lays a fake kernel build tree /lib/modules/RELEASE/build (include dir and a
    // Makefile whose "modules" target compiles SUBDIRS/linux.c and links it with
    // SUBDIRS/lcapibase.o into SUBDIRS/lcapi.ko). variant: "ok", "fail" (make
    // exits 2 after printing an error), "slow" (sleeps a few seconds, then ok).
    void AddKernelTree(const std::string& release, const std::string& variant = "ok");

    // Runs argv (argv[0] an absolute host path, e.g. a package's setup) inside the sandbox.
    RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = RunOptions());

    // What the runs so far changed on the system, by absolute system path
    // (fixture files are not changes). Paths under /dev/pts and the fakes are left out.
    std::map<std::string, Change> Changes() const;

    // The system as the runs left it (upper over fixture over host).
    bool Exists(const std::string& path) const;          // lstat-like: a dangling link exists
    bool IsSymlink(const std::string& path) const;
    std::string ReadFile(const std::string& path) const;
    std::string ReadLink(const std::string& path) const;
    unsigned Mode(const std::string& path) const;        // permission bits

    // Argument lists each fake was called with, one line per call, in order.
    std::vector<std::string> Calls(const std::string& fake) const;   // "insmod", "rmmod", "udevcontrol", "mount"

    std::string Home() const;          // host path of the temporary HOME
    std::string Log() const;           // content of HOME/setup.log ("" when absent)
    std::string StateDir() const;

    // A fresh copy of the built package directory (setup, data.zip, oeminfo.dat,
    // de/, en/) in a temporary host directory that is removed with the sandbox.
    std::string CopyPackage(const std::string& name = "pkg");

private:
    // The fixture layer's path for a system path, its parents created; an
    // entry already there is removed.
    std::string FixturePath(const std::string& path);

    std::string state_;
    std::vector<std::string> packageDirs_;
};
