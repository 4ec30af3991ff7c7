// Placeholder until this step is written.
#include "integrate/Templates.h"

const char* const kRunlevelScript[] = {nullptr};
const char* const kDriverScript[] = {nullptr};
const char* const kMakefile24[] = {nullptr};
const char* const kMakefileKbuild[] = {nullptr};
