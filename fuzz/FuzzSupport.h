#pragma once

// Shared by the fuzz targets: the library set up once per process, inputs as
// text, and scratch directories.

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

// Initialises the library for the whole process and silences its log messages.
// A library assertion aborts (a fault in how we call it), unless the target's
// own input can trigger one inside the library.
void StartLibrary(bool assertionsAreFaults = true);

// The bytes as UTF-8 when they are valid UTF-8, else one character per byte.
wxString TextFromBytes(const std::uint8_t* data, std::size_t size);

// The bytes one character per byte (ISO 8859-1), and back.
wxString Latin1(const std::string& bytes);
std::string Latin1Bytes(const wxString& text);

// A new directory below $TMPDIR (or /tmp), removed when the process exits normally.
std::string MakeScratchDir(const char* name);

// Removes what lies below dir (not following links), keeping dir itself.
void EmptyDir(const std::string& dir);

// Aborts with a message on standard error when the condition does not hold.
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : FuzzCheckFailed(#condition, __FILE__, __LINE__))
[[noreturn]] void FuzzCheckFailed(const char* condition, const char* file, int line);
