// Fixture: the ground floor takes a type from above.
#include <memory>
#include "setup/Log.h"
#include "payload/Reader.h"
