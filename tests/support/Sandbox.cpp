#include "Sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kTrees[] = {"etc", "usr", "boot", "dev", "var", "root"};
const char* const kFakes[] = {"/usr/bin/uname", "/usr/sbin/insmod", "/usr/sbin/rmmod",
                              "/usr/sbin/modprobe", "/usr/sbin/udevcontrol", "/usr/sbin/mount"};

std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::stringstream stream(path);
    std::string part;
    while (std::getline(stream, part, '/'))
        if (!part.empty() && part != ".")
            parts.push_back(part);
    return parts;
}

std::string JoinPath(const std::vector<std::string>& parts, size_t from = 0)
{
    std::string path;
    for (size_t i = from; i < parts.size(); ++i)
        path += "/" + parts[i];
    return path;
}

std::string ParentPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

bool IsTree(const std::string& name)
{
    for (const char* tree : kTrees)
        if (name == tree)
            return true;
    return false;
}

bool IsWhiteout(const struct stat& st)
{
    return S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0);
}

bool IsOpaque(const std::string& dir)
{
    char value[4] = {};
    ssize_t size = lgetxattr(dir.c_str(), "trusted.overlay.opaque", value, sizeof value - 1);
    return size == 1 && value[0] == 'y';
}

std::string ReadHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string ReadHostLink(const std::string& path)
{
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t size = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    return size < 0 ? "" : std::string(buffer.data(), size);
}

