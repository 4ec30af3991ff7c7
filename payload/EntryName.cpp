// Placeholder until this step is written.
#include "payload/EntryName.h"

EntryName SplitEntryName(const wxString&) { return EntryName(); }
bool IsEntrySelected(const EntryName&, std::uint32_t, std::uint32_t) { return false; }
