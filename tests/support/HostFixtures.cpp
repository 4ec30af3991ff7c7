#include "tests/support/HostFixtures.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/FaultPackage.h"

std::string CompileOnHost(const std::string& source, const std::string& options)
{
    char dirTemplate[] = "/tmp/host-fixture-XXXXXX";
    if (!mkdtemp(dirTemplate))
        return std::string();
    const std::string dir = dirTemplate;
    std::ofstream(dir + "/fixture.c") << source;
    std::string bytes;
    if (std::system(("cc " + options + " -o " + dir + "/fixture.out " + dir + "/fixture.c").c_str()) == 0)
        bytes = fault::ReadHostFile(dir + "/fixture.out");
    std::system(("rm -rf '" + dir + "'").c_str());
    return bytes;
}

const std::string& FakeToolkitLibrary()
{
    static const std::string bytes = CompileOnHost(
        "/* fixture: stands in for a toolkit library */\nint fixture_toolkit;\n", "-shared -fPIC");
    return bytes;
}
