// Reading a file the installer did not make itself: only a regular file, and never a wait.
#pragma once

#include <wx/buffer.h>
#include <wx/string.h>

// Opens path for reading without waiting (a FIFO or a device at the name
// would hold the run up) and keeps the descriptor only when it is a regular
// file, in blocking mode again. -1 for anything else: such a file counts as
// not there.
int OpenRegularFile(const wxString& path);

// The whole content of the regular file at path; false when there is none or
// it cannot be read to its end.
bool ReadRegularFile(const wxString& path, wxMemoryBuffer& bytes);

// What reading at most a given number of bytes of a file came to.
enum class BoundedRead { Whole, TooLarge, Failed };

// Reads the open file fd from where it stands to its end into bytes, when that
// is at most limit bytes; never more than limit + 1 bytes are read or held.
BoundedRead ReadAtMost(int fd, size_t limit, wxMemoryBuffer& bytes);
