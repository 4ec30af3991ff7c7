#pragma once

#include <csignal>

#include "setup/Setup.h"

// Signed byte size shown in the disk-space line: "12kB", "1.1MB", "10.5GB".
wxString FormatSize(wxLongLong bytes);

bool IsRoot();

// The text-mode front-end: copy lines and messages on standard output, the
// yes/no question, and the run under SIGINT/SIGTERM handling.
class ConsoleSetup : public Setup {
public:
    explicit ConsoleSetup(SetupFlags flags);
    ~ConsoleSetup() override;

    bool UICopyFiles(const wxString& name, int index, int total) override;
    void ShowMessage(const wxString& text, const wxString& caption) override;
    int Run(const wxString& oemDir) override;

    bool AskYesNo(const wxString& question);
    void Interrupt();

protected:
    int RunSequence(const wxString& oemDir);   // app/Sequence.cpp

    bool IsQuiet() const { return flags.outputMode == Quiet; }

    // 0: an interrupt abandons the run; 1: deferred; 2: arrived while deferred.
    volatile sig_atomic_t interruptState;
};
