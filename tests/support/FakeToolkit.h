#pragma once

#include <string>

// The bytes of a shared object that loads and does nothing, standing in for a
// graphical toolkit's library; compiled once with the host's compiler. Empty
// when it cannot be compiled.
const std::string& FakeToolkitLibrary();
