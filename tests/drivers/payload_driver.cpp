// Runs the payload steps alone on a package directory, with the selection and
// the target directories a system check and `setup -s -f -c` would give
// (driver and console tools, no platform bits), and times each one. The copy
// writes below /usr/lib/vandor: start it inside the sandbox only.
//
//   payload_driver PACKAGE_DIR STEP...
//
// STEP is size (GetPayloadSize), check (CheckPayload) or copy (CopyFiles); the
// steps run in the order given. Prints "size BYTES SECONDS", "check true|false
// SECONDS" or "copy true|false SECONDS" per step; exits 0 when every check and
// copy returned true, 1 otherwise, 2 on bad usage.
#include <chrono>

#include <wx/crt.h>
#include <wx/init.h>

#include "setup/PackageDir.h"
#include "setup/Setup.h"

namespace {

class PayloadDriver : public Setup {
public:
    PayloadDriver() : Setup(SetupFlags())
    {
        installDir = "/usr/lib/vandor";
        components = 1 | 2;
        platform = 0;
        targetDirs.push_back(wxString());
        for (const char* sub : {"", "/de", "/en", "/build"})
            targetDirs.push_back(installDir + sub);
    }
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    if (argc < 3) {
        wxPrintf("usage: payload_driver PACKAGE_DIR size|check|copy...\n");
        return 2;
    }
    // The package directory is taken from a path of a file in it.
    InitPackageDir(wxString::FromUTF8(argv[1]) + "/setup");

    PayloadDriver driver;
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const wxString step = argv[i];
        const auto start = std::chrono::steady_clock::now();
        if (step == "size") {
            const wxLongLong size = driver.GetPayloadSize();
            wxPrintf("size %s %.6f\n", size.ToString(), SecondsSince(start));
        } else if (step == "check") {
            const bool sound = driver.CheckPayload();
            wxPrintf("check %s %.6f\n", sound ? "true" : "false", SecondsSince(start));
            if (!sound)
                status = 1;
        } else if (step == "copy") {
            const bool copied = driver.CopyFiles();
            wxPrintf("copy %s %.6f\n", copied ? "true" : "false", SecondsSince(start));
            if (!copied)
                status = 1;
        } else {
            wxPrintf("unknown step %s\n", step);
            return 2;
        }
    }
    return status;
}
