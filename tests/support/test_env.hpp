#pragma once

#include <filesystem>

// Where the tests find what the build made.
namespace test_env {

inline std::filesystem::path inkwarden_exe() { return INKWARDEN_EXE; }
inline std::filesystem::path source_dir() { return SOURCE_DIR; }
inline std::filesystem::path binary_dir() { return BINARY_DIR; }
inline std::filesystem::path tests_binary_dir() { return TESTS_BINARY_DIR; }

}  // namespace test_env

namespace test_env {
// Fake drivers and libraries built for the tests, and the helper programs.
inline std::filesystem::path fakes_dir() { return FAKES_DIR; }
inline std::filesystem::path programs_dir() { return PROGRAMS_DIR; }
}  // namespace test_env
