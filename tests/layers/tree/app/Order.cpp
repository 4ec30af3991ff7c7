// Fixture: the top floor takes from every floor.
#include "payload/Reader.h"
#include "setup/Context.h"
