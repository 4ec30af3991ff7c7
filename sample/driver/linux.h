/* Sample driver (fixture for the installer's tests, not a real driver). */
#ifndef LCAPI_LINUX_H
#define LCAPI_LINUX_H

#define LCAPI_NAME "lcapi"
#define LCAPI_MAJOR 68

/* Provided by the prebuilt object lcapibase.o. */
int lcapi_base_version(void);

int lcapi_init(void);
void lcapi_exit(void);

#endif
