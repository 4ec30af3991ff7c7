/* Sample CAPI 2.0 helper header (fixture for the installer's tests). */
#ifndef SAMPLE_CAPIUTIL_H
#define SAMPLE_CAPIUTIL_H

#include "capi20.h"

#define CAPI_SAMPLE_OK 0

#endif
