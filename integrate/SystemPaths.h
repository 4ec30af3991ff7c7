// The system paths the driver's integration makes and its removal takes away
// again, each named once so that both sides stay in step, and the link helpers
// both sides use on them.
#pragma once

#include <vector>

#include <wx/string.h>

// The runlevel script goes into init.d, or into rc.d where init.d does not take it.
inline constexpr const char* kInitDScriptPath = "/etc/init.d/runcapi.rc";
inline constexpr const char* kRcDScriptPath = "/etc/rc.d/runcapi.rc";

// Where there are no runlevel directories, init starts the driver from here.
inline constexpr const char* kInittabPath = "/etc/inittab";

// The directories that may hold the package's library links, and the names
// they have there (the system's own files of these names go into the backup).
inline constexpr const char* kLib64Dir = "/usr/lib64";
inline constexpr const char* kLibraryDirs[] = {"/usr/lib", "/usr/lib32", kLib64Dir};
inline constexpr const char* kLibraryPattern = "libcapi*";

// The package's console tools, linked under their own names.
inline constexpr const char* kConsoleTools[] = {"capicfg", "tracer"};

// The driver script in the installation directory; while it exists, the
// installation is integrated into the system.
wxString DriverScriptPath(const wxString& installDir);

// The runlevel links, in the order they are made and removed: a stop link in
// every runlevel, a start link in the multi-user runlevels.
std::vector<wxString> RunlevelLinkPaths();

wxString UdevRulesPath();

// The link a console tool gets in /usr/bin.
wxString ToolLinkPath(const wxString& tool);
// Every tool link the removal takes away, in its order: the same names in
// /usr/local/bin first, though the installation links nothing there.
std::vector<wxString> AllToolLinkPaths();

// Paths inside the installation directory are formed from it; one that is not
// set (or is the root) must never turn "/build" or "/driver" into targets.
bool IsUsableInstallDir(const wxString& installDir);

// True for a symbolic link, whether or not what it points to exists.
bool IsSymlink(const wxString& path);

// True for a symbolic link whose target lies inside directory.
bool PointsInto(const wxString& link, const wxString& directory);

// A name that already exists stays as it is; false then.
bool CreateSymlink(const wxString& target, const wxString& path);
