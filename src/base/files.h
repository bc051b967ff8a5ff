#ifndef QUILLOX_BASE_FILES_H
#define QUILLOX_BASE_FILES_H

// C stdio files as owned handles.

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` with the stdio `mode`, except a directory: it exists but holds
// no data, and some systems would open it anyway. Null when refused or failed.
FilePointer open_unless_directory(const std::string& path, const char* mode);

#endif
