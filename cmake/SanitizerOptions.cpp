// Settings of the sanitized build (SETUP_SANITIZE), built into every program
// of it. The test sandbox starts programs with an empty environment, so
// ASAN_OPTIONS and its kind would not reach them there.
//
// Every report ends the program (abort, so that no exit status a test expects
// can hide it). AddressSanitizer's and LeakSanitizer's go to a file below
// SANITIZER_REPORT_DIR instead of standard error, which many tests compare;
// scripts/test.sh fails when any report is there after the tests.
// UndefinedBehaviorSanitizer's go there as well with clang, whose runtime is
// shared with AddressSanitizer; with gcc (a separate library) they ignore
// log_path and stay on standard error. The fuzz targets of the clang build get
// these settings too; fuzz/run.sh sends their reports to standard error.
//
// Some tests preload a small library of their own into the installer
// (LD_PRELOAD) to stop it at a chosen moment; the sanitizer runtime then no
// longer comes first, which is fine as long as that library leaves memory
// management alone.
#include <dlfcn.h>

#ifndef SANITIZER_REPORT_DIR
#error "SANITIZER_REPORT_DIR: the directory that receives the reports"
#endif

extern "C" const char* __asan_default_options()
{
    return "abort_on_error=1:halt_on_error=1:detect_leaks=1:verify_asan_link_order=0:log_path=" SANITIZER_REPORT_DIR "/asan";
}

// With LOCPATH set (the tests that reach a locale made in their own
// directory), the C library keeps the path list it builds for every setlocale
// in its table of loaded locale files and never frees it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:argz_add_sep\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

extern "C" const char* __ubsan_default_options()
{
    return "abort_on_error=1:halt_on_error=1:print_stacktrace=1";
}

// Loaded libraries stay loaded until the program ends. The system check loads
// the GTK library only to see whether it is there and unloads it again; the
// initialisers of its dependencies allocate tables that only their own data
// points to, which would look leaked once that data is unmapped.
extern "C" int dlclose(void*) noexcept
{
    return 0;
}
