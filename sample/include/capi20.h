/* Sample CAPI 2.0 header (fixture for the installer's tests). */
#ifndef SAMPLE_CAPI20_H
#define SAMPLE_CAPI20_H

unsigned capi20_isinstalled(void);

#endif
