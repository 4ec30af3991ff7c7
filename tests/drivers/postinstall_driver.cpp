// Runs PostInstall alone, with the context a system check would have left, on
// whatever system it finds (tests start it inside the sandbox only). The
// installation directory must already hold the extracted payload.
//
//   postinstall_driver [--package DIR] [--oem-dir DIR] [--release R]
//                      [--components N] [--kernel-ok N] [--catalog LANG]
//
// Prints the message PostInstall shows, its result and the working directory
// after it; exits 0 when PostInstall succeeded, 1 when it failed, 2 on bad usage.
#include <memory>

#include <wx/crt.h>
#include <wx/filefn.h>
#include <wx/init.h>
#include <wx/intl.h>

#include "DriverSupport.h"
#include "setup/PackageDir.h"
#include "setup/Setup.h"

namespace {

class PostInstallDriver : public Setup {
public:
    PostInstallDriver(const wxString& oemDirectory, const wxString& release, long componentBits, long kernelChecked)
        : Setup(SetupFlags())
    {
        installDir = "/usr/lib/vandor";
        oemDir = oemDirectory;
        kernelRelease = release;
        components = static_cast<std::uint32_t>(componentBits);
        kernelOk = static_cast<std::uint32_t>(kernelChecked);
    }

    void ShowMessage(const wxString& text, const wxString& caption) override
    {
        wxPrintf("message caption: %s\n", caption);
        wxPrintf("message text:\n%s\n", text);
    }
};

struct Options {
    wxString packageDir;
    wxString oemDir;
    wxString release = "3.2.0-4-686-pae";
    long components = ComponentDriver | ComponentConsole;
    long kernelOk = 1;
    wxString catalogLanguage;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    return ParseOptionPairs(argc, argv, [&](const wxString& name, const wxString& value) {
        if (name == "--package")
            options.packageDir = value;
        else if (name == "--oem-dir")
            options.oemDir = value;
        else if (name == "--release")
            options.release = value;
        else if (name == "--components")
            return value.ToLong(&options.components);
        else if (name == "--kernel-ok")
            return value.ToLong(&options.kernelOk);
        else if (name == "--catalog")
            options.catalogLanguage = value;
        else
            return false;
        return true;
    });
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return 2;
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        wxPrintf("usage: postinstall_driver [--package DIR] [--oem-dir DIR] [--release R] "
                 "[--components N] [--kernel-ok N] [--catalog LANG]\n");
        return 2;
    }
    InitPackageDir(options.packageDir + "/setup");
    std::unique_ptr<wxLocale> locale;
    if (!options.catalogLanguage.empty())
        locale = LoadCatalog(options.packageDir, options.catalogLanguage);

    PostInstallDriver driver(options.oemDir, options.release, options.components, options.kernelOk);
    const bool succeeded = driver.PostInstall();
    wxPrintf("PostInstall returned %s\n", succeeded ? "true" : "false");
    wxPrintf("working directory after: %s\n", wxGetCwd());
    return succeeded ? 0 : 1;
}