// Runs a program and waits for it; its output goes where ours goes.
int RunAndWait(const std::vector<std::string>& argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunScript(std::vector<std::string> args)
{
    args.insert(args.begin(), {"/bin/bash", SANDBOX_SCRIPT});
    return RunAndWait(args);
}

void RemoveHostTree(const std::string& path)
{
    std::error_code error;
    fs::remove_all(path, error);
}

// One entry as the overlay shows it: the host path of the topmost layer's
// entry, and for a directory every layer directory merged into it.
struct Entry {
    bool exists = false;
    std::string real;
    struct stat st = {};
    std::vector<std::string> mergedDirs;
};

// Looks up a path below the roots of a stack of layers (topmost first) the way
// overlayfs does: a whiteout hides the name in every layer below it; a
// non-directory ends the stack; an opaque directory hides the layers below it.
Entry LookupInLayers(const std::vector<std::string>& layers, const std::vector<std::string>& parts)
{
    Entry entry;
    entry.exists = lstat(layers.front().c_str(), &entry.st) == 0;
    entry.real = layers.front();
    entry.mergedDirs = layers;
    for (const std::string& part : parts) {
        if (!entry.exists || !S_ISDIR(entry.st.st_mode))
            return Entry();
        Entry found;
        for (const std::string& dir : entry.mergedDirs) {
            std::string candidate = dir + "/" + part;
            struct stat st;
            if (lstat(candidate.c_str(), &st) != 0)
                continue;
            if (IsWhiteout(st))
                break;
            if (!found.exists) {
                found.exists = true;
                found.real = candidate;
                found.st = st;
            }
            if (!S_ISDIR(st.st_mode))
                break;
            found.mergedDirs.push_back(candidate);
            if (IsOpaque(candidate))
                break;
        }
        entry = found;
    }
    return entry;
}

// The names a merged directory shows.
std::set<std::string> ListMerged(const Entry& dir)
{
    std::set<std::string> seen, names;
    for (const std::string& layer : dir.mergedDirs) {
        std::error_code error;
        for (const fs::directory_entry& item : fs::directory_iterator(layer, error)) {
            std::string name = item.path().filename().string();
            if (!seen.insert(name).second)
                continue;
            struct stat st;
            if (lstat(item.path().c_str(), &st) == 0 && !IsWhiteout(st))
                names.insert(name);
        }
    }
    return names;
}

Change::Type TypeOf(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return Change::Link;
    if (S_ISDIR(st.st_mode))
        return Change::Directory;
    if (S_ISREG(st.st_mode))
        return Change::File;
    return Change::Device;
}

Change Describe(Change::Kind kind, const Entry& entry)
{
    Change change;
    change.kind = kind;
    change.type = TypeOf(entry.st);
    change.mode = entry.st.st_mode & 07777;
    if (change.type == Change::File)
        change.content = ReadHostFile(entry.real);
    if (change.type == Change::Link)
        change.target = ReadHostLink(entry.real);
    return change;
}

bool SameEntry(const Entry& a, const Entry& b)
{
    if ((a.st.st_mode & (S_IFMT | 07777)) != (b.st.st_mode & (S_IFMT | 07777)) ||
        a.st.st_uid != b.st.st_uid || a.st.st_gid != b.st.st_gid)
        return false;
    if (S_ISLNK(a.st.st_mode))
        return ReadHostLink(a.real) == ReadHostLink(b.real);
    if (S_ISREG(a.st.st_mode))
        return a.st.st_size == b.st.st_size && ReadHostFile(a.real) == ReadHostFile(b.real);
    if (S_ISCHR(a.st.st_mode) || S_ISBLK(a.st.st_mode))
        return a.st.st_rdev == b.st.st_rdev;
    return true;
}

bool IsLeftOut(const std::string& path)
{
    if (path == "/dev/pts" || path.rfind("/dev/pts/", 0) == 0)
        return true;
    for (const char* fake : kFakes)
        if (path == fake)
            return true;
    return false;
}

void SetNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Appends what is readable now; false once the pipe is at its end.
bool Drain(int fd, std::string& into)
{
    char buffer[4096];
    for (;;) {
        ssize_t size = read(fd, buffer, sizeof buffer);
        if (size > 0) {
            into.append(buffer, size);
            continue;
        }
        if (size < 0 && errno == EINTR)
            continue;
        return size < 0 && errno == EAGAIN;
    }
}

int MillisecondsUntil(Clock::time_point when)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// ---------------------------------------------------------------- layers

namespace {

class Layers {
public:
    explicit Layers(const std::string& state) : state_(state) {}

    std::vector<std::string> Stack(const std::string& tree, bool withUpper) const
    {
        std::vector<std::string> stack;
        if (withUpper)
            stack.push_back(state_ + "/upper/" + tree);
        stack.push_back(state_ + "/fixture/" + tree);
        stack.push_back("/" + tree);
        return stack;
    }

    // An absolute system path without symbolic links along it, as the sandbox shows it.
    Entry LookupPhysical(const std::string& path, bool withUpper = true) const
    {
        std::vector<std::string> parts = SplitPath(path);
        if (parts.empty() || !IsTree(parts[0])) {
            Entry entry;
            entry.real = path.empty() ? "/" : path;
            entry.exists = lstat(entry.real.c_str(), &entry.st) == 0;
            if (entry.exists && S_ISDIR(entry.st.st_mode))
                entry.mergedDirs = {entry.real};
            return entry;
        }
        std::vector<std::string> rest(parts.begin() + 1, parts.end());
        return LookupInLayers(Stack(parts[0], withUpper), rest);
    }

    // Resolves the symbolic links along a system path through the sandbox's view.
    // Returns the physical path; components past the first missing one are kept
    // as they are.
    std::string Resolve(const std::string& path, bool followLast, Entry* result) const
    {
        std::vector<std::string> todo = SplitPath(path);
        std::string current;
        int hops = 0;
        Entry entry = LookupPhysical("/");
        while (!todo.empty()) {
            std::string part = todo.front();
            todo.erase(todo.begin());
            if (part == "..") {
                current = ParentPath(current);
                entry = LookupPhysical(current.empty() ? "/" : current);
                continue;
            }
            std::string candidate = current + "/" + part;
            entry = LookupPhysical(candidate);
            if (!entry.exists) {
                current = candidate + JoinPath(todo);
                break;
            }
            if (S_ISLNK(entry.st.st_mode) && (followLast || !todo.empty()) && ++hops <= 40) {
                std::string target = ReadHostLink(entry.real);
                std::vector<std::string> targetParts = SplitPath(target);
                todo.insert(todo.begin(), targetParts.begin(), targetParts.end());
                if (!target.empty() && target[0] == '/')
                    current.clear();
                entry = LookupPhysical(current.empty() ? "/" : current);
                continue;
            }
            current = candidate;
        }
        if (result)
            *result = entry;
        return current.empty() ? "/" : current;
    }

    Entry Find(const std::string& path, bool followLast) const
    {
        Entry entry;
        Resolve(path, followLast, &entry);
        return entry;
    }

    // Everything below a directory that the runs deleted with it.
    void AddDeletedBelow(const std::string& path, const Entry& dir, std::map<std::string, Change>& changes,
                         const std::set<std::string>& keep = {}) const
    {
        if (!dir.exists || !S_ISDIR(dir.st.st_mode))
            return;
        for (const std::string& name : ListMerged(dir)) {
            if (keep.count(name))
                continue;
            std::string child = path + "/" + name;
            AddDeleted(child, LookupPhysical(child, false), changes);
        }
    }

    void AddDeleted(const std::string& path, const Entry& before, std::map<std::string, Change>& changes) const
    {
        if (!before.exists || IsLeftOut(path))
            return;
        Change change;
        change.kind = Change::Deleted;
        change.type = Change::Absent;
        changes[path] = change;
        AddDeletedBelow(path, before, changes);
    }

    // Compares one entry of an upper directory with what stood there before.
    void Compare(const std::string& path, const std::string& upperPath, std::map<std::string, Change>& changes) const
    {
        Entry now;
        now.real = upperPath;
        if (lstat(upperPath.c_str(), &now.st) != 0)
            return;
        Entry before = LookupPhysical(path, false);
        if (IsWhiteout(now.st)) {
            AddDeleted(path, before, changes);
            return;
        }
        bool isDir = S_ISDIR(now.st.st_mode);
        bool opaque = isDir && IsOpaque(upperPath);
        if (!IsLeftOut(path)) {
            if (!before.exists)
                changes[path] = Describe(Change::Added, now);
            else if (!SameEntry(now, before))
                changes[path] = Describe(Change::Modified, now);
        }
        if (before.exists && (!isDir || !S_ISDIR(before.st.st_mode) || opaque)) {
            std::set<std::string> kept;
            std::error_code error;
            if (isDir)
                for (const fs::directory_entry& item : fs::directory_iterator(upperPath, error))
                    kept.insert(item.path().filename().string());
            AddDeletedBelow(path, before, changes, kept);
        }
        if (isDir)
            CompareDir(path, upperPath, changes);
    }

    void CompareDir(const std::string& path, const std::string& upperDir, std::map<std::string, Change>& changes) const
    {
        std::error_code error;
        for (const fs::directory_entry& item : fs::directory_iterator(upperDir, error)) {
            std::string name = item.path().filename().string();
            Compare(path + "/" + name, item.path().string(), changes);
        }
    }

private:
    std::string state_;
};

}  // namespace

// ---------------------------------------------------------------- host guard

namespace {

// The places the installer writes to. A test program fails when one of them
// appeared or changed on the host while it ran: such writes belong in a sandbox.
std::vector<std::string> GuardedPaths()
{
    std::vector<std::string> paths = {
        "/usr/lib/vandor", "/etc/init.d/runcapi.rc", "/etc/rc.d/runcapi.rc", "/etc/inittab",
        "/etc/udev/rules.d/10-vandor.rules", "/etc/.vandor.config", "/dev/capi", "/dev/capi20",
        "/usr/lib/libcapi20.so", "/usr/lib/libcapi20.so.3", "/usr/lib64/libcapi20.so", "/usr/lib32/libcapi20.so",
        "/usr/include/capi20.h", "/usr/include/capiutils.h", "/usr/include/capicmd.h",
        "/lib/modules", "/root/setup.log", "/run/lock/vandor-setup.lock", "/var/lock/vandor-setup.lock"};
    for (int level = 0; level <= 6; ++level)
        paths.push_back("/etc/rc" + std::to_string(level) + ".d/K08vandor");
    for (int level : {2, 3, 5})
        paths.push_back("/etc/rc" + std::to_string(level) + ".d/S19vandor");
    if (const char* home = getenv("HOME"))
        paths.push_back(std::string(home) + "/setup.log");
    return paths;
}

std::string Signature(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "absent";
    std::ostringstream signature;
    signature << std::oct << st.st_mode << std::dec << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
              << st.st_mtim.tv_nsec << " " << ReadHostLink(path);
    return signature.str();
}

class HostGuard : public ::testing::Environment {
public:
    void SetUp() override
    {
        for (const std::string& path : GuardedPaths())
            before_[path] = Signature(path);
    }

    void TearDown() override
    {
        for (const auto& item : before_)
            if (Signature(item.first) != item.second)
                ADD_FAILURE() << "a test changed " << item.first << " on the host (was " << item.second
                              << ", is " << Signature(item.first) << ")";
    }

private:
    std::map<std::string, std::string> before_;
};

::testing::Environment* const hostGuard = ::testing::AddGlobalTestEnvironment(new HostGuard);

}  // namespace

// ---------------------------------------------------------------- Sandbox

Sandbox::Sandbox()
{
    char pattern[] = "/tmp/sandbox.XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "sandbox: cannot create a state directory: " << strerror(errno);
        return;
    }
    state_ = pattern;
    if (RunScript({"init", state_}) != 0)
        ADD_FAILURE() << "sandbox: init failed for " << state_;
}

