// Runs CheckSystem alone on whatever system it finds (tests start it inside the
// sandbox only) and prints the context it leaves, one "name value" line each.
//
//   checksystem_driver [--oem-dir DIR] [--package DIR --catalog LANG]
//
// The C library's locale comes from the environment (LANG, LC_ALL), as the
// installer's does. Exits 0, or 2 on bad usage.
#include <clocale>
#include <memory>

#include <wx/crt.h>
#include <wx/init.h>
#include <wx/intl.h>

#include "DriverSupport.h"
#include "setup/PackageDir.h"
#include "setup/Setup.h"

namespace {

class CheckSystemDriver : public Setup {
public:
    CheckSystemDriver() : Setup(SetupFlags()) {}

    void Print() const
    {
        wxPrintf("components %u\n", components);
        wxPrintf("kernelOk %u\n", kernelOk);
        wxPrintf("platform %u\n", platform);
        wxPrintf("kernelRelease %s\n", kernelRelease);
        wxPrintf("installDir %s\n", installDir);
        wxPrintf("oemDir %s\n", oemDir);
        wxPrintf("product %s\n", ExpandOemVariables("<OEMPRODUCT>"));
        wxPrintf("targetDirs %zu\n", targetDirs.size());
        for (size_t i = 0; i < targetDirs.size(); ++i)
            wxPrintf("targetDir%zu %s\n", i, targetDirs[i]);
    }
};

struct Options {
    wxString oemDir;
    wxString packageDir;
    wxString catalogLanguage;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    return ParseOptionPairs(argc, argv, [&](const wxString& name, const wxString& value) {
        if (name == "--oem-dir")
            options.oemDir = value;
        else if (name == "--package")
            options.packageDir = value;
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
        wxPrintf("usage: checksystem_driver [--oem-dir DIR] [--package DIR --catalog LANG]\n");
        return 2;
    }
    setlocale(LC_ALL, "");
    InitPackageDir(options.packageDir + "/setup");
    std::unique_ptr<wxLocale> locale;
    if (!options.catalogLanguage.empty())
        locale = LoadCatalog(options.packageDir, options.catalogLanguage);

    CheckSystemDriver driver;
    driver.CheckSystem(options.oemDir);
    driver.Print();
    return 0;
}
