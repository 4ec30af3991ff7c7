// Runs after the payload is extracted: integrates the driver into the system,
// builds its module and starts it.
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "integrate/FileTools.h"
#include "integrate/PackageHeaders.h"
#include "setup/Log.h"
#include "setup/PackageDir.h"
#include "setup/Setup.h"

namespace {

// The uninstaller is the installer itself; started under this name it removes the driver.
void CopyUninstallerAndCatalogs(const wxString& installDir)
{
    CopyIfExists(GetPackageFilePath("setup"), installDir + "/uninstall");
    CopyIfExists(GetPackageSubdirFilePath("de", "setup.mo"), installDir + "/de/setup.mo");
    CopyIfExists(GetPackageSubdirFilePath("en", "setup.mo"), installDir + "/en/setup.mo");
}

void ReturnToDirectory(const wxString& directory, FILE* log)
{
    if (!wxSetWorkingDirectory(directory))
        WriteLog(log, "couldn't cd to %s", directory);
}

} // namespace

bool Setup::PostInstall()
{
    WriteLog(logFile, "PostInstall started");
    CopyUninstallerAndCatalogs(installDir);
    // The uninstaller reads its product title from this copy.
    CopyIfExists(wxFileName(oemDir, "oeminfo.dat").GetFullPath(), installDir + "/oeminfo.dat");

    KeepSystemHeaders();
    wxString runlevelScriptPath;
    bool succeeded = WriteScripts(runlevelScriptPath);
    InstallHeaders();
    LinkLibraries();
    LinkTools();
    WriteUdevRules();
    if (components & ComponentDriver) {
        // The driver is hooked into the boot and started only once make made
        // its module, still from the build directory; then the installer's own
        // working directory comes back.
        const wxString previousDir = wxGetCwd();
        const ModuleBuild build = BuildKernelModule();
        if (build.made && kernelOk) {
            HookIntoBoot(runlevelScriptPath);
            StartDriver();
        }
        ReturnToDirectory(previousDir, logFile);
        succeeded = succeeded && build.succeeded;
    }
    WriteLog(logFile, "PostInstall finished");

    if (!succeeded) {
        const wxString caption = wxGetTranslation("Build Fehler");
        // Without a log there is no file to point to.
        wxString text = logFile ? wxGetTranslation("Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten.\n"
                                                   "Genauere Informationen finden Sie in der Datei %s.")
                                : wxGetTranslation("Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten.");
        text.Replace("%s", logPath, false);
        ShowMessage(text, caption);
    }
    return succeeded;
}
