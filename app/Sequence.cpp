// The order of one run: the check, the questions, the point of no return, the copy, the integration, and the removal.
#include "app/ConsoleSetup.h"

#include <unistd.h>

#include <wx/crt.h>
#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/intl.h>

#include "app/RunLock.h"
#include "integrate/FileTools.h"
#include "payload/WritebackAhead.h"
#include "setup/Log.h"

namespace {

// Free space for the installation directory, measured at its nearest existing
// ancestor since it does not exist before the first installation; 0 when the
// query fails.
wxLongLong FreeSpaceFor(const wxString& installDir)
{
    wxFileName dir = wxFileName::DirName(installDir);
    while (dir.GetDirCount() >= 2 && !dir.DirExists())
        dir.RemoveLastDir();
    wxLongLong free;
    if (!wxGetDiskSpace(dir.GetPath(), nullptr, &free))
        return 0;
    return free;
}

// False when a flush of the copy's write-back failed, which the log then
// names. A file system reports a write error to one flush only, which may
// have been one of those rather than the flush at the end; read after that
// flush, by which time a flush of the write-back still under way has ended.
bool FlushedAhead(const WritebackFlushes* flushes, FILE* log)
{
    wxString dir;
    const int error = flushes ? flushes->Failure(dir) : 0;
    if (error == 0)
        return true;
    LogFailedFlush(log, dir, error);
    return false;
}

} // namespace

bool IsRoot()
{
    return geteuid() == 0;
}

wxString FormatSize(wxLongLong bytes)
{
    const wxLongLong k = (bytes + 1023) / 1024;
    if (k <= 999)
        return wxString::Format("%dkB", static_cast<int>(k.GetValue()));
    const wxLongLong d = k <= 999999 ? (k + 99) / 100 : (k + 99999) / 100000;
    const int whole = static_cast<int>((d / 10).GetValue());
    const int tenth = static_cast<int>((d % 10).GetValue());
    return wxString::Format(k <= 999999 ? "%d.%dMB" : "%d.%dGB", whole, tenth);
}

int ConsoleSetup::RunSequence(const wxString& oemDir)
{
    interruptState = 0;
    CheckSystem(oemDir);
    // Until the point of no return an interrupt ends the run; it is noticed
    // here, after each question and when the point is reached.
    if (InterruptArrived())
        return ExitInterrupted;

    if (!IsQuiet()) {
        wxPrintf(wxGetTranslation(L"%s Installer") + "\n\n", ExpandOemVariables("<OEMPRODUCT>"));
        fflush(stdout);
    }

    if (!IsRoot()) {
        // One literal: the catalog extraction does not join adjacent wide literals.
        PrintMessage(wxGetTranslation(
            L"Diese Anwendung erfordert Administratorrechte.\n\nBrechen Sie diese Anwendung ab, melden Sie sich als Benutzer mit Administratorrechten an, und starten Sie die Anwendung neu."));
        return ExitNotRoot;
    }

    // Held until the run ends: two runs at once would take each other's links
    // and headers for the system's own.
    // Never without the lock: whatever keeps it from being taken ends the run
    // before anything is changed.
    const RunLock lock;
    if (lock.GetState() == RunLock::State::HeldElsewhere)
        return RefuseSecondRun(lock.HolderPid());
    if (lock.GetState() == RunLock::State::Unusable)
        return RefuseWithoutLock(lock.Problem());

    if (!flags.install)
        return RunRemoval();

    if (!kernelOk && !GoOnWithUnsuitableKernel())
        return CancelInstallation(ExitKernelUnsuitable);
    SelectOptionalComponents();
    if (InterruptArrived())
        return ExitInterrupted;
    if (flags.outputMode == Normal && !ConfirmInstallation())
        return CancelInstallation(ExitDeclined);
    // A damaged payload is found here, while the previous installation is
    // still in place.
    if (!CheckPayload())
        return CancelInstallation(ExitCopyFailed);

    if (!EnterPointOfNoReturn())
        return ExitInterrupted;
    return RunInstallation();
}

bool ConsoleSetup::GoOnWithUnsuitableKernel()
{
    if (flags.outputMode != Normal)
        return flags.force;
    PrintMessage(wxGetTranslation(L"Der CAPI Treiber kann auf diesem System nicht installiert werden.\n"));
    if (logFile)   // without a log there is no file to point to
        PrintMessage(wxString::Format(wxGetTranslation(L"Genauere Informationen finden Sie in der Datei %s.\n"), logPath));
    return AskYesNo(wxGetTranslation(L"Wollen Sie mit der Installation dennoch fortfahren?"));
}

void ConsoleSetup::SelectOptionalComponents()
{
    const bool unattended = flags.outputMode != Normal;
    // The graphical tools are never offered in the dialogue.
    if (!(unattended && flags.gui))
        components &= ~ComponentGui;
    const bool console = unattended ? flags.console : AskYesNo(wxGetTranslation(L"Konsolentools installieren?"));
    if (!console)
        components &= ~ComponentConsole;
}

