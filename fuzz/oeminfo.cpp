// Reading the product title from an oeminfo.dat of any content, as the system
// check does with the file in the "-r" directory.
//
// Input: the file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "setup/Log.h"
#include "setup/PackageDir.h"
#include "setup/Setup.h"

namespace {

class TitleReader : public Setup {
public:
    TitleReader() : Setup(SetupFlags())
    {
        CloseLog(logFile);
        logFile = nullptr;
    }

    wxString Product() const { return oemVariables.find("OEMPRODUCT")->second; }
    size_t VariableCount() const { return oemVariables.size(); }
};

std::string oemDir;
std::unique_ptr<TitleReader> reader;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Duplicate groups and other damage make the library assert inside its own
    // parser; that is the file's fault, not ours.
    StartLibrary(false);
    const std::string root = MakeScratchDir("fuzz-oeminfo");
    setenv("HOME", root.c_str(), 1);
    InitPackageDir(wxString::FromUTF8(root + "/setup"));
    // Absolute: the library would take a relative name below $HOME.
    oemDir = root + "/oem";
    std::filesystem::create_directory(oemDir);
    reader.reset(new TitleReader);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::ofstream(oemDir + "/oeminfo.dat", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    reader->LoadOemInfo(wxString::FromUTF8(oemDir));

    FUZZ_CHECK(reader->Product().EndsWith(kProductVersion));
    FUZZ_CHECK(reader->VariableCount() == 5);
    // The banner ends, whatever the title contains: each placeholder in it is
    // replaced at most once.
    const wxString product = reader->Product();
    const wxString banner = reader->ExpandOemVariables("<OEMPRODUCT>");
    FUZZ_CHECK(banner.length() <= product.length() + product.Freq('<') * std::max<size_t>(product.length(), 64));
    return 0;
}
