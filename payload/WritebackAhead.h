// Writes the copied files back to disk while the copy goes on, so that the flush that ends the run finds little left.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <wx/string.h>

class WritebackFlushes;

// The copy writes faster than a disk takes the data, and the kernel may keep
// what was written in memory for minutes; the flush before the final message
// would then wait for all of it at once. Instead, a thread of its own starts
// writing back what the copy has written, so that the disk works while the
// copy goes on:
// - a long file in ranges of kRange bytes, each as soon as it is written
//   (posix_fadvise, which also reaches the file through an overlay file
//   system). This forces no journal commit that the copy's own file
//   creations would wait for.
// - short files together, by a flush of the whole file system each time
//   another kFilesStep bytes of them were written. Per file, the call on a
//   range costs more than it gains.
// Nothing is handed over before kStart bytes were written: a small payload
// never has a thread. Nothing relies on it either: the flush at the end still
// makes sure, and a thread that cannot be started, or that falls behind, only
// means less is written back ahead. But a flush of the thread that fails
// must not go unnoticed: from Linux 5.8 on, a file system's write error is
// reported to one flush only, and that may be the thread's rather than the
// one at the end (see WritebackFlushes).
class WritebackAhead {
public:
    struct Steps {
        std::uint64_t start;
        std::uint64_t filesStep;
    };
    // flush: SyncFileSystemOf, or a stand-in of the tests.
    explicit WritebackAhead(Steps steps = {kStart, kFilesStep}, int (*flush)(int fd) = nullptr);
    // Never waits: what is not begun is dropped, what is under way ends on
    // its own while the run goes on.
    ~WritebackAhead();
    WritebackAhead(const WritebackAhead&) = delete;
    WritebackAhead& operator=(const WritebackAhead&) = delete;

    // Counts what the copy has just appended to the open file.
    void Written(int fd, std::size_t bytes);
    // The file is written; called before it is closed. dir: the directory it
    // lies in, named in the log should a flush of its file system fail.
    void Finished(int fd, const wxString& dir);
    // What the thread's flushes come to; it may still be flushing, so read
    // it after the flush at the end of the run.
    std::shared_ptr<const WritebackFlushes> Flushes() const;

    static constexpr std::uint64_t kStart = 32 << 20;
    static constexpr off_t kRange = 8 << 20;
    static constexpr std::uint64_t kFilesStep = 128 << 20;
    // Each job waiting for the thread holds a descriptor of its own.
    static constexpr std::size_t kMaxWaiting = 32;

    struct Job;
    struct Worker;

private:
    // False where the thread did not take it (and the copy goes on alone).
    bool HandOverRange(int fd);        // rangeStart to rangeEnd of the open file
    bool HandOverFileSystem(int fd, const wxString& dir);   // the file system the file lies on
    bool HandOver(Job job);

    const Steps steps;
    int (*const flush)(int fd);
    std::uint64_t total = 0;
    std::uint64_t shortFilesBytes = 0;   // not yet handed over
    off_t rangeStart = 0;                // of the open file: what is not handed over yet
    off_t rangeEnd = 0;
    bool started = false;
    std::shared_ptr<Worker> worker;   // shared with its thread, which may outlive this
};

// The first of the thread's flushes of a file system that failed, shared with
// the thread and read under its lock.
class WritebackFlushes {
public:
    explicit WritebackFlushes(std::shared_ptr<WritebackAhead::Worker> worker) : worker(std::move(worker)) {}
    // 0, or the error of the first flush that failed (never ENOSYS: the flush
    // falls back to sync() then), with the directory of the file it was
    // handed for.
    int Failure(wxString& dir) const;

private:
    std::shared_ptr<WritebackAhead::Worker> worker;   // null when no thread ran
};
