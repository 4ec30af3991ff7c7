// Settles what the installer inherits from whoever started it.
#include "app/Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace {

// A descriptor 0, 1 or 2 that was closed when the program started (a cron job,
// a careless wrapper) would be handed to the next file opened: the log would
// receive the dialogue, a command's output pipe would be taken for standard
// input. Each closed one is held by /dev/null, as daemons and package
// managers do.
void OpenClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

extern "C" void IgnoreBrokenPipe(int) {}

} // namespace

void PrepareProcess()
{
    OpenClosedStandardStreams();
    // Files and directories get the modes the installer means, whatever the
    // caller's mask: under 000 the module that root loads at boot would be
    // writable by everyone, under 077 the libraries unreadable for users.
    umask(022);
    // A console that went away (setup | head, a closed terminal) must not end
    // the run half way: a failed write to it is no error of the installation.
    // A handler rather than SIG_IGN, because an ignored SIGPIPE would be
    // inherited by every command the installer starts, and a handler is not.
    struct sigaction action = {};
    action.sa_handler = IgnoreBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}
