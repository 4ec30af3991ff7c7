// The lock that lets one installer or uninstaller run at a time, and who holds it.
#include "app/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

wxString SystemError(int error)
{
    return wxString(strerror(error), wxConvLibc);
}

} // namespace

wxString RunLock::Path()
{
    const wxString dir = wxDirExists("/run") ? "/run" : "/var/run";
    return dir + "/" + kProductWord + "-setup.lock";
}

RunLock::RunLock()
{
    // A link is never followed and a FIFO never waited for. Only root can
    // create the file; a file of another owner, or one that others may open
    // (a read-only descriptor is enough for flock), is not trusted.
    fd = open(Path().fn_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        Refuse(SystemError(errno));
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        Refuse(SystemError(errno));
        return;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        Refuse(wxString::Format("not a regular file of root's that only root may open (mode %04o, owner %ld)",
                                static_cast<unsigned>(st.st_mode & 07777), static_cast<long>(st.st_uid)));
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        WriteOwnPid(fd);
        state = State::Taken;
        return;
    }
    const int error = errno;
    if (error == EWOULDBLOCK) {
        holderPid = ReadHolderPid(fd);
        close(fd);
        fd = -1;
        state = State::HeldElsewhere;
        return;
    }
    Refuse(SystemError(error));
}

RunLock::~RunLock()
{
    // Closing lets go of the lock. The file stays: removing it would let a
    // third run lock a new file while a second one still waits on the old.
    if (fd >= 0)
        close(fd);
}

void RunLock::Refuse(const wxString& why)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    state = State::Unusable;
    problem = why;
}
