// Placeholder until this step is written.
#include "setup/Setup.h"

void Setup::InstallHeaders() {}
void Setup::LinkLibraries() {}
void Setup::LinkTools() {}
