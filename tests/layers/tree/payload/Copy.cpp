// Fixture: only its own and lower floors.
#include "payload/Reader.h"
#include "integrate/Tools.h"
#include "probe/Check.h"
#include "setup/Context.h"