Sandbox::~Sandbox()
{
    const char* keep = getenv("SANDBOX_KEEP");
    if (keep && *keep && strcmp(keep, "0") != 0) {
        fprintf(stderr, "sandbox: kept %s\n", state_.c_str());
        return;
    }
    for (const std::string& dir : packageDirs_)
        RemoveHostTree(dir);
    if (!state_.empty())
        RunScript({"clean", state_});
}

std::string Sandbox::StateDir() const { return state_; }
std::string Sandbox::Home() const { return state_ + "/home"; }

std::string Sandbox::Log() const
{
    return ReadHostFile(Home() + "/setup.log");
}

std::vector<std::string> Sandbox::Calls(const std::string& fake) const
{
    std::vector<std::string> calls;
    std::ifstream in(state_ + "/records/" + fake + ".log");
    std::string line;
    while (std::getline(in, line))
        calls.push_back(line);
    return calls;
}

// ---------------------------------------------------------------- fixture layer

std::string Sandbox::FixturePath(const std::string& path)
{
    Layers layers(state_);
    std::vector<std::string> parts = SplitPath(path);
    if (parts.empty()) {
        ADD_FAILURE() << "sandbox: not a path below a tree: '" << path << "'";
        return "";
    }
    std::string parent = layers.Resolve(JoinPath({parts.begin(), parts.end() - 1}), true, nullptr);
    std::vector<std::string> physical = SplitPath(parent);
    physical.push_back(parts.back());
    if (!IsTree(physical[0]) || physical.size() < 2) {
        ADD_FAILURE() << "sandbox: '" << path << "' is not below /etc, /usr, /boot, /dev, /var or /root";
        return "";
    }
    // Parent directories: take over the host's mode and owner so that the
    // fixture layer does not change them; turn a hidden path back into an
    // (opaque, so still empty) directory.
    std::string fixture = state_ + "/fixture/" + physical[0];
    std::string host = "/" + physical[0];
    for (size_t i = 1; i + 1 < physical.size(); ++i) {
        fixture += "/" + physical[i];
        host += "/" + physical[i];
        struct stat st;
        bool hidden = false;
        if (lstat(fixture.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                continue;
            hidden = IsWhiteout(st);
            unlink(fixture.c_str());
        }
        struct stat hostSt;
        bool onHost = lstat(host.c_str(), &hostSt) == 0 && S_ISDIR(hostSt.st_mode);
        mkdir(fixture.c_str(), onHost ? hostSt.st_mode & 07777 : 0755);
        if (onHost) {
            chmod(fixture.c_str(), hostSt.st_mode & 07777);
            if (lchown(fixture.c_str(), hostSt.st_uid, hostSt.st_gid) != 0)
                ADD_FAILURE() << "sandbox: chown " << fixture << ": " << strerror(errno);
        }
        if (hidden && lsetxattr(fixture.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0)
            ADD_FAILURE() << "sandbox: cannot mark " << fixture << " opaque: " << strerror(errno);
    }
    std::string target = fixture + "/" + physical.back();
    std::error_code error;
    fs::remove_all(target, error);
    return target;
}

void Sandbox::AddFile(const std::string& path, const std::string& content, unsigned mode)
{
    std::string target = FixturePath(path);
    if (target.empty())
        return;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out || chmod(target.c_str(), mode) != 0)
        ADD_FAILURE() << "sandbox: cannot write " << target;
}

void Sandbox::AddSymlink(const std::string& path, const std::string& target)
{
    std::string link = FixturePath(path);
    if (!link.empty() && symlink(target.c_str(), link.c_str()) != 0)
        ADD_FAILURE() << "sandbox: cannot link " << link << ": " << strerror(errno);
}

void Sandbox::AddDirectory(const std::string& path, unsigned mode)
{
    std::string dir = FixturePath(path);
    if (dir.empty())
        return;
    if (mkdir(dir.c_str(), mode) != 0 || chmod(dir.c_str(), mode) != 0)
        ADD_FAILURE() << "sandbox: cannot create " << dir << ": " << strerror(errno);
}

void Sandbox::Hide(const std::string& path)
{
    std::string hidden = FixturePath(path);
    if (!hidden.empty() && mknod(hidden.c_str(), S_IFCHR | 0, makedev(0, 0)) != 0)
        ADD_FAILURE() << "sandbox: cannot hide " << path << ": " << strerror(errno);
}

void Sandbox::AddKernelTree(const std::string& release, const std::string& variant)
{
    if (RunScript({"kernel-tree", state_, release, variant}) != 0)
        ADD_FAILURE() << "sandbox: kernel-tree " << release << " " << variant << " failed";
}

// ---------------------------------------------------------------- the system after the runs

std::map<std::string, Change> Sandbox::Changes() const
{
    std::map<std::string, Change> changes;
    Layers layers(state_);
    for (const char* tree : kTrees)
        layers.CompareDir(std::string("/") + tree, state_ + "/upper/" + tree, changes);
    return changes;
}

bool Sandbox::Exists(const std::string& path) const
{
    return Layers(state_).Find(path, false).exists;
}

bool Sandbox::IsSymlink(const std::string& path) const
{
    Entry entry = Layers(state_).Find(path, false);
    return entry.exists && S_ISLNK(entry.st.st_mode);
}

std::string Sandbox::ReadFile(const std::string& path) const
{
    Entry entry = Layers(state_).Find(path, true);
    return entry.exists && S_ISREG(entry.st.st_mode) ? ReadHostFile(entry.real) : "";
}

std::string Sandbox::ReadLink(const std::string& path) const
{
    Entry entry = Layers(state_).Find(path, false);
    return entry.exists && S_ISLNK(entry.st.st_mode) ? ReadHostLink(entry.real) : "";
}

unsigned Sandbox::Mode(const std::string& path) const
{
    Entry entry = Layers(state_).Find(path, true);
    return entry.exists ? entry.st.st_mode & 07777 : 0;
}

// ---------------------------------------------------------------- runs

namespace {

std::vector<std::string> RunArguments(const std::string& state, const std::vector<std::string>& argv,
                                      const RunOptions& options)
{
    std::vector<std::string> args = {"/bin/bash", SANDBOX_SCRIPT, "run", state,
                                     "--release", options.release, "--machine", options.machine};
    if (options.unameFails)
        args.push_back("--uname-fails");
    if (options.unameEmpty)
        args.push_back("--uname-empty");
    if (options.mountFails)
        args.push_back("--mount-fails");
    if (options.unprivileged)
        args.insert(args.end(), {"--user", "65534"});
    for (const std::string& setting : options.env)
        args.insert(args.end(), {"--env", setting});
    if (!options.workingDirectory.empty())
        args.insert(args.end(), {"--cwd", options.workingDirectory});
    args.push_back("--");
    args.insert(args.end(), argv.begin(), argv.end());
    return args;
}

// The child side of Run: its own process group, plain signal handling, the
// pipes as standard streams, then the sandbox script.
[[noreturn]] void ExecChild(const std::vector<std::string>& args, int in, int out, int err)
{
    setpgid(0, 0);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGHUP, SIGCHLD})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> raw;
    for (const std::string& arg : args)
        raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
}

}  // namespace

