// Platform part of locate_file: one implementation per platform, chosen by the
// build (file_search-posix.cpp, file_search-win32.cpp). Not for use outside
// the datafile layer.
#pragma once

#include <cstddef>
#include <string>

namespace quillox {

namespace qx::datafile_detail {

// True when a file or directory of that name exists.
bool file_exists(const std::string& name);

// Searches for the relative name `name` (slashes as separators) along the
// platform's standard search order. On success stores the full path in `found`
// and returns true; a path that would need more than `size` characters,
// terminator included, is not delivered (false).
bool search_file(const std::string& name, std::size_t size, std::string& found);

}  // namespace qx::datafile_detail

}  // namespace quillox
