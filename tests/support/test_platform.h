#ifndef QUILLOX_TESTS_SUPPORT_TEST_PLATFORM_H
#define QUILLOX_TESTS_SUPPORT_TEST_PLATFORM_H

// The few operating-system services the unit tests need, one implementation
// per platform (test_platform-posix.cpp, test_platform-win32.cpp).

#include <filesystem>
#include <string>

namespace quillox {

namespace test_platform {

// Creates a new, empty directory whose name starts with `prefix` under `parent`;
// the empty path when that fails.
std::filesystem::path make_unique_directory(const std::filesystem::path& parent, const std::string& prefix);

// Sets an environment variable of this process; a null value removes it.
void set_environment(const char* name, const char* value);

// This process's id, for file names that other runs must not share.
long process_id();

// The full path of the running test program.
std::filesystem::path program_path();

// A file name whose writes are discarded.
const char* null_device();

}  // namespace test_platform

}  // namespace quillox

#endif
