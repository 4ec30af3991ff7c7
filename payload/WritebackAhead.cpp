// Writes the copied files back to disk while the copy goes on, so that the flush that ends the run finds little left.
#include "payload/WritebackAhead.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

struct WritebackAhead::Worker {
    explicit Worker(const wxString& dir) : dir(dir.fn_str().data()) {}

    void Run();

    const std::string dir;
    std::mutex mutex;
    std::condition_variable wake;
    bool due = false;
    bool stopping = false;
};

void WritebackAhead::Worker::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return due || stopping; });
        if (stopping)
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

namespace {

// Null when no thread can be started.
std::shared_ptr<WritebackAhead::Worker> StartWorker(const wxString& dir)
{
    auto worker = std::make_shared<WritebackAhead::Worker>(dir);
    // Signals stay with the main thread, whose handlers the run relies on.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        std::thread([worker] { worker->Run(); }).detach();
    } catch (const std::system_error&) {
        worker.reset();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return worker;
}

} // namespace

WritebackAhead::~WritebackAhead()
{
    if (!worker)
        return;
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->stopping = true;
    }
    worker->wake.notify_one();
}

void WritebackAhead::Written(std::size_t bytes)
{
    unflushed += bytes;
    if (unflushed < kStep)
        return;
    unflushed = 0;
    if (!started) {
        started = true;
        worker = StartWorker(dir);
    }
    if (!worker)
        return;
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->due = true;
    }
    worker->wake.notify_one();
}
