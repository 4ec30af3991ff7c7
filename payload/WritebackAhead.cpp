// Writes the copied files back to disk while the copy goes on, so that the flush that ends the run finds little left.
#include "payload/WritebackAhead.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <string>
#include <thread>
#include <utility>

#include "integrate/FileTools.h"

struct WritebackAhead::Job {
    enum class Kind { Range, FileSystem };
    Kind kind;
    int fd;   // a descriptor of its own, closed by whoever takes the job
    off_t offset;   // of the range
    off_t length;
    std::string dir;   // of the file system's job, in UTF-8
};

namespace {

// With fewer descriptors allowed than this, those the waiting jobs hold could
// keep the copy from opening its next file.
const rlim_t kFewestDescriptors = 256;

} // namespace

struct WritebackAhead::Worker {
    explicit Worker(int (*flush)(int fd)) : flush(flush) {}
    void Run();
    void Drop();

    int (*const flush)(int fd);
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> waiting;
    bool stopping = false;
    int failure = 0;          // the first failed flush's error
    std::string failedDir;    // and the directory of its job
};

void WritebackAhead::Worker::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return !waiting.empty() || stopping; });
        if (stopping) {
            Drop();
            return;
        }
        Job job = std::move(waiting.front());
        waiting.pop_front();
        lock.unlock();
        if (job.kind == Job::Kind::Range) {
            // Starts writing the range back; of its pages, only those already
            // on disk are dropped from memory, which is a few at most.
            posix_fadvise(job.fd, job.offset, job.length, POSIX_FADV_DONTNEED);
            close(job.fd);
            lock.lock();
        } else {
            const int error = flush(job.fd);
            close(job.fd);
            lock.lock();
            if (error != 0 && failure == 0) {
                failure = error;
                failedDir = std::move(job.dir);
            }
        }
    }
}

void WritebackAhead::Worker::Drop()
{
    for (const Job& job : waiting)
        close(job.fd);
    waiting.clear();
}

int WritebackFlushes::Failure(wxString& dir) const
{
    if (!worker)
        return 0;
    std::lock_guard<std::mutex> lock(worker->mutex);
    if (worker->failure != 0)
        dir = wxString::FromUTF8(worker->failedDir.c_str());
    return worker->failure;
}

namespace {

bool EnoughDescriptors()
{
    struct rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= kFewestDescriptors;
}

// Null when no thread can be started.
std::shared_ptr<WritebackAhead::Worker> StartWorker(int (*flush)(int fd))
{
    if (!EnoughDescriptors())
        return nullptr;
    auto worker = std::make_shared<WritebackAhead::Worker>(flush);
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

WritebackAhead::WritebackAhead(Steps steps, int (*flush)(int fd))
    : steps(steps), flush(flush ? flush : SyncFileSystemOf)
{
}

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

void WritebackAhead::Written(int fd, std::size_t bytes)
{
    total += bytes;
    rangeEnd += static_cast<off_t>(bytes);
    if (rangeEnd - rangeStart >= kRange && HandOverRange(fd))
        rangeStart = rangeEnd;
}

std::shared_ptr<const WritebackFlushes> WritebackAhead::Flushes() const
{
    return std::make_shared<const WritebackFlushes>(worker);
}

void WritebackAhead::Finished(int fd, const wxString& dir)
{
    if (rangeStart == 0 && rangeEnd < kRange) {
        shortFilesBytes += static_cast<std::uint64_t>(rangeEnd);
        if (shortFilesBytes >= steps.filesStep && HandOverFileSystem(fd, dir))
            shortFilesBytes = 0;
    } else if (rangeEnd > rangeStart) {
        HandOverRange(fd);
    }
    rangeStart = 0;
    rangeEnd = 0;
}

bool WritebackAhead::HandOverRange(int fd)
{
    return HandOver({Job::Kind::Range, fd, rangeStart, rangeEnd - rangeStart, std::string()});
}

bool WritebackAhead::HandOverFileSystem(int fd, const wxString& dir)
{
    return HandOver({Job::Kind::FileSystem, fd, 0, 0, std::string(dir.utf8_str())});
}

// The job's descriptor is the copy's own; the thread gets a duplicate.
bool WritebackAhead::HandOver(Job job)
{
    if (total < steps.start)
        return false;
    if (!started) {
        started = true;
        worker = StartWorker(flush);
    }
    if (!worker)
        return false;
    {
        std::lock_guard<std::mutex> lock(worker->mutex);
        // A thread that has fallen behind gets nothing more until it has
        // caught up: the range grows meanwhile, or, for a finished file, is
        // left to the flush at the end.
        if (worker->waiting.size() >= kMaxWaiting)
            return false;
        job.fd = fcntl(job.fd, F_DUPFD_CLOEXEC, 0);
        if (job.fd < 0)
            return false;
        worker->waiting.push_back(std::move(job));
    }
    worker->wake.notify_one();
    return true;
}
