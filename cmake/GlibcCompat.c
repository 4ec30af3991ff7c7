/*
 * Linked into the shipped installer only, together with
 * -Wl,--wrap=fcntl64,--wrap=explicit_bzero,--wrap=memcpy: every call of those
 * functions, those inside the static libraries included, comes here instead
 * and goes on to a version of the C library old enough for the oldest system
 * the installer starts on (GLIBC_2.12). Without these the program needs:
 *   fcntl64         GLIBC_2.28 (fcntl, with 64-bit file offsets)
 *   explicit_bzero  GLIBC_2.25
 *   memcpy          GLIBC_2.14 (x86_64; its first version there is the
 *                   memmove-safe one, which every later memcpy call may use)
 */
#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#if defined(__x86_64__)
#define FIRST_VERSION "GLIBC_2.2.5"
#elif defined(__i386__)
#define FIRST_VERSION "GLIBC_2.0"
#else
#error "no first GLIBC symbol version known for this architecture"
#endif

int old_fcntl(int fd, int command, ...);
void* old_memcpy(void* to, const void* from, size_t size);
__asm__(".symver old_fcntl, fcntl@" FIRST_VERSION);
__asm__(".symver old_memcpy, memcpy@" FIRST_VERSION);

/* The commands the program and its libraries use take an int or a pointer,
 * which the older fcntl reads the same way; on i686 the lock commands are the
 * 64-bit ones by their numbers already. */
int __wrap_fcntl64(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return old_fcntl(fd, command, argument);
}

/* The barrier keeps the compiler from dropping the memset as a dead store. */
void __wrap_explicit_bzero(void* data, size_t size)
{
    memset(data, 0, size);
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

void* __wrap_memcpy(void* to, const void* from, size_t size)
{
    return old_memcpy(to, from, size);
}
