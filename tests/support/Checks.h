#pragma once

// Small checks the tests share: on texts, on the host's files and on a
// sandbox's log. (Reading and writing host files: tests/support/FaultPackage.h.)

#include <sys/stat.h>

#include <string>

#include "tests/support/Sandbox.h"

inline bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// How often part occurs in text, occurrences not overlapping.
inline int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Whether the host has anything at the path, a dangling link included.
inline bool OnHost(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Whether the sandbox's log holds the entry, a whole line after its time stamp.
inline bool LogHas(const Sandbox& sandbox, const std::string& entry)
{
    return sandbox.Log().find(": " + entry + "\n") != std::string::npos;
}
