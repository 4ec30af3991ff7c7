// The command runner in-process: commands run in a temporary directory only.
// A command that reads standard input runs under `timeout`, so that a runner
// that left the child's standard input open fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/init.h>

#include "integrate/Exec.h"

namespace {

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last line counts with or without its newline, and empty lines in between are kept:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The log's entries without their time stamps; continuation lines as they are.
std::vector<std::string> LogBody(const std::string& log)
{
    std::vector<std::string> body;
    for (const std::string& line : SplitLines(log)) {
        // Searching backwards from position 0 only tests the start of the line. The test comes
        // before the search for ": ", so command output that holds ": " itself is not cut.
        if (line.rfind("   ", 0) == 0) {
            body.push_back(line);
            continue;
        }
        // The first ": " ends the time stamp; the closing colon of a "returned 0:" entry has no
        // space after it and does not match. An entry without a stamp gets a "?" in front, so it
        // cannot equal an expected text.
        const size_t separator = line.find(": ");
        body.push_back(separator == std::string::npos ? "?" + line : line.substr(separator + 2));
    }
    return body;
}

class ExecTest : public ::testing::Test {
protected:
    // ExecStatusTest inherits this pair and is a suite of its own, so the library is started and
    // stopped once for each suite through the one static pointer.
    static void SetUpTestSuite() { initializer = new wxInitializer; }
    static void TearDownTestSuite()
    {
        delete initializer;
        initializer = nullptr;
    }

    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/exec-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        logPath = dir + "/setup.log";
        // Some tests change into the temporary directory; TearDown needs this path to get back.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        startDir = cwd;
        log = fopen(logPath.c_str(), "w");
        ASSERT_NE(log, nullptr);
    }

    void TearDown() override
    {
        // Still open only if the test did not close it; closing a stream twice is undefined.
        if (log)
            fclose(log);
        // Leaves the temporary directory before it is deleted, so that the next test does not
        // start in a directory that is gone.
        EXPECT_EQ(chdir(startDir.c_str()), 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // Runs the command with the log and returns the log's body.
    std::vector<std::string> RunLogged(const std::string& command, int& status)
    {
        status = Exec(wxString::FromUTF8(command), log);
        // Closing writes out the buffered text before the file is read back, and the null pointer
        // tells TearDown that nothing is left to close. A test can therefore call RunLogged only
        // once.
        fclose(log);
        log = nullptr;
        return LogBody(ReadText(logPath));
    }

    std::string WriteShellScript(const std::string& name, const std::string& body)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream closes the file at the end of this statement. Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    static wxInitializer* initializer;
    std::string dir;
    std::string startDir;
    std::string logPath;
    FILE* log = nullptr;
};

wxInitializer* ExecTest::initializer = nullptr;

TEST_F(ExecTest, LogsCommandStatusThenStandardOutputBeforeStandardError)
{
    // No test here expects -99, so a status that was never assigned shows up.
    int status = -99;
    // Standard error is written first and last, yet both its lines are expected after all of
    // standard output: the log groups the streams and does not keep the order of writing. The line
    // of two spaces comes back as five, three of them the indent.
    const std::string command = "sh -c 'echo first-error >&2; echo one; echo \"  \"; echo two; echo second-error >&2'";
    const std::vector<std::string> body = RunLogged(command, status);

    EXPECT_EQ(status, 0);
    const std::vector<std::string> expected = {
        "Exec(" + command + ")",
        "Exec(" + command + ") returned 0:",
        "   one",
        "     ",
        "   two",
        "   first-error",
        "   second-error",
    };
    EXPECT_EQ(body, expected);
}

TEST_F(ExecTest, SilentSuccessfulCommandLeavesExactlyTwoEntries)
{
    int status = -99;
    const std::vector<std::string> body = RunLogged("true", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(body, (std::vector<std::string>{"Exec(true)", "Exec(true) returned 0:"}));
}

struct StatusCase {
    const char* label;   // the row's test name
    const char* command;
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.label;
}

// ExecTest already brings in ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ExecStatusTest : public ExecTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExecStatusTest, ReturnsTheExitStatus)
{
    int status = -99;
    const std::vector<std::string> body = RunLogged(GetParam().command, status);
    EXPECT_EQ(status, GetParam().status);
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(body[1], "Exec(" + std::string(GetParam().command) + ") returned " +
                           std::to_string(GetParam().status) + ":");
}

// Exit status 255 arrives as -1, which is also what an empty command line gives, so the status
// alone does not tell the two apart. $$ is the shell's own process id, so the command itself dies
// of signal 15.
INSTANTIATE_TEST_SUITE_P(Statuses, ExecStatusTest,
                         ::testing::Values(StatusCase{"Exit2", "sh -c 'exit 2'", 2},
                                           StatusCase{"Exit100", "sh -c 'exit 100'", 100},
                                           // The library reports 255 and a signal as negative values.
                                           StatusCase{"Exit255", "sh -c 'exit 255'", -1},
                                           StatusCase{"KilledBySigterm", "sh -c 'kill -TERM $$'", -15}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.label); });

TEST_F(ExecTest, MissingProgramFailsWithoutStoppingAndLogsTheReason)
{
    // Starts at 0, the value that must not come back, so an unassigned status fails too. The exact
    // failure value is left open and only has to match the one logged.
    int status = 0;
    const std::vector<std::string> body = RunLogged("/nonexistent/program --flag", status);
    EXPECT_NE(status, 0);
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body[1], "Exec(/nonexistent/program --flag) returned " + std::to_string(status) + ":");
    EXPECT_NE(body[2].find("/nonexistent/program"), std::string::npos);

    // The runner is still usable afterwards.
    EXPECT_EQ(Exec("true", nullptr), 0);
}

TEST_F(ExecTest, EmptyCommandLineRunsNothingAndFails)
{
    EXPECT_EQ(Exec("", nullptr), -1);
    int status = 0;
    // A line of blanks counts as empty, but the log shows it untrimmed.
    const std::vector<std::string> body = RunLogged("  \t ", status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(body, (std::vector<std::string>{"Exec(  \t )", "Exec(  \t ) returned -1:"}));
}

// No shell: pipes, redirections and variables reach the program as arguments.
TEST_F(ExecTest, ShellCharactersArePlainArguments)
{
    // If "> c" were taken as a redirection, the file would appear in this directory, where the
    // last check looks for it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    int status = -99;
    const std::vector<std::string> body = RunLogged("echo a | b > c ; $HOME", status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[2], "   a | b > c ; $HOME");
    EXPECT_NE(access((dir + "/c").c_str(), F_OK), 0);
}

TEST_F(ExecTest, CommandReadingStandardInputGetsEndOfInputAtOnce)
{
    const auto started = std::chrono::steady_clock::now();
    int status = -99;
    const std::vector<std::string> body =
        RunLogged("timeout 20 sh -c 'if read line; then echo got-a-line; else echo end-of-input; fi'", status);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();

    EXPECT_EQ(status, 0) << "124 means the command was still waiting for input after 20 seconds";
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[2], "   end-of-input");
    // Well below the 20 seconds of timeout, so even a late end of input fails.
    EXPECT_LT(seconds, 10);
}

// A process the command leaves running keeps the output pipes open; the runner
// returns when the command itself has ended.
TEST_F(ExecTest, ReturnsWhenTheCommandEndsEvenIfItsChildKeepsTheOutputOpen)
{
    const auto started = std::chrono::steady_clock::now();
    int status = -99;
    const std::vector<std::string> body = RunLogged("sh -c 'sleep 15 & echo started; exit 4'", status);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(status, 4);
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[2], "   started");
    // The sleep holds the inherited output for 15 seconds; a runner waiting for the pipes to close
    // would pass this limit.
    EXPECT_LT(seconds, 10);
}

