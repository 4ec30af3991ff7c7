// The command runner: one external program at a time, waited for, with its
// command line, exit status and output recorded in the installation log.
#include "integrate/Exec.h"

#include <poll.h>

#include <cerrno>

#include <wx/app.h>
#include <wx/buffer.h>
#include <wx/cmdline.h>
#include <wx/process.h>
#include <wx/strconv.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include "setup/Log.h"

namespace {

// A child started with its three standard streams connected to pipes. Its
// standard input is closed as soon as it runs: a command that asks a question
// (a kernel configuration step run by make can) reads end of input at once
// instead of waiting for ever on a pipe nobody writes to. The library's
// synchronous form keeps that pipe open until the child has ended, so the
// child is started asynchronously and waited for here.
class CapturedProcess : public wxProcess {
public:
    CapturedProcess() { Redirect(); }

    bool HasEnded() const { return ended; }
    int ExitCode() const { return exitCode; }

private:
    // Called by the library when it has reaped the child; the object stays ours.
    void OnTerminate(int, int status) override
    {
        ended = true;
        exitCode = status;
    }

    bool ended = false;
    int exitCode = -1;
};

// How long one round of waiting for output lasts while the child runs.
const int kPollMilliseconds = 20;

// One of the child's output pipes and everything read from it so far.
struct OutputPipe {
    explicit OutputPipe(wxInputStream* pipe)
        : stream(dynamic_cast<wxFileInputStream*>(pipe)), failed(stream == nullptr)
    {
    }

    bool IsOpen() const { return !atEnd && !failed; }
    int Descriptor() const { return stream->GetFile()->fd(); }

    void ReadAvailable()
    {
        char buffer[4096];
        stream->Read(buffer, sizeof buffer);
        data.AppendData(buffer, stream->LastRead());
        if (stream->Eof())
            atEnd = true;
        else if (!stream->IsOk())
            failed = true;
    }

    wxFileInputStream* stream;
    wxMemoryBuffer data;
    bool atEnd = false;
    bool failed;
};

// Waits up to timeout for the open pipes and reads from those that have data
// or have reached their end. The number of pipes read; -1 when none is open or
// waiting failed.
int ReadReadyPipes(OutputPipe* const (&pipes)[2], int timeout)
{
    pollfd waiting[2];
    OutputPipe* polled[2];
    nfds_t count = 0;
    for (OutputPipe* pipe : pipes) {
        if (pipe->IsOpen()) {
            waiting[count] = pollfd{pipe->Descriptor(), POLLIN, 0};
            polled[count++] = pipe;
        }
    }
    if (count == 0)
        return -1;
    const int ready = poll(waiting, count, timeout);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    for (nfds_t i = 0; i < count; ++i)
        if (waiting[i].revents != 0)
            polled[i]->ReadAvailable();
    return ready;
}

// Reads both pipes while the child runs, so that neither fills up and blocks
// it, until the child has ended and the output it left in the pipes is read.
// A process that the command left running with the pipes open does not hold
// the installer up. False when a pipe could not be read.
bool CollectOutputUntilExit(CapturedProcess& process, OutputPipe& output, OutputPipe& error)
{
    OutputPipe* const pipes[] = {&output, &error};
    for (;;) {
        // The library notices the child's end when it handles SIGCHLD; no event
        // loop runs here, so its pending signals are checked on every round.
        wxTheApp->CheckSignal();
        const bool ended = process.HasEnded();
        const int read = ReadReadyPipes(pipes, ended ? 0 : kPollMilliseconds);
        if (ended && read <= 0)
            return !output.failed && !error.failed;
        if (read < 0)
            wxMilliSleep(kPollMilliseconds);
    }
}

// One line of output as text: in the locale's encoding, or byte for byte as
// Latin-1 when it is not valid there, so that no line is lost.
wxString DecodeLine(const char* bytes, size_t length)
{
    if (length == 0)
        return wxString();
    const wxString text(bytes, wxConvLibc, length);
    return text.empty() ? wxString(bytes, wxConvISO8859_1, length) : text;
}

// Cuts captured output into lines as the library's output-array form of
// wxExecute does: any line end (LF, CRLF, CR) ends a line, an empty line in the
// middle stays, a last line without an end counts when it is not empty.
void SplitLines(const wxMemoryBuffer& data, wxArrayString& lines)
{
    const char* const bytes = static_cast<const char*>(data.GetData());
    const size_t size = data.GetDataLen();
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        lines.Add(DecodeLine(bytes + start, i - start));
        if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.Add(DecodeLine(bytes + start, size - start));
}

// Runs the command and waits for it; its status, or -1 when no process could be
// made or its output could not be read completely.
long RunCaptured(const wxString& commandLine, wxArrayString& output, wxArrayString& errors)
{
    // The library asserts on a command line without a program, and it cannot
    // notice a child's end without an application object.
    if (wxCmdLineParser::ConvertStringToArgs(commandLine, wxCMD_LINE_SPLIT_UNIX).empty() || !wxTheApp)
        return -1;

    CapturedProcess process;
    if (wxExecute(commandLine, wxEXEC_ASYNC | wxEXEC_NODISABLE | wxEXEC_NOEVENTS, &process) == 0)
        return -1;
    process.CloseOutput();

    OutputPipe outputPipe(process.GetInputStream());
    OutputPipe errorPipe(process.GetErrorStream());
    const bool complete = CollectOutputUntilExit(process, outputPipe, errorPipe);

    SplitLines(outputPipe.data, output);
    SplitLines(errorPipe.data, errors);
    return complete ? process.ExitCode() : -1;
}

} // namespace

std::int16_t Exec(const wxString& commandLine, FILE* log)
{
    WriteLog(log, "Exec(%s)", commandLine);

    wxArrayString output;
    wxArrayString errors;
    const std::int16_t status = static_cast<std::int16_t>(RunCaptured(commandLine, output, errors));

    if (log) {
        WriteLog(log, "Exec(%s) returned %d:", commandLine, static_cast<int>(status));
        for (const wxString& line : output)
            WriteLogContinuation(log, line);
        for (const wxString& line : errors)
            WriteLogContinuation(log, line);
    }
    return status;
}
