// The driver's start scripts, its udev rules, its hook into the boot and its start.
#include <cstdio>
#include <unistd.h>

#include <wx/filefn.h>

#include "integrate/Exec.h"
#include "integrate/FileTools.h"
#include "integrate/Inittab.h"
#include "integrate/Templates.h"
#include "setup/Log.h"
#include "setup/Setup.h"

namespace {

const char* const kInitDScript = "/etc/init.d/runcapi.rc";
const char* const kRcDScript = "/etc/rc.d/runcapi.rc";
const char* const kInittab = "/etc/inittab";

// Below /etc, followed by the product word: a stop link in every runlevel, a
// start link in the multi-user runlevels.
const char* const kRunlevelLinks[] = {
    "rc0.d/K08", "rc1.d/K08", "rc2.d/K08", "rc3.d/K08", "rc4.d/K08",
    "rc5.d/K08", "rc6.d/K08", "rc2.d/S19", "rc3.d/S19", "rc5.d/S19",
};

const char* const kUdevRules[] = {
    "KERNEL==\"capi\",    NAME=\"capi20\", GROUP=\"uucp\", MODE=\"0660\"\n",
    "KERNEL==\"capi*\",   NAME=\"capi/%n\", GROUP=\"uucp\", MODE=\"0660\"\n",
};

wxString UdevRulesPath()
{
    return wxString("/etc/udev/rules.d/10-") + kProductWord + ".rules";
}

bool CreateSymlink(const wxString& target, const wxString& path)
{
    return symlink(target.fn_str(), path.fn_str()) == 0;
}

// A name that already exists stays as it is; the other links are still made.
void CreateRunlevelLinks(const wxString& runlevelScriptPath)
{
    for (const char* link : kRunlevelLinks)
        CreateSymlink(runlevelScriptPath, wxString("/etc/") + link + kProductWord);
}

} // namespace

bool Setup::WriteScripts(wxString& runlevelScriptPath)
{
    runlevelScriptPath.clear();
    if (WriteScript(kInitDScript, kRunlevelScript, installDir, nullptr))
        runlevelScriptPath = kInitDScript;
    else if (WriteScript(kRcDScript, kRunlevelScript, installDir, nullptr))
        runlevelScriptPath = kRcDScript;
    else
        WriteLog(logFile, "don't know where to create runcapi.rc");

    const bool driverScriptWritten = WriteScript(installDir + "/runcapi.rc", kDriverScript, installDir, logFile);
    return !runlevelScriptPath.empty() && driverScriptWritten;
}

void Setup::WriteUdevRules()
{
    FILE* rules = fopen(UdevRulesPath().fn_str(), "wt");
    if (!rules)
        return;
    for (const char* rule : kUdevRules)
        fputs(rule, rules);
    fclose(rules);
    Exec("udevcontrol reload_rules", logFile);
}

void Setup::HookIntoBoot(const wxString& runlevelScriptPath)
{
    if (runlevelScriptPath.empty())
        return;
    if (wxDirExists("/etc/rc0.d"))
        CreateRunlevelLinks(runlevelScriptPath);
    else
        AddInittabEntry(kInittab, runlevelScriptPath);
}

void Setup::StartDriver()
{
    Exec(installDir + "/runcapi.rc start", logFile);
}