namespace {

// Watches one started run: feeds its input, collects its output, sends the
// requested signal, and kills its process group when the time is up or when
// the command has ended and left something running. It sleeps until one of
// these is due: output, room for input, the command's end (a pidfd) or the
// next moment it set itself.
class Supervisor {
public:
    Supervisor(pid_t pid, int in, int out, int err, const RunOptions& options, RunResult& result)
        : pid_(pid), exited_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))), in_(in), out_(out), err_(err), options_(options), result_(result),
          deadline_(Clock::now() + std::chrono::seconds(options.timeoutSeconds)),
          signalSent_(options.signalOnOutput.empty() && options.signalOnFile.empty()),
          typable_(options.promptText.empty() ? options.stdinText.size() : 0)
    {
        for (int fd : {in_, out_, err_})
            SetNonBlocking(fd);
        if (options_.stdinText.empty() && options_.promptText.empty())
            Close(in_);
    }

    ~Supervisor()
    {
        for (int* fd : {&exited_, &in_, &out_, &err_})
            Close(*fd);
    }

    // Returns the wait status of the command.
    int Watch()
    {
        while (!reaped_ || out_ >= 0 || err_ >= 0) {
            KillOnDeadline();
            ArmSignal();
            SendSignalWhenDue();
            TypeAnswers();
            Reap();
            if (reaped_ && (Clock::now() >= drainUntil_ || (out_ < 0 && err_ < 0)))
                break;
            Pump();
        }
        return status_;
    }

