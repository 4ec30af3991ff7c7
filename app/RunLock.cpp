// The lock that lets one installer or uninstaller run at a time, and who holds it.
#include "app/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <wx/filefn.h>

#include "setup/Setup.h"

namespace {

// The holder writes its pid right after it got the lock; a run that comes in
// between sees an empty file for that moment.
long ReadHolderPid(int fd)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        char text[32] = {};
        const ssize_t length = pread(fd, text, sizeof text - 1, 0);
        const long pid = length > 0 ? strtol(text, nullptr, 10) : 0;
        if (pid > 0)
            return pid;
        usleep(20000);
    }
    return 0;
}

// The pid serves only the message of a run that finds the lock taken; when
// it cannot be written, that message names no process.
bool WriteOwnPid(int fd)
{
    const std::string text = std::to_string(getpid()) + "\n";
    return ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

} // namespace

wxString RunLock::Path()
{
    const wxString dir = wxDirExists("/run/lock") ? "/run/lock" : "/var/lock";
    return dir + "/" + kProductWord + "-setup.lock";
}

RunLock::RunLock()
{
    // Never through a link: the lock directory is writable by everyone.
    fd = open(Path().fn_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        WriteOwnPid(fd);
        return;
    }
    if (errno == EWOULDBLOCK) {
        heldElsewhere = true;
        holderPid = ReadHolderPid(fd);
    }
    close(fd);
    fd = -1;
}

RunLock::~RunLock()
{
    // Closing lets go of the lock. The file stays: removing it would let a
    // third run lock a new file while a second one still waits on the old.
    if (fd >= 0)
        close(fd);
}
