// Finding data files and reading them whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Turns a file name written by the user into one that can be opened.
// `name` holds the name on entry. If a file or directory of that name exists,
// the result is 0 and `name` is left as it is. Otherwise a name that is absolute
// (begins with '/' or '\\', or has a drive letter "C:") gives -1 at once; any
// other name has its backslashes turned into slashes and a leading "./" dropped,
// and is searched for along the platform's standard search order. When found,
// `name` receives the full path and the result is 0. A full path that needs more
// than `size` characters (terminator included) counts as not found.
// Names longer than 255 characters, empty names and names holding a NUL
// character are refused (-1). On -1 `name` is unchanged. Writes no message.
int locate_file(std::string& name, std::size_t size);

// Reads the whole file `name` (opened as given: no search, no change of the
// name) in binary mode, without line-end translation.
// Returns the number of bytes read (> 0) with `contents` holding exactly the
// file's bytes, 0 for an empty file (`contents` then empty), -1 when the file
// cannot be opened or read or is larger than INT_MAX bytes (`contents` then
// unchanged). Writes no message.
int load_file(const std::string& name, std::vector<std::uint8_t>& contents);
