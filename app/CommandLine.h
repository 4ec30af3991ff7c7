// The command line of one run: its switches, read into flags and directories.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include "setup/SetupFlags.h"

// What the command line asks of one run.
struct CommandLine {
    SetupFlags flags;        // install from the program name, the rest from the switches
    wxString oemDir;         // -r: directory of oeminfo.dat, empty when not given
    wxString packagePath;    // -p: a path in the package directory, empty when not given
    bool helpRequested = false;  // -h, --help or -?: print the usage text and do nothing else
};

// Uninstall mode when the program was started under a name containing "uninstall".
bool IsUninstallName(const wxString& programName);

// Parses the arguments (args[0] the program name as invoked). The library's
// parser prints its usage text, and an error line when the arguments do not
// parse, on standard error; a line that does not parse yields the default flags
// and empty values, so the run goes ahead as if no options had been given.
CommandLine ParseCommandLine(const wxArrayString& args);
