// The built-in scripts and Makefiles the integration writes.
#pragma once

#include "integrate/FileTools.h"

// The four built-in line templates.
extern const char* const kRunlevelScript[];
extern const char* const kDriverScript[];
extern const char* const kMakefile24[];
extern const char* const kMakefileKbuild[];
