/*
 * Gives the fuzz targets a running wxWidgets, conversions between bytes and text, and scratch
 * directories. Failed checks end in abort(), which the fuzzer sees as a crash. Scratch directories
 * are kept in one list that an exit handler clears from disk; abort() skips that handler, so they
 * remain after a crash.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/strconv.h>

namespace {

void AbortOnAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                      const wxString& message)
{
    fprintf(stderr, "library assertion %s:%d in %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
            static_cast<const char*>(function.utf8_str()), static_cast<const char*>(condition.utf8_str()),
            static_cast<const char*>(message.utf8_str()));
    abort();
}

// Returning lets the library carry on after the failed assertion.
void IgnoreAssertion(const wxString&, int, const wxString&, const wxString&, const wxString&) {}

std::vector<std::string>& ScratchDirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

void RemoveScratchDirs()
{
    std::error_code ignored;
    for (const std::string& dir : ScratchDirs())
        std::filesystem::remove_all(dir, ignored);
}

} // namespace

void StartLibrary(bool assertionsAreFaults)
{
    // Lives for the whole process; the fuzzer ends it with exit().
    static wxInitializer* const library = new wxInitializer;
    if (!library->IsOk())
        abort();
    wxLog::EnableLogging(false);
    wxSetAssertHandler(assertionsAreFaults ? AbortOnAssertion : IgnoreAssertion);
}

wxString TextFromBytes(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const wxString text = wxString::FromUTF8(bytes, size);
    // FromUTF8 gives an empty string for invalid input, so empty text from a non-zero size selects
    // the fallback: bytes C3 28 become two characters, U+00C3 and "(".
    return !text.empty() || size == 0 ? text : wxString(bytes, wxConvISO8859_1, size);
}

wxString Latin1(const std::string& bytes)
{
    return bytes.empty() ? wxString() : wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

std::string Latin1Bytes(const wxString& text)
{
    // The length comes from the buffer, not from a terminator, so zero bytes survive the way back.
    const wxCharBuffer bytes = text.mb_str(wxConvISO8859_1);
    return std::string(bytes.data(), bytes.length());
}

std::string MakeScratchDir(const char* name)
{
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so pattern then
    // holds the real name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        FuzzCheckFailed("mkdtemp", __FILE__, __LINE__);
    // Registered once, and only after the list has been constructed, so at exit the handler runs
    // before the list is destroyed.
    if (ScratchDirs().empty())
        atexit(RemoveScratchDirs);
    ScratchDirs().push_back(pattern);
    return pattern;
}

void EmptyDir(const std::string& dir)
{
    std::error_code error;
    // Entries are collected first because removing them during the iteration could change what the
    // iterator returns. A directory that cannot be opened yields none.
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        entries.push_back(entry.path());
    for (const auto& entry : entries)
        std::filesystem::remove_all(entry, error);
}

void FuzzCheckFailed(const char* condition, const char* file, int line)
{
    fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, condition);
    abort();
}
