// Placeholder until this step is written.
#include "setup/Setup.h"

bool Setup::Uninstall() { return PreInstall(); }
bool Setup::RemoveInstallation() { return true; }
