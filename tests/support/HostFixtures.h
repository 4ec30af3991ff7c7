#pragma once

#include <string>

// The bytes cc makes of the C source with the given options (say "-c" for an
// object, "-shared -fPIC" for a shared object), compiled on the host in a
// temporary directory; empty when it cannot be compiled.
std::string CompileOnHost(const std::string& source, const std::string& options);

// The bytes of a shared object that loads and does nothing, standing in for a
// graphical toolkit's library, for the architecture of the setup under test;
// compiled once.
const std::string& FakeToolkitLibrary();

// What the host has at a path: type and mode, owner, size, modification time
// and link target, or "absent". Equal before and after a test when the test
// left the path alone, whether or not the host had it.
std::string HostEntry(const std::string& path);
