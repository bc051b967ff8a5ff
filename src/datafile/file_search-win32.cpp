// File search on Windows: SearchPathA with no search path walks the system's
// standard order (the program's directory, the current directory, the system
// directories, the Windows directory, then PATH).
#include "datafile/file_search.h"

#include <io.h>
#include <windows.h>

#include <vector>

namespace quillox {

namespace qx::datafile_detail {

bool file_exists(const std::string& name) { return _access(name.c_str(), 0) == 0; }

bool search_file(const std::string& name, std::size_t size, std::string& found) {
  if (size == 0 || static_cast<unsigned long long>(size) > MAXDWORD) return false;
  std::vector<char> buf(size, '\0');
  DWORD n = SearchPathA(nullptr, name.c_str(), nullptr, static_cast<DWORD>(size), buf.data(), nullptr);
  // 0: not found. n >= size: the buffer was too small and n is the length
  // needed, terminator included; nothing usable was written.
  if (n == 0 || n >= size) return false;
  found.assign(buf.data(), n);
  return true;
}

}  // namespace qx::datafile_detail

}  // namespace quillox
