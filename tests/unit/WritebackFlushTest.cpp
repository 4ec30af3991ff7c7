// The write-back thread's flushes of a whole file system, with steps of a few
// kilobytes and a stand-in flush whose results each case gives: a failed one
// is kept for the run, which reads it after its own flush at the end.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <wx/dir.h>
#include <wx/filename.h>

#include "payload/WritebackAhead.h"

namespace {

// The stand-in flush: returns the next of the case's results and counts the
// calls. One at a time, since the thread flushes one job after another.
struct StandInFlush {
    std::mutex mutex;
    std::condition_variable called;
    std::vector<int> results;
    std::size_t calls = 0;
};
StandInFlush standIn;

int Flush(int fd)
{
    std::lock_guard<std::mutex> lock(standIn.mutex);
    int result = EBADF;   // a descriptor the thread did not hold open
    if (fcntl(fd, F_GETFD) >= 0)
        result = standIn.calls < standIn.results.size() ? standIn.results[standIn.calls] : 0;
    ++standIn.calls;
    standIn.called.notify_all();
    return result;
}

const std::size_t kFileSize = 1000;
const WritebackAhead::Steps kSmallSteps = {1, 2 * kFileSize};   // a flush after every second file

struct FlushCase {
    const char* name;
    std::vector<int> results;   // of the flushes, in order
    int failure;                // what the run is told
    const char* failedDir;      // the directory it names
};

void PrintTo(const FlushCase& flushCase, std::ostream* out)
{
    *out << flushCase.name;
}

class WritebackFlushTest : public ::testing::TestWithParam<FlushCase> {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/writeback-ahead-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root = pattern;
        std::lock_guard<std::mutex> lock(standIn.mutex);
        standIn.results = GetParam().results;
        standIn.calls = 0;
    }

    void TearDown() override { wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE); }

    // Writes two short files into dir, as the copy does.
    void WriteTwoFiles(WritebackAhead& writeback, const std::string& dir)
    {
        ASSERT_TRUE(wxFileName::Mkdir(root + "/" + dir, 0755));
        for (const char* name : {"a", "b"}) {
            const std::string path = root + "/" + dir + "/" + name;
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << path;
            const std::string bytes(kFileSize, 'x');
            ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            writeback.Written(fd, bytes.size());
            writeback.Finished(fd, root + "/" + dir);
            close(fd);
        }
    }

    bool WaitForCalls(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(standIn.mutex);
        return standIn.called.wait_for(lock, std::chrono::seconds(20), [&] { return standIn.calls >= count; });
    }

    std::string root;
};

} // namespace

TEST_P(WritebackFlushTest, TheFirstFailedFlushIsKeptForTheRun)
{
    const FlushCase& flushCase = GetParam();
    std::shared_ptr<const WritebackFlushes> flushes;
    {
        WritebackAhead writeback(kSmallSteps, Flush);
        const std::size_t dirs = flushCase.results.size();
        for (std::size_t i = 0; i < dirs; ++i) {
            WriteTwoFiles(writeback, "d" + std::to_string(i));
            // One flush waiting at a time, so that none is dropped when
            // the copy ends.
            ASSERT_TRUE(WaitForCalls(i + 1)) << "no flush for directory " << i;
        }
        flushes = writeback.Flushes();
    }   // the copy ends

    // The thread records a failure just after the flush returns: the run
    // reads it after a flush of its own, which takes longer than this.
    wxString dir;
    int failure = flushes->Failure(dir);
    for (int i = 0; failure != flushCase.failure && i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        failure = flushes->Failure(dir);
    }
    EXPECT_EQ(failure, flushCase.failure);
    EXPECT_EQ(dir.ToStdString(), flushCase.failedDir[0] ? root + "/" + flushCase.failedDir : std::string());
    std::lock_guard<std::mutex> lock(standIn.mutex);
    EXPECT_EQ(standIn.calls, flushCase.results.size());
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, WritebackFlushTest,
    ::testing::Values(FlushCase{"AllSucceed", {0, 0, 0}, 0, ""},
                      // The kernel tells one flush only: the later ones succeed.
                      FlushCase{"OneFails", {0, EIO, 0}, EIO, "d1"},
                      FlushCase{"TheFirstOfTwoIsNamed", {EIO, ENOSPC, 0}, EIO, "d0"}),
    [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

// Below the start nothing is handed over: no thread, no flush, nothing to report.
TEST(WritebackFlushStart, ASmallCopyHasNoFlushToReport)
{
    {
        std::lock_guard<std::mutex> lock(standIn.mutex);
        standIn.results = {EIO};
        standIn.calls = 0;
    }
    char pattern[] = "/tmp/writeback-ahead-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string path = std::string(pattern) + "/a";
    std::shared_ptr<const WritebackFlushes> flushes;
    {
        WritebackAhead writeback({1 << 20, 1}, Flush);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string bytes(kFileSize, 'x');
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        writeback.Written(fd, bytes.size());
        writeback.Finished(fd, pattern);
        close(fd);
        flushes = writeback.Flushes();
    }
    wxString dir;
    EXPECT_EQ(flushes->Failure(dir), 0);
    std::lock_guard<std::mutex> lock(standIn.mutex);
    EXPECT_EQ(standIn.calls, 0u);
    wxFileName::Rmdir(pattern, wxPATH_RMDIR_RECURSIVE);
}
