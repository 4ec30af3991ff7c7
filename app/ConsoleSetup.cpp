// The console front-end: asks and tells on the terminal, and stops a run cleanly on a signal.
#include "app/ConsoleSetup.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <string>

#include <wx/crt.h>
#include <wx/intl.h>

namespace {

// The object the signal handler acts on while a run is going.
ConsoleSetup* activeSetup = nullptr;

extern "C" void OnSignal(int)
{
    if (activeSetup)
        activeSetup->Interrupt();
}

// Before the point of no return a signal must break a blocked read (no
// SA_RESTART); after it, nothing the steps do may be disturbed by one.
enum class BlockedCalls { Interrupt, Restart };

void SetHandler(int signalNumber, BlockedCalls calls, struct sigaction* previous)
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = calls == BlockedCalls::Restart ? SA_RESTART : 0;
    sigaction(signalNumber, &action, previous);
}

// The signals that interrupt a run: Ctrl-C, a kill, and a console that went
// away (a closed terminal, a dropped ssh session).
const int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t InterruptSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signalNumber : kInterruptSignals)
        sigaddset(&signals, signalNumber);
    return signals;
}

void SetHandlers(BlockedCalls calls, struct sigaction* previous = nullptr)
{
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i)
        SetHandler(kInterruptSignals[i], calls, previous ? &previous[i] : nullptr);
}

enum class LineRead { Line, Undecodable, Interrupted, Closed };

// Waits for one byte of standard input. The interrupt signals get through only
// while ppoll waits, so one that arrived after the question was shown, before
// the wait began, ends the wait as well; with a plain blocking read it would
// be noticed only after the next answer.
LineRead ReadByte(char& byte, const volatile sig_atomic_t& interrupted)
{
    const sigset_t signals = InterruptSignals();
    sigset_t open;
    sigprocmask(SIG_BLOCK, &signals, &open);
    LineRead result = LineRead::Interrupted;
    while (!interrupted) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (ppoll(&input, 1, nullptr, &open) < 0) {
            if (errno == EINTR)
                continue;   // some other signal: keep waiting
            result = LineRead::Closed;
            break;
        }
        const ssize_t size = read(STDIN_FILENO, &byte, 1);
        if (size < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        result = size == 1 ? LineRead::Line : LineRead::Closed;
        break;
    }
    sigprocmask(SIG_SETMASK, &open, nullptr);
    return result;
}

// One line of at most size - 1 bytes, as fgets reads it, taken byte by byte so
// that nothing beyond it leaves the input; decoded with the C library's
// conversion of the current locale.
LineRead ReadLine(wchar_t* line, int size, const volatile sig_atomic_t& interrupted)
{
    std::string bytes;
    while (static_cast<int>(bytes.size()) < size - 1 && (bytes.empty() || bytes.back() != '\n')) {
        char byte;
        const LineRead read = ReadByte(byte, interrupted);
        if (read == LineRead::Interrupted)
            return read;
        if (read == LineRead::Closed) {
            if (bytes.empty())
                return read;
            break;   // a last line without its line end
        }
        bytes += byte;
    }
    const size_t length = mbstowcs(line, bytes.c_str(), size - 1);
    if (length == static_cast<size_t>(-1))
        return LineRead::Undecodable;
    line[length] = L'\0';
    return LineRead::Line;
}

} // namespace

ConsoleSetup::ConsoleSetup(SetupFlags flags) : Setup(flags), interruptState(0), abandonRequested(0) {}

ConsoleSetup::~ConsoleSetup() {}

bool ConsoleSetup::UICopyFiles(const wxString& name, int, int)
{
    PrintMessage(wxString::Format(wxGetTranslation(L"    Kopiere Datei %s"), name));
    return interruptState == 1;
}

void ConsoleSetup::ShowMessage(const wxString& text, const wxString&)
{
    PrintMessage(text);
}

int ConsoleSetup::Run(const wxString& oemDir)
{
    activeSetup = this;
    struct sigaction previous[std::size(kInterruptSignals)];
    SetHandlers(BlockedCalls::Interrupt, previous);

    int result = RunSequence(oemDir);
    if (InterruptArrived()) {
        if (!IsQuiet()) {
            clearerr(stdout);   // a write broken by the signal must not silence the rest
            wxPuts("\n");
            PrintMessage(wxGetTranslation(L"Installation abgebrochen"));
        }
        result = ExitInterrupted;
    }

    // The run has its result: a signal from here on must not turn it into a
    // death by signal, which would tell the caller of a completed installation
    // that it failed. The signals stay blocked for the rest of the process,
    // which ends soon after.
    const sigset_t signals = InterruptSignals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i)
        sigaction(kInterruptSignals[i], &previous[i], nullptr);
    activeSetup = nullptr;
    return result;
}

bool ConsoleSetup::AskYesNo(const wxString& question)
{
    wchar_t line[512];
    for (;;) {
        if (InterruptArrived())
            return false;
        wxPrintf("%s [Y/n] ", question);
        fflush(stdout);

        const LineRead read = ReadLine(line, 512, abandonRequested);
        if (read == LineRead::Interrupted || read == LineRead::Closed)
            return false;
        if (read == LineRead::Undecodable)
            continue;

        if (line[0] == L'\n')
            return true;
        const wint_t first = towlower(line[0]);
        if (first == L'y')
            return true;
        if (first == L'n')
            return false;
    }
}

void ConsoleSetup::Interrupt()
{
    switch (interruptState) {
    case 0:
        abandonRequested = 1;
        break;
    case 1:
        interruptState = 2;
        break;
    default:
        break;
    }
}

void ConsoleSetup::PrintMessage(const wxString& text)
{
    if (IsQuiet())
        return;
    wxPuts(text);
    fflush(stdout);   // so that "setup | tee" shows each step as it starts
}

bool ConsoleSetup::EnterPointOfNoReturn()
{
    SetHandlers(BlockedCalls::Restart);
    interruptState = 1;
    // A signal before the line above has set abandonRequested, one after it
    // only moves the state on: none is lost between the two.
    return !InterruptArrived();
}
