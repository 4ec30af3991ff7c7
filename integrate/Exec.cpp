// Placeholder until this step is written.
#include "integrate/Exec.h"

std::int16_t Exec(const wxString&, FILE*) { return -1; }
