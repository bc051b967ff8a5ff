#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "base/files.h"

namespace quillox {

FilePointer create_new_file(const std::string& path) {
  const int descriptor = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return nullptr;
  std::FILE* file = _fdopen(descriptor, "wb");
  if (file == nullptr) _close(descriptor);
  return FilePointer(file);
}

}  // namespace quillox
