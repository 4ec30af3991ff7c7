// Runs an external command and records it in the log.
#pragma once

#include <cstdint>
#include <cstdio>

#include <wx/string.h>

// Runs a command line synchronously without a shell, records it, its status
// and its output in the log (when one is given) and returns its exit status.
std::int16_t Exec(const wxString& commandLine, FILE* log);
