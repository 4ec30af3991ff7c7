// Placeholder until this step is written.
#include "setup/Setup.h"
#include "payload/EntryName.h"

wxLongLong Setup::GetPayloadSize() const { return 0; }
bool Setup::CopyFiles() { return true; }