private:
    static void Close(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    void KillOnDeadline()
    {
        if (!result_.timedOut && Clock::now() >= deadline_) {
            result_.timedOut = true;
            kill(-pid_, SIGKILL);
        }
    }

    bool WaitingForSignalFile() const
    {
        return !signalSent_ && signalAt_ == Clock::time_point::max() && !options_.signalOnFile.empty();
    }

    // The signal's moment: signalDelayMs after its output or its file appeared.
    void ArmSignal()
    {
        if (signalSent_ || signalAt_ != Clock::time_point::max())
            return;
        const bool seen = (!options_.signalOnOutput.empty() &&
                           result_.out.find(options_.signalOnOutput) != std::string::npos) ||
                          (!options_.signalOnFile.empty() && access(options_.signalOnFile.c_str(), F_OK) == 0);
        if (seen)
            signalAt_ = Clock::now() + std::chrono::milliseconds(options_.signalDelayMs);
    }

    void SendSignalWhenDue()
    {
        if (!signalSent_ && !reaped_ && Clock::now() >= signalAt_) {
            kill(pid_, options_.signalNumber);
            signalSent_ = true;
            signalDelivered_ = true;
        }
    }

    void Reap()
    {
        if (reaped_ || waitpid(pid_, &status_, result_.timedOut ? 0 : WNOHANG) != pid_)
            return;
        reaped_ = true;
        kill(-pid_, SIGKILL);   // whatever the command left running goes with it
        drainUntil_ = Clock::now() + std::chrono::seconds(2);
    }

    int PollTimeout() const
    {
        if (reaped_)
            return MillisecondsUntil(drainUntil_);
        // Without a pidfd (an old kernel) the command's end is looked for every 20 ms.
        int wait = MillisecondsUntil(deadline_);
        if (exited_ < 0)
            wait = std::min(wait, 20);
        if (WaitingForSignalFile())
            wait = std::min(wait, 10);
        if (!answersDue_.empty())
            wait = std::min(wait, MillisecondsUntil(answersDue_.front()));
        return signalSent_ ? wait : std::min(wait, MillisecondsUntil(signalAt_));
    }

    // Waits for the pipes, the command's end or the next due moment, and
    // moves what is ready.
    void Pump()
    {
        pollfd fds[4];
        int count = 0;
        for (int fd : {out_, err_})
            if (fd >= 0)
                fds[count++] = {fd, POLLIN, 0};
        if (in_ >= 0 && written_ < typable_)
            fds[count++] = {in_, POLLOUT, 0};
        if (exited_ >= 0 && !reaped_)
            fds[count++] = {exited_, POLLIN, 0};
        if (count == 0) {
            usleep(PollTimeout() * 1000);
            return;
        }
        if (poll(fds, count, PollTimeout()) <= 0)
            return;
        for (int i = 0; i < count; ++i) {
            if (!fds[i].revents || fds[i].fd == exited_)
                continue;
            if (fds[i].fd == in_)
                Feed();
            else if (fds[i].fd == out_ && !Drain(out_, result_.out))
                Close(out_);
            else if (fds[i].fd == err_ && !Drain(err_, result_.err))
                Close(err_);
        }
        ArmSignal();
    }

    // Prompt mode: one more line of input becomes typable for each new prompt,
    // once its delay has passed.
    void TypeAnswers()
    {
        const std::string& prompt = options_.promptText;
        if (prompt.empty())
            return;
        for (size_t at; (at = result_.out.find(prompt, promptSearchFrom_)) != std::string::npos;) {
            promptSearchFrom_ = at + prompt.size();
            answersDue_.push_back(Clock::now() + std::chrono::milliseconds(options_.promptDelayMs));
        }
        const std::string& text = options_.stdinText;
        while (!answersDue_.empty() && Clock::now() >= answersDue_.front()) {
            answersDue_.erase(answersDue_.begin());
            if (signalDelivered_ || typable_ >= text.size())
                continue;
            const size_t lineEnd = text.find('\n', typable_);
            typable_ = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        }
    }

    void Feed()
    {
        const std::string& text = options_.stdinText;
        ssize_t size = write(in_, text.data() + written_, typable_ - written_);
        if (size > 0)
            written_ += size;
        const bool allWritten = written_ == text.size() && options_.promptText.empty();
        if ((size < 0 && errno != EAGAIN && errno != EINTR) || allWritten)
            Close(in_);   // all written, or the command closed its input
    }

    pid_t pid_;
    int exited_;                           // readable once the command has ended
    int in_, out_, err_;
    const RunOptions& options_;
    RunResult& result_;
    const Clock::time_point deadline_;
    Clock::time_point signalAt_ = Clock::time_point::max();
    Clock::time_point drainUntil_ = Clock::time_point::max();
    bool signalSent_;
    bool signalDelivered_ = false;
    bool reaped_ = false;
    size_t written_ = 0;
    size_t typable_;                       // input that may be written by now
    size_t promptSearchFrom_ = 0;
    std::vector<Clock::time_point> answersDue_;
    int status_ = 0;
};

}  // namespace

