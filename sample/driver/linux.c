/* Sample driver (fixture for the installer's tests, not a real driver). */
#ifndef _DRV_LINUX_
#error "linux.c is the Linux glue of the driver: build it with -D_DRV_LINUX_"
#endif

#include "linux.h"

static int lcapi_started;

int lcapi_init(void)
{
    lcapi_started = lcapi_base_version() > 0;
    return lcapi_started ? 0 : -1;
}

void lcapi_exit(void)
{
    lcapi_started = 0;
}
