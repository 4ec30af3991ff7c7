// Builds the kernel module lcapi in the installation's build directory against
// the running kernel.
#include <wx/filefn.h>

#include "integrate/Exec.h"
#include "integrate/FileTools.h"
#include "integrate/Templates.h"
#include "setup/Log.h"
#include "setup/Setup.h"

namespace {

// The distribution keeps the running kernel's configuration headers in /boot;
// the build tree may lack them. A copy that fails is for make to find out.
void CopyKernelConfigHeaders(const wxString& release, FILE* log)
{
    const wxString includeDir = "/lib/modules/" + release + "/build/include/linux";
    for (const char* name : {"autoconf.h", "version.h"}) {
        const wxString source = wxString("/boot/vmlinuz.") + name;
        if (!CopyIfExists(source, includeDir + "/" + name))
            WriteLog(log, "Couldn't copy %s to %s", source, includeDir + "/" + name);
    }
}

} // namespace

// Once make has run, the build directory stays the working directory: the
// driver starts from there too, and the caller goes back afterwards.
Setup::ModuleBuild Setup::BuildKernelModule()
{
    const LineTemplate makefile = kernelRelease.Matches("2.4.*") ? kMakefile24 : kMakefileKbuild;
    const bool makefileWritten = WriteScript(installDir + "/build/Makefile", makefile, installDir, logFile);
    CopyKernelConfigHeaders(kernelRelease, logFile);

    ModuleBuild build;
    if (!wxMkdir(installDir + "/driver"))
        WriteLog(logFile, "couldn't mkdir %s/driver", installDir);
    else if (!wxSetWorkingDirectory(installDir + "/build"))
        WriteLog(logFile, "couldn't cd to %s/build", installDir);
    else
        build.made = Exec("make", logFile) == 0;
    build.succeeded = makefileWritten && build.made;
    return build;
}
