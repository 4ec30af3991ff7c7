// Runs the removal steps alone, with the installation directory a system check
// would have set, on whatever system it finds (tests start it inside the
// sandbox only).
//
//   removal_driver [--install-dir DIR] STEP...
//
// STEP is one of preinstall, uninstall, remove-installation; the steps run in
// the order given. Prints each step's result; exits 0 when all returned true,
// 1 when one returned false, 2 on bad usage.
#include <wx/crt.h>
#include <wx/init.h>

#include "setup/Setup.h"

namespace {

class RemovalDriver : public Setup {
public:
    explicit RemovalDriver(const wxString& directory) : Setup(SetupFlags()) { installDir = directory; }

    // The result of the step, or -1 for an unknown step name.
    int RunStep(const wxString& step)
    {
        if (step == "preinstall")
            return PreInstall();
        if (step == "uninstall")
            return Uninstall();
        if (step == "remove-installation")
            return RemoveInstallation();
        return -1;
    }
};

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;

    wxString installDir = "/usr/lib/vandor";
    int first = 1;
    if (argc > 2 && wxString(argv[1]) == "--install-dir") {
        installDir = wxString::FromUTF8(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        wxPrintf("usage: removal_driver [--install-dir DIR] preinstall|uninstall|remove-installation...\n");
        return 2;
    }

    RemovalDriver driver(installDir);
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const wxString step = argv[i];
        const int result = driver.RunStep(step);
        if (result < 0) {
            wxPrintf("unknown step %s\n", step);
            return 2;
        }
        wxPrintf("%s returned %s\n", step, result ? "true" : "false");
        if (!result)
            status = 1;
    }
    return status;
}
