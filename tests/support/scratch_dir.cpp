#include "support/scratch_dir.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "support/test_platform.h"

namespace quillox {

namespace fs = std::filesystem;

namespace qx_test {

ScratchDir::ScratchDir() {
  path_ = test_platform::make_unique_directory(fs::temp_directory_path(), "quillox-test-");
  if (path_.empty()) throw std::runtime_error("no scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string& relative, const std::string& bytes) const {
  fs::path file = path_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // With the platform's own separators, as a file search reports the path.
  return file.make_preferred().string();
}

CwdGuard::CwdGuard(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
CwdGuard::~CwdGuard() { fs::current_path(saved_); }

}  // namespace qx_test

}  // namespace quillox
