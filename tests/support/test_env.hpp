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
// The program built to ask the update test's server: localhost at this port, trusting the CAs
// in this file.
inline std::filesystem::path update_test_exe() { return UPDATE_TEST_EXE; }
inline constexpr int kUpdateTestPort = UPDATE_TEST_PORT;
inline std::filesystem::path update_test_ca_file() { return UPDATE_TEST_CA_FILE; }
}  // namespace test_env