// Both streams are read while the command runs: more than a pipe holds on each
// must neither block the command nor lose lines.
TEST_F(ExecTest, LargeOutputOnBothStreamsIsReadCompletely)
{
    // Each seq writes about 229,000 bytes, while a Linux pipe holds 65,536 by default. Standard
    // error is filled first: a runner that read standard output to its end before turning to it
    // would wait forever on a blocked script.
    const std::string script = WriteShellScript("noisy", "seq 1 40000 >&2\nseq 1 40000\necho done >&2");
    int status = -99;
    const std::vector<std::string> body = RunLogged(script, status);
    EXPECT_EQ(status, 0);
    // Two entries, 40000 lines of standard output at indexes 2 to 40001, then standard error from
    // 40002 on, with "done" as its extra line.
    ASSERT_EQ(body.size(), 2u + 40000u + 40001u);
    EXPECT_EQ(body[2], "   1");
    EXPECT_EQ(body[40001], "   40000");
    EXPECT_EQ(body[40002], "   1");
    EXPECT_EQ(body.back(), "   done");
}

TEST_F(ExecTest, LineEndsAreCutAsTheLibraryDoes)
{
    // The doubled backslashes leave the escapes to the shell's printf. CR LF is one line end, a
    // lone CR is one too, the empty line stays, and "d" counts without any line end.
    const std::string script = WriteShellScript("endings", "printf 'a\\r\\nb\\rc\\n\\nd'");
    int status = -99;
    const std::vector<std::string> body = RunLogged(script, status);
    EXPECT_EQ(status, 0);
    const std::vector<std::string> expected = {
        "Exec(" + script + ")", "Exec(" + script + ") returned 0:", "   a", "   b", "   c", "   ", "   d",
    };
    EXPECT_EQ(body, expected);
}

// Odd bytes in the output (a NUL, a byte that is not valid in the locale's
// encoding) concern the log only: every line is kept and the status stays 0.
TEST_F(ExecTest, UndecodableOutputKeepsItsLinesAndTheStatus)
{
    const std::string script = WriteShellScript("odd", "echo ok\nprintf 'a\\000b\\n'\nprintf 'caf\\351\\n'\necho after");
    int status = -99;
    const std::vector<std::string> body = RunLogged(script, status);
    EXPECT_EQ(status, 0);
    // Two entries and four output lines. The line with the NUL is logged only up to it, as "a";
    // the text of the line with byte 351 (octal) is not compared, only its place is counted.
    ASSERT_EQ(body.size(), 6u);
    EXPECT_EQ(body[2], "   ok");
    EXPECT_EQ(body[3], "   a");
    EXPECT_EQ(body[5], "   after");
}

TEST_F(ExecTest, WithoutLogTheCommandStillRunsAndNothingIsWritten)
{
    const std::string marker = dir + "/ran";
    EXPECT_EQ(Exec(wxString::FromUTF8("sh -c 'touch " + marker + "; exit 3'"), nullptr), 3);
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
    // SetUp opened this log, but Exec was not given it; it is closed first so that buffered text,
    // if there were some, would be in the file.
    fclose(log);
    log = nullptr;
    EXPECT_EQ(ReadText(logPath), "");
}

// The command inherits the installer's working directory (make relies on it).
TEST_F(ExecTest, CommandRunsInTheCurrentWorkingDirectory)
{
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(Exec("touch here", nullptr), 0);
    EXPECT_EQ(access((dir + "/here").c_str(), F_OK), 0);
}

} // namespace
