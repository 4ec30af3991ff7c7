// The driver's start scripts, its udev rules, its hook into the boot and its start.
#include <cstdio>

#include <wx/filefn.h>

#include "integrate/Exec.h"
#include "integrate/FileTools.h"
#include "integrate/Inittab.h"
#include "integrate/SystemPaths.h"
#include "integrate/Templates.h"
#include "setup/Log.h"
#include "setup/Setup.h"

namespace {

// %n is the number at the end of the kernel's device name, so capi3 becomes capi/3; mode 0660
// gives the group uucp read and write access.
const char* const kUdevRules[] = {
    "KERNEL==\"capi\",    NAME=\"capi20\", GROUP=\"uucp\", MODE=\"0660\"\n",
    "KERNEL==\"capi*\",   NAME=\"capi/%n\", GROUP=\"uucp\", MODE=\"0660\"\n",
};

// A name that already exists stays as it is; the other links are still made.
void CreateRunlevelLinks(const wxString& runlevelScriptPath)
{
    for (const wxString& link : RunlevelLinkPaths())
        CreateSymlink(runlevelScriptPath, link);
}

} // namespace

bool Setup::WriteScripts(wxString& runlevelScriptPath)
{
    // Stays empty when neither place takes the script, which HookIntoBoot reads as nothing to hook
    // in. The second place is tried only after the first has failed.
    runlevelScriptPath.clear();
    if (WriteScript(kInitDScriptPath, kRunlevelScript, installDir, nullptr))
        runlevelScriptPath = kInitDScriptPath;
    else if (WriteScript(kRcDScriptPath, kRunlevelScript, installDir, nullptr))
        runlevelScriptPath = kRcDScriptPath;
    else
        WriteLog(logFile, "don't know where to create runcapi.rc");

    // Written even without a runlevel script, because StartDriver runs this one; the result is
    // kept first so that && cannot skip the writing.
    const bool driverScriptWritten = WriteScript(DriverScriptPath(installDir), kDriverScript, installDir, logFile);
    return !runlevelScriptPath.empty() && driverScriptWritten;
}

void Setup::WriteUdevRules()
{
    ClearWayForFile(UdevRulesPath());
    FILE* rules = fopen(UdevRulesPath().fn_str(), "wt");
    if (!rules)
        return;
    for (const char* rule : kUdevRules)
        fputs(rule, rules);
    // Closing flushes the buffered rules to the file, so it must come before udev is told to
    // reload them.
    fclose(rules);
    Exec("udevcontrol reload_rules", logFile);
}

void Setup::HookIntoBoot(const wxString& runlevelScriptPath)
{
    if (runlevelScriptPath.empty())
        return;
    // /etc/rc0.d decides: with it the script is linked into the runlevels, without it inittab gets
    // an entry.
    if (wxDirExists("/etc/rc0.d"))
        CreateRunlevelLinks(runlevelScriptPath);
    else
        AddInittabEntry(kInittabPath, runlevelScriptPath);
}

bool Setup::StartDriver()
{
    return Exec(DriverScriptPath(installDir) + " start", logFile) == 0;
}
