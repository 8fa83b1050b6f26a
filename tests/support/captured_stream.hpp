#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/process.hpp"

namespace test_support {

// One of this process's standard streams (a descriptor such as 2) redirected into a file while
// the capture lives.
class CapturedStream {
 public:
  explicit CapturedStream(int fd) : fd_(fd), saved_(::dup(fd)) {
    const int file = ::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, fd_);
    ::close(file);
  }
  ~CapturedStream() { restore(); }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  // What was written; the stream goes back where it was first.
  std::string text() {
    restore();
    return read_file_text(path());
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path() const { return dir_.path() / "captured"; }

  TempDir dir_{"inkwarden-captured"};
  int fd_;
  int saved_;
};

}  // namespace test_support
