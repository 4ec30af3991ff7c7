// Writes the copied files back to disk while the copy goes on, so that the flush that ends the run finds little left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <wx/string.h>

// The copy writes faster than a disk takes the data, and the kernel may keep
// what was written in memory for minutes; the flush before the final message
// would then wait for all of it at once. Each time another kStep bytes were
// written, this flushes the file system of the directory in a thread of its
// own, so that the disk works while the copy goes on. The thread is started
// with the first flush: a small payload never has one. Nothing relies on it:
// the flush at the end still makes sure, and a thread that cannot be started
// only means no flush ahead.
class WritebackAhead {
public:
    explicit WritebackAhead(const wxString& dir) : dir(dir) {}
    // Never waits: a flush that is due but not begun is dropped, one under
    // way ends on its own while the run goes on.
    ~WritebackAhead();
    WritebackAhead(const WritebackAhead&) = delete;
    WritebackAhead& operator=(const WritebackAhead&) = delete;

    // Counts what the copy has just written.
    void Written(std::size_t bytes);

    static constexpr std::uint64_t kStep = 128 << 20;

    struct Worker;

private:
    const wxString dir;
    std::uint64_t unflushed = 0;
    bool started = false;
    std::shared_ptr<Worker> worker;   // shared with its thread, which may outlive this
};
