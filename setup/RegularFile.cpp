// Reading a file the installer did not make itself: only a regular file, and never a wait.
#include "setup/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int OpenRegularFile(const wxString& path)
{
    const int fd = open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ReadRegularFile(const wxString& path, wxMemoryBuffer& bytes)
{
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    char chunk[65536];
    ssize_t count;
    while ((count = read(fd, chunk, sizeof chunk)) != 0) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        bytes.AppendData(chunk, static_cast<size_t>(count));
    }
    close(fd);
    return count == 0;
}

BoundedRead ReadAtMost(int fd, size_t limit, wxMemoryBuffer& bytes)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) > limit)
        return BoundedRead::TooLarge;
    // The size may have grown since, or be untrue (a file of /proc says 0):
    // one byte past the limit tells.
    char* const buffer = static_cast<char*>(bytes.GetWriteBuf(limit + 1));
    size_t held = 0;
    while (held <= limit) {
        const ssize_t count = read(fd, buffer + held, limit + 1 - held);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            bytes.UngetWriteBuf(0);
            return BoundedRead::Failed;
        }
        if (count == 0)
            break;
        held += static_cast<size_t>(count);
    }
    bytes.UngetWriteBuf(held <= limit ? held : 0);
    return held <= limit ? BoundedRead::Whole : BoundedRead::TooLarge;
}
