// Whole files read and written by the program on its own: documents,
// abstractions, options, preference, settings and colour files, resource
// files, the console's saved text.
//
// Reading never blocks and reads only regular files: the open does not wait
// on a FIFO, and a FIFO, socket, device or folder is refused with an error
// number instead of being read (a FIFO would block forever, /dev/zero never
// ends).
//
// Writing never loses the old file: the text goes to a new file beside the
// target (same folder, so the rename is atomic), which is flushed to disk
// and then renamed over the old name. A failure leaves the old file whole
// and removes the new one. An existing file keeps its permissions; a
// symbolic link keeps pointing at the file it named, which is the one
// replaced.
//
// Errors are errno values (and kNotRegularFile). Any thread; nothing here
// keeps state except the write-failure injection of tests.
#pragma once

#include <cstddef>
#include <string>

namespace tb {

// The error of a file that exists but is not a regular file (FIFO, socket,
// device). Outside the range of errno values.
constexpr int kNotRegularFile = 100000;

// Opens path for reading without blocking; only a regular file is kept
// open (the descriptor is in blocking mode again). The descriptor, or -1
// with *err set (EISDIR for a folder, kNotRegularFile, or the open's errno).
int OpenRegularFile(const char* path, int* err);

// Reads the regular file at path whole into out (emptied first). 0 or an
// error. *opened (when given) tells whether the file was opened, so a later
// failure is a read failure.
int ReadRegularFile(const char* path, std::string& out, bool* opened = nullptr);

// Replaces the file at path by n bytes of data, as described above. 0 or an
// error; *creating (when given) tells whether the failure happened while
// making the new file (before anything was written).
int ReplaceFile(const char* path, const void* data, size_t n, bool* creating = nullptr);

// A few words for an error of the functions above ("file not found",
// "not a regular file", "disk full", ...), for messages that show a number.
const char* FileErrorText(int err);

} // namespace tb
