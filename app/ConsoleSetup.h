// The console front-end of a run: questions, messages, the signal handling and the exit statuses.
#pragma once

#include <csignal>

#include "setup/Setup.h"

// Exit statuses of a run.
enum ExitStatus {
    ExitDone = 0,                // installed and started, or removed
    ExitNotRoot = 1,
    ExitKernelUnsuitable = 2,
    ExitDeclined = 3,
    ExitPreInstallFailed = 4,
    ExitCopyFailed = 5,          // what was installed has been removed again
    ExitPostInstallFailed = 6,   // also: the installation's files could not be flushed to disk
    ExitRemovalFailed = 7,       // also: the removal's changes could not be flushed to disk
    ExitInterrupted = 8,         // SIGINT, SIGTERM or SIGHUP before the point of no return
    ExitNoRunLock = 9            // the run lock was not taken: another run holds it, or its
                                 // file cannot be made or trusted; nothing was changed
};

// Signed byte size shown in the disk-space line: "12kB", "1.1MB", "10.5GB".
wxString FormatSize(wxLongLong bytes);

bool IsRoot();

// The text-mode front-end: copy lines and messages on standard output, the
// yes/no question, and the run under SIGINT/SIGTERM/SIGHUP handling.
//
// Interrupts: until the point of no return a signal ends the run. The handler
// only records it; the main flow notices at its next safe point (after every
// read of an answer and between the steps of the sequence) and returns, and
// Run prints the abort message and returns ExitInterrupted. A question waits
// for its answer with the two signals let through only inside that wait, so
// it ends at once, also for a signal that came just before the wait began.
// From the point of no return on a signal is only remembered (interruptState
// 1 -> 2), and its one effect is that the payload copy stops at the next file.
// Run ends with the three signals blocked and the previous handlers back.
class ConsoleSetup : public Setup {
public:
    explicit ConsoleSetup(SetupFlags flags);
    ~ConsoleSetup() override;

    bool UICopyFiles(const wxString& name, int index, int total) override;
    bool UIContinueCheck() override { return !InterruptArrived(); }
    void ShowMessage(const wxString& text, const wxString& caption) override;
    int Run(const wxString& oemDir) override;

    // The question followed by " [Y/n] ". Enter and answers starting with y or Y
    // mean yes; answers starting with n or N, the end of input, a read error and
    // an interrupt mean no; anything else asks again.
    bool AskYesNo(const wxString& question);

    // The reaction to SIGINT, SIGTERM and SIGHUP; async-signal-safe.
    void Interrupt();

protected:
    int RunSequence(const wxString& oemDir);   // app/Sequence.cpp

    // Prints a message line unless Quiet.
    void PrintMessage(const wxString& text);

    // From here on interrupts are deferred. False when one arrived before.
    bool EnterPointOfNoReturn();

    bool InterruptArrived() const { return abandonRequested != 0; }
    bool IsQuiet() const { return flags.outputMode == Quiet; }

    // 0: an interrupt abandons the run; 1: deferred; 2: arrived while deferred.
    volatile sig_atomic_t interruptState;

private:
    // Stretches of the sequence (app/Sequence.cpp).
    bool GoOnWithUnsuitableKernel();
    void SelectOptionalComponents();
    bool ConfirmInstallation();
    int CancelInstallation(int result);
    int RefuseSecondRun(long holderPid);
    int RefuseWithoutLock(const wxString& problem);
    int RunInstallation();
    int RunRemoval();
    // The files may not be on disk: the flush that ends the run failed (the log says where).
    void ReportFailedFlush(const wxString& text);

    // Set by an interrupt in state 0; the run is being abandoned.
    volatile sig_atomic_t abandonRequested;
};
