#pragma once

#include <string>

// The bytes cc makes of the C source with the given options (say "-c" for an
// object, "-shared -fPIC" for a shared object), compiled on the host in a
// temporary directory; empty when it cannot be compiled.
std::string CompileOnHost(const std::string& source, const std::string& options);

// The bytes of a shared object that loads and does nothing, standing in for a
// graphical toolkit's library; compiled once.
const std::string& FakeToolkitLibrary();