bool ConsoleSetup::ConfirmInstallation()
{
    const wxLongLong available = FreeSpaceFor(installDir);
    const wxLongLong required = GetPayloadSize();
    wxPrintf(wxGetTranslation(L"Verfügbarer Platz %s, benötigter Platz %s") + "\n\n", FormatSize(available),
             FormatSize(required));
    // A payload larger than the free space is only shown: the user decides.
    return AskYesNo(wxGetTranslation(L"Soll die Installation durchgeführt werden"));
}

int ConsoleSetup::CancelInstallation(int result)
{
    // An interrupt has its own message, printed when the run ends.
    if (InterruptArrived())
        return ExitInterrupted;
    PrintMessage(wxGetTranslation(L"Installation abgebrochen"));
    return result;
}

int ConsoleSetup::RefuseSecondRun(long holderPid)
{
    WriteLog(logFile, "Another run holds %s (pid %ld); nothing was changed", RunLock::Path(), holderPid);
    // The holder had no time to write its pid, or could not.
    if (holderPid <= 0)
        PrintMessage(wxGetTranslation(
            L"Eine andere Installation oder Deinstallation läuft bereits. Starten Sie die Anwendung erneut, wenn sie beendet ist."));
    else
        PrintMessage(wxString::Format(
            wxGetTranslation(
                L"Eine andere Installation oder Deinstallation läuft bereits (Prozess %ld). Starten Sie die Anwendung erneut, wenn sie beendet ist."),
            holderPid));
    return ExitNoRunLock;
}

int ConsoleSetup::RefuseWithoutLock(const wxString& problem)
{
    WriteLog(logFile, "Couldn't lock %s: %s; nothing was changed", RunLock::Path(), problem);
    PrintMessage(wxString::Format(
        wxGetTranslation(
            L"Die Sperrdatei %s, die verhindert, dass zwei Installationen gleichzeitig laufen, kann nicht angelegt oder geprüft werden. Es wurde nichts geändert."),
        RunLock::Path()));
    if (logFile)   // without a log there is no file to point to
        PrintMessage(wxString::Format(wxGetTranslation(L"Genauere Informationen finden Sie in der Datei %s.\n"), logPath));
    return ExitNoRunLock;
}

int ConsoleSetup::RunInstallation()
{
    PrintMessage(wxGetTranslation(L"System wird für die Installation vorbereitet..."));
    if (!PreInstall())
        return ExitPreInstallFailed;

    PrintMessage(wxGetTranslation(L"Dateien werden kopiert..."));
    if (!CopyFiles()) {
        PrintMessage(wxGetTranslation(L"Installation abgebrochen. Dateien und Einstellungen werden entfernt"));
        Uninstall();
        RemoveInstallation();
        SyncInstallationPlaces(installDir, logFile);
        return ExitCopyFailed;
    }

    PrintMessage(wxGetTranslation(L"Nacharbeiten werden durchgeführt..."));
    const bool integrated = PostInstall();
    // On disk before the run says it is done: a power cut right after the
    // message must not leave empty or half-written libraries or scripts.
    const bool synced = SyncInstallationPlaces(installDir, logFile);
    if (!FlushedAhead(writebackFlushes.get(), logFile) || !synced) {
        ReportFailedFlush(wxGetTranslation(
            L"<OEMPRODUCT> wurde installiert, aber die Dateien konnten nicht auf den Datenträger geschrieben werden und sind möglicherweise nicht vollständig gespeichert."));
        return ExitPostInstallFailed;
    }
    if (!integrated)
        return ExitPostInstallFailed;

    PrintMessage(ExpandOemVariables(wxGetTranslation(L"<OEMPRODUCT> wurde vollständig installiert und gestartet")));
    return ExitDone;
}

int ConsoleSetup::RunRemoval()
{
    // Nothing is asked before a removal, and once begun it is not interrupted.
    if (!EnterPointOfNoReturn())
        return ExitInterrupted;
    const bool removed = Uninstall() && RemoveInstallation();
    const bool onDisk = SyncInstallationPlaces(installDir, logFile);
    if (!removed)
        return ExitRemovalFailed;
    if (!onDisk) {
        ReportFailedFlush(wxGetTranslation(
            L"<OEMPRODUCT> wurde entfernt, aber die Änderungen konnten nicht auf den Datenträger geschrieben werden und sind möglicherweise nicht vollständig gespeichert."));
        return ExitRemovalFailed;
    }
    PrintMessage(ExpandOemVariables(wxGetTranslation(L"<OEMPRODUCT> wurde vollständig von Ihrem System entfernt")));
    return ExitDone;
}

void ConsoleSetup::ReportFailedFlush(const wxString& text)
{
    PrintMessage(ExpandOemVariables(text));
    if (logFile)   // without a log there is no file to point to
        PrintMessage(wxString::Format(wxGetTranslation(L"Genauere Informationen finden Sie in der Datei %s.\n"), logPath));
}