RunResult Sandbox::Run(const std::vector<std::string>& argv, const RunOptions& options)
{
    RunResult result;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        ADD_FAILURE() << "sandbox: pipe: " << strerror(errno);
        return result;
    }
    std::vector<std::string> args = RunArguments(state_, argv, options);
    // A command that stops reading its input must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0)
        ExecChild(args, in[0], out[1], err[1]);
    for (int fd : {in[0], out[1], err[1]})
        close(fd);
    if (pid < 0) {
        ADD_FAILURE() << "sandbox: fork: " << strerror(errno);
        for (int fd : {in[1], out[0], err[0]})
            close(fd);
        return result;
    }
    setpgid(pid, pid);
    result.pid = pid;
    int status = Supervisor(pid, in[1], out[0], err[0], options, result).Watch();

    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitStatus = -1;
        result.termSignal = WTERMSIG(status);
    }
    if (result.exitStatus == 125 && result.err.rfind("sandbox: ", 0) == 0)
        ADD_FAILURE() << "the sandbox could not run the command: " << result.err;
    return result;
}

// ---------------------------------------------------------------- package copies

std::string PackageDir()
{
    const char* chosen = getenv("SETUP_TEST_PACKAGE_DIR");
    return chosen && *chosen ? chosen : PACKAGE_DIR;
}

bool UnderEmulation()
{
    const char* emulator = getenv("SANDBOX_EMULATOR");
    return emulator && *emulator;
}

std::string Sandbox::CopyPackage(const std::string& name)
{
    char pattern[] = "/tmp/sandbox-package.XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "sandbox: cannot create a package directory: " << strerror(errno);
        return "";
    }
    packageDirs_.push_back(pattern);
    chmod(pattern, 0755);
    std::string target = std::string(pattern) + "/" + name;
    std::error_code error;
    fs::copy(PackageDir(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
        ADD_FAILURE() << "sandbox: cannot copy " << PackageDir() << " to " << target << ": " << error.message();
    return target;
}
