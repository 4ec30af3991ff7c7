// Writes the copied files back to disk while the copy goes on, so that the flush that ends the run finds little left.
#include "payload/WritebackAhead.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>

WritebackAhead::WritebackAhead(const wxString& dir) : dir(dir.fn_str().data())
{
    // Signals stay with the main thread, whose handlers the run relies on.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        worker = std::thread(&WritebackAhead::Run, this);
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

WritebackAhead::~WritebackAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    if (worker.joinable())
        worker.join();
}

void WritebackAhead::Written(std::size_t bytes)
{
    bool wakeWorker = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        unflushed += bytes;
        if (unflushed >= kStep) {
            unflushed = 0;
            due = wakeWorker = true;
        }
    }
    if (wakeWorker)
        wake.notify_one();
}

void WritebackAhead::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return due || stopping; });
        // A flush that is due is made even when the copy has ended: the
        // final flush then has that much less to do.
        if (!due)
            return;
        due = false;
        lock.unlock();
        // The directory is there once files were written into it; a flush
        // that cannot be made is left to the one at the end.
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
        lock.lock();
    }
}
