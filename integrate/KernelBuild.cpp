// Builds the kernel module lcapi in the installation's build directory against
// the running kernel, then hooks the driver into the boot and starts it.
#include <wx/filefn.h>

#include "integrate/Exec.h"
#include "integrate/FileTools.h"
#include "integrate/Templates.h"
#include "setup/Log.h"
#include "setup/Setup.h"

namespace {

// The distribution keeps the running kernel's configuration headers in /boot;
// the build tree may lack them.
void CopyKernelConfigHeaders(const wxString& release)
{
    const wxString includeDir = "/lib/modules/" + release + "/build/include/linux";
    CopyIfExists("/boot/vmlinuz.autoconf.h", includeDir + "/autoconf.h");
    CopyIfExists("/boot/vmlinuz.version.h", includeDir + "/version.h");
}

} // namespace

// False when the Makefile, the driver directory, entering the build directory
// or make failed. The working directory is always restored.
bool Setup::BuildKernelModule(const wxString& runlevelScriptPath)
{
    const wxString previousDir = wxGetCwd();
    const LineTemplate makefile = kernelRelease.Matches("2.4.*") ? kMakefile24 : kMakefileKbuild;
    bool built = WriteScript(installDir + "/build/Makefile", makefile, installDir, logFile);
    CopyKernelConfigHeaders(kernelRelease);

    if (!wxMkdir(installDir + "/driver")) {
        WriteLog(logFile, "couldn't mkdir %s/driver", installDir);
        built = false;
    } else if (!wxSetWorkingDirectory(installDir + "/build")) {
        WriteLog(logFile, "couldn't cd to %s/build", installDir);
        built = false;
    } else if (Exec("make", logFile) != 0) {
        built = false;
    } else if (kernelOk) {
        HookIntoBoot(runlevelScriptPath);
        StartDriver();
    }

    if (!wxSetWorkingDirectory(previousDir))
        WriteLog(logFile, "couldn't cd to %s", previousDir);
    return built;
}
