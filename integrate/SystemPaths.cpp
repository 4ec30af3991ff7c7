// The system paths made by the integration and removed by the removal.
#include "integrate/SystemPaths.h"

#include <unistd.h>

#include <wx/filename.h>

#include "setup/Setup.h"

wxString DriverScriptPath(const wxString& installDir)
{
    return installDir + "/runcapi.rc";
}

// The removal walks this same list, so a changed prefix would leave links made earlier under the
// old name unfound.
std::vector<wxString> RunlevelLinkPaths()
{
    static const char* const kLinkPrefixes[] = {
        "rc0.d/K08", "rc1.d/K08", "rc2.d/K08", "rc3.d/K08", "rc4.d/K08",
        "rc5.d/K08", "rc6.d/K08", "rc2.d/S19", "rc3.d/S19", "rc5.d/S19",
    };
    std::vector<wxString> paths;
    for (const char* prefix : kLinkPrefixes)
        paths.push_back(wxString("/etc/") + prefix + kProductWord);
    return paths;
}

wxString UdevRulesPath()
{
    return wxString("/etc/udev/rules.d/10-") + kProductWord + ".rules";
}

wxString ToolLinkPath(const wxString& tool)
{
    return "/usr/bin/" + tool;
}

std::vector<wxString> AllToolLinkPaths()
{
    std::vector<wxString> paths;
    for (const char* tool : kConsoleTools)
        paths.push_back(wxString("/usr/local/bin/") + tool);
    for (const char* tool : kConsoleTools)
        paths.push_back(ToolLinkPath(tool));
    return paths;
}

bool IsUsableInstallDir(const wxString& installDir)
{
    // DirName takes the last component as a directory too: "/opt/x" counts two and passes, "/"
    // counts none and is refused, as is a relative path.
    const wxFileName dir = wxFileName::DirName(installDir);
    return dir.IsAbsolute() && dir.GetDirCount() > 0;
}

bool IsSymlink(const wxString& path)
{
    return wxFileName::Exists(path, wxFILE_EXISTS_SYMLINK);
}

bool PointsInto(const wxString& link, const wxString& directory)
{
    if (!IsSymlink(link))
        return false;
    wxFileName target = wxFileName(link).ResolveLink();
    // Dots are folded in the text alone, so a dangling link still compares, and "/opt/x/../y" does
    // not pass as inside "/opt/x".
    target.Normalize(wxPATH_NORM_DOTS);
    const wxString targetPath = target.GetFullPath();
    const wxString inside = wxFileName::DirName(directory).GetPath();
    // The added slash keeps "/opt/x2/tool" from matching the directory "/opt/x".
    return targetPath == inside || targetPath.StartsWith(inside + "/");
}

bool CreateSymlink(const wxString& target, const wxString& path)
{
    // The target is stored as written and need not exist; a relative one is resolved from the
    // link's own directory.
    return symlink(target.fn_str(), path.fn_str()) == 0;
}
