#pragma once

// What the tests of whole installations share: the log read run by run, a
// package whose payload copy takes long enough to be interrupted in, and small
// libraries preloaded into the installer to hold it at one moment.

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Sandbox.h"

namespace complete {

const std::string kInstall = "/usr/lib/vandor";

// The entries each run wrote to the log, in order, without their time stamps;
// the header line starts a run, and the output lines of commands are left out.
inline std::vector<std::vector<std::string>> LogRuns(const std::string& log)
{
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("--- Installer started on ", 0) == 0) {
            runs.emplace_back();
            continue;
        }
        const size_t separator = line.find(": ");
        if (runs.empty() || line.rfind("   ", 0) == 0 || separator == std::string::npos)
            continue;
        runs.back().push_back(line.substr(separator + 2));
    }
    return runs;
}

// The same, one run a line with "|" after each entry: a whole log in one
// comparison.
inline std::string LoggedRuns(const std::string& log)
{
    std::string text;
    for (const std::vector<std::string>& run : LogRuns(log)) {
        for (const std::string& entry : run)
            text += entry + "|";
        text += "\n";
    }
    return text;
}

inline std::string Lines(const std::vector<std::string>& entries)
{
    std::string text;
    for (const std::string& entry : entries)
        text += "  " + entry + "\n";
    return text;
}

// A copy of the built package whose payload holds, after the sample's
// libraries, one more file of the given size (zeros, so that the archive
// stays small while writing the file takes a while): "1/7/0/" + kLargeFile.
// With count, that many files of the size: kLargeFile + ".1" and so on.
const std::string kLargeFile = "manual.dat";
std::string PackageWithLargeFile(Sandbox& sandbox, size_t size, int count = 0);

// Compiles a C source into a library for LD_PRELOAD (once per name and test
// program) and returns its path; empty when that fails.
std::string PreloadLibrary(const std::string& name, const std::string& source);

// The end of a preloaded library's source that watches opens: open and open64
// call the library's own
//   static int Open(const char* name, const char* path, int flags, va_list arguments)
// with the name of the real function to call.
extern const std::string kOpenThroughOpen;

} // namespace complete
