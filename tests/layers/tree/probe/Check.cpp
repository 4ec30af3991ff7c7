// Fixture: a floor takes from one above it.
#include "setup/Context.h"
#include "integrate/Tools.h"
