// The system check: the kernel, its sources and the processor decide what can be installed, and where.
#include "setup/Setup.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/dynlib.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include "setup/Log.h"

namespace {

// The first line a command prints, or empty when it cannot be run, fails or
// prints nothing. Nothing is logged.
wxString FirstOutputLine(const wxString& command)
{
    wxArrayString output;
    wxArrayString errors;
    const long status = wxExecute(command, output, errors, wxEXEC_NODISABLE | wxEXEC_NOEVENTS);
    if (status != 0 || output.empty())
        return wxString();
    return output[0];
}

bool IsSupportedKernel(const wxString& release)
{
    return release.Matches("3.*") || release.Matches("2.6.*") || release.Matches("2.4.*");
}

bool CanLoadLibrary(const wxString& name)
{
    wxDynamicLibrary library;
    return library.Load(name, wxDL_VERBATIM | wxDL_QUIET);   // unloaded again when it goes
}

// The running library's port and its toolkit's major version. Asked of the
// application traits, not of the platform information, whose first use also
// starts uname and lsb_release several times to describe the system.
struct Toolkit {
    wxPortId port = wxPORT_UNKNOWN;
    int major = 0;
};

Toolkit RunningToolkit()
{
    Toolkit toolkit;
    toolkit.port = wxAppConsole::GetValidTraits().GetToolkitVersion(&toolkit.major);
    return toolkit;
}

// GTK 2 wins over GTK 1.2; at most one of the two bits is set.
std::uint32_t GtkPlatformBits(const Toolkit& toolkit)
{
    if (toolkit.port == wxPORT_GTK)
        return toolkit.major >= 2 ? PlatformGtk2 : PlatformGtk1;
    if (CanLoadLibrary("libgtk-x11-2.0.so.0"))
        return PlatformGtk2;
    if (CanLoadLibrary("libgtk-1.2.so.0"))
        return PlatformGtk1;
    return 0;
}

} // namespace

bool Setup::CheckSystem(const wxString& oemDirectory)
{
    const Toolkit toolkit = RunningToolkit();
    LoadOemInfo(oemDirectory);
    components = ComponentDriver | ComponentConsole | ComponentGui;
    platform = 0;

    kernelRelease = FirstOutputLine("uname -r");
    if (kernelRelease.empty()) {
        WriteLog(logFile, wxGetTranslation(L"Linux Kernel Version konnte nicht ermittelt werden"));
        components &= ~ComponentDriver;
    } else if (!IsSupportedKernel(kernelRelease)) {
        WriteLog(logFile, wxGetTranslation(L"Es werden nur Linux Kernel 2.4.x, 2.6.x und 3.x unterstützt, 'uname -r' meldet %s"),
                 kernelRelease);
        components &= ~ComponentDriver;
    } else if (!wxDirExists("/lib/modules/" + kernelRelease + "/build/include")) {
        WriteLog(logFile, wxGetTranslation(L"Die Kernelsourcecodes sind nicht vollständig installiert, 'uname -r' meldet %s"),
                 kernelRelease);
        components &= ~ComponentDriver;
    }
    kernelOk = (components & ComponentDriver) ? 1 : 0;

    const wxString machine = FirstOutputLine("uname -m");
    if (machine.empty()) {
        WriteLog(logFile, wxGetTranslation(L"CPU Typ konnte nicht ermittelt werden"));
        components &= ~ComponentDriver;
    } else if (machine.Matches("i?86")) {
        platform = PlatformX86;
    } else if (machine.Matches("x86_64")) {
        platform = PlatformX86_64;
    } else {
        WriteLog(logFile, wxGetTranslation(L"Es werden nur i?86 und x86_64 CPUs unterstützt, 'uname -m' meldet %s"),
                 machine);
        components &= ~ComponentDriver;
    }

    platform |= GtkPlatformBits(toolkit);

    installDir = wxString("/usr/lib/") + kProductWord;
    targetDirs.clear();
    targetDirs.push_back(wxString());
    targetDirs.push_back(installDir);
    targetDirs.push_back(installDir + "/de");
    targetDirs.push_back(installDir + "/en");
    targetDirs.push_back(installDir + "/build");
    return true;
}
