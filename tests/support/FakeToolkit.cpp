/*
 * Compiles a one-variable C source into a shared object with the host's cc and hands out its
 * bytes, which are read back before the temporary directory is removed.
 */
#include "tests/support/FakeToolkit.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/FaultPackage.h"

const std::string& FakeToolkitLibrary()
{
    // The lambda runs once, on the first call, so an empty result is kept as well.
    static const std::string bytes = [] {
        char dirTemplate[] = "/tmp/toolkit-fixture-XXXXXX";
        if (!mkdtemp(dirTemplate))
            return std::string();
        const std::string dir = dirTemplate;
        std::ofstream(dir + "/fake.c") << "/* fixture: stands in for a toolkit library */\nint fixture_toolkit;\n";
        std::string object;
        if (std::system(("cc -shared -fPIC -o " + dir + "/fake.so " + dir + "/fake.c").c_str()) == 0)
            object = fault::ReadHostFile(dir + "/fake.so");
        std::system(("rm -rf '" + dir + "'").c_str());
        return object;
    }();
    return bytes;
}
