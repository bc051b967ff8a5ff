// Finding data files and reading them whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillox {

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

// True when `name` exists and is neither a regular file nor a directory: a
// pipe or a device, which may block the open or never end. Commands read their
// data from regular files only, and say so for these.
bool names_special_file(const std::string& name);

// How much load_file reads at most unless told otherwise: more than any file a
// command sends to a target (the flash images and agent data of these boards are
// a few hundred kilobytes), far less than would strain the host.
constexpr std::size_t LOAD_FILE_LIMIT = std::size_t{16} << 20;

// load_file's result for a file larger than its limit.
constexpr int LOAD_FILE_TOO_LARGE = -2;

// Reads the whole file `name` (opened as given: no search, no change of the
// name) in binary mode, without line-end translation.
// Returns the number of bytes read (> 0) with `contents` holding exactly the
// file's bytes, 0 for an empty file (`contents` then empty), -1 when the file
// cannot be opened or read, LOAD_FILE_TOO_LARGE when it holds more than `limit`
// bytes (`contents` then unchanged). A plain file is refused from its size
// before anything is read; a file without a size (a device, a pipe) after
// limit + 1 bytes. Writes no message.
int load_file(const std::string& name, std::vector<std::uint8_t>& contents, std::size_t limit = LOAD_FILE_LIMIT);

}  // namespace quillox
