#include "app/ConsoleSetup.h"

#include <cerrno>
#include <cstdio>
#include <cwctype>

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

enum class LineRead { Line, Undecodable, Interrupted, Closed };

LineRead ReadLine(wchar_t* line, int size)
{
    errno = 0;
    if (wxFgets(line, size, stdin))
        return LineRead::Line;
    const int error = errno;
    if (feof(stdin))
        return LineRead::Closed;
    if (error == EINTR) {
        clearerr(stdin);
        return LineRead::Interrupted;
    }
    // Bytes the locale cannot decode: the line is consumed and no flag is set.
    if (error == EILSEQ && !ferror(stdin))
        return LineRead::Undecodable;
    return LineRead::Closed;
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
    struct sigaction previousTerm, previousInt;
    SetHandler(SIGTERM, BlockedCalls::Interrupt, &previousTerm);
    SetHandler(SIGINT, BlockedCalls::Interrupt, &previousInt);

    int result = RunSequence(oemDir);
    if (InterruptArrived()) {
        if (!IsQuiet()) {
            clearerr(stdout);   // a write broken by the signal must not silence the rest
            wxPuts("\n");
            PrintMessage(wxGetTranslation(L"Installation abgebrochen"));
        }
        result = ExitInterrupted;
    }

    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGINT, &previousInt, nullptr);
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

        LineRead read = ReadLine(line, 512);
        while (read == LineRead::Interrupted && !InterruptArrived())
            read = ReadLine(line, 512);   // some other signal: keep waiting for the answer
        if (InterruptArrived() || read == LineRead::Closed)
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
    SetHandler(SIGTERM, BlockedCalls::Restart, nullptr);
    SetHandler(SIGINT, BlockedCalls::Restart, nullptr);
    interruptState = 1;
    // A signal before the line above has set abandonRequested, one after it
    // only moves the state on: none is lost between the two.
    return !InterruptArrived();
}
