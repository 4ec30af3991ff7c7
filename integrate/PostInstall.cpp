// Runs after the payload is extracted: integrates the driver into the system,
// builds its module and starts it.
#include <sys/stat.h>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "integrate/FileTools.h"
#include "integrate/PackageHeaders.h"
#include "setup/Log.h"
#include "setup/PackageDir.h"
#include "setup/Setup.h"

namespace {

// An optional file of the installation: one the package lacks is left out,
// one that cannot be copied is named in the log only.
void CopyOptional(const wxString& source, const wxString& destination, FILE* log)
{
    if (!CopyIfExists(source, destination))
        WriteLog(log, "Couldn't copy %s to %s", source, destination);
}

// The uninstaller is the installer itself; started under this name it removes
// the driver. Its catalogs go only into the language directories the payload
// made: a package without one speaks that language nowhere, which is its choice.
void CopyUninstallerAndCatalogs(const wxString& installDir, FILE* log)
{
    CopyOptional(GetPackageFilePath("setup"), installDir + "/uninstall", log);
    for (const char* language : {"de", "en"})
        if (wxDirExists(installDir + "/" + language))
            CopyOptional(GetPackageSubdirFilePath(language, "setup.mo"), installDir + "/" + language + "/setup.mo",
                         log);
}

// A file too large to hold a product title counted as missing when the title
// was read; it is not copied either.
bool TooLargeForOemInfo(const wxString& path)
{
    struct stat st;
    return stat(path.fn_str(), &st) == 0 && static_cast<unsigned long long>(st.st_size) > kOemInfoLimit;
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
    CopyUninstallerAndCatalogs(installDir, logFile);
    // The uninstaller reads its product title from this copy.
    const wxString oemInfoPath = wxFileName(oemDir, "oeminfo.dat").GetFullPath();
    if (!TooLargeForOemInfo(oemInfoPath))
        CopyOptional(oemInfoPath, installDir + "/oeminfo.dat", logFile);

    KeepSystemHeaders();
    wxString runlevelScriptPath;
    bool succeeded = WriteScripts(runlevelScriptPath);
    InstallHeaders();
    LinkLibraries();
    LinkTools();
    WriteUdevRules();
    bool started = true;
    if (components & ComponentDriver) {
        // The driver is hooked into the boot and started only once make made
        // its module, still from the build directory; then the installer's own
        // working directory comes back.
        const wxString previousDir = wxGetCwd();
        const ModuleBuild build = BuildKernelModule();
        if (build.made && kernelOk) {
            // A driver that does not start stays hooked in: the next boot
            // tries again, and the log tells the administrator why it failed.
            HookIntoBoot(runlevelScriptPath);
            started = StartDriver();
        }
        ReturnToDirectory(previousDir, logFile);
        succeeded = succeeded && build.succeeded;
    }
    WriteLog(logFile, "PostInstall finished");

    // Without a log there is no file to point to.
    const auto showFailure = [this](wxString text, const wxString& caption) {
        text.Replace("%s", logPath, false);
        ShowMessage(text, caption);
    };
    if (!succeeded)
        showFailure(logFile ? wxGetTranslation("Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten.\n"
                                               "Genauere Informationen finden Sie in der Datei %s.")
                            : wxGetTranslation("Bei der Installation des CAPI Treibers ist ein Fehler aufgetreten."),
                    wxGetTranslation("Build Fehler"));
    else if (!started)
        showFailure(logFile ? wxGetTranslation("Der CAPI Treiber wurde installiert, konnte aber nicht gestartet werden.\n"
                                               "Genauere Informationen finden Sie in der Datei %s.")
                            : wxGetTranslation("Der CAPI Treiber wurde installiert, konnte aber nicht gestartet werden."),
                    wxGetTranslation("Startfehler"));
    return succeeded && started;
}
