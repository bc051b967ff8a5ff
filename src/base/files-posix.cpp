#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"

namespace quillox {

FilePointer create_new_file(const std::string& path) {
  // O_EXCL also refuses a symbolic link of that name, wherever it points.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) ::close(descriptor);
  return FilePointer(file);
}

}  // namespace quillox
