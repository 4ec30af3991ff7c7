// Placeholder until this step is written.
#include "app/ConsoleSetup.h"

ConsoleSetup::ConsoleSetup(SetupFlags f) : Setup(f), interruptState(0) {}
ConsoleSetup::~ConsoleSetup() {}
bool ConsoleSetup::UICopyFiles(const wxString&, int, int) { return interruptState == 1; }
void ConsoleSetup::ShowMessage(const wxString&, const wxString&) {}
int ConsoleSetup::Run(const wxString& d) { return RunSequence(d); }
bool ConsoleSetup::AskYesNo(const wxString&) { return false; }
void ConsoleSetup::Interrupt() {}
