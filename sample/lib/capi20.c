/* Sample CAPI 2.0 user library (fixture for the installer's tests). */
#include "capi20.h"

unsigned capi20_isinstalled(void)
{
    return 0;
}
