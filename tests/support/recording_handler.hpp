#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace test_support {

// The desktop's handler for addresses, recording what it gets: "xdg-open" in a folder of its own,
// which writes the number of its arguments, then each argument, one a line, to $HANDLER_RECORD and
// exits with $HANDLER_STATUS (0 when unset).
class RecordingHandler {
 public:
  RecordingHandler() {
    const std::filesystem::path script = dir() / "xdg-open";
    write_file_text(script,
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$#\" \"$@\" > \"$HANDLER_RECORD\"\n"
                    "exit \"${HANDLER_STATUS:-0}\"\n");
    ::chmod(script.c_str(), 0755);
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path record() const { return dir() / "record"; }
  // What its last run wrote; empty when it never ran.
  std::string recorded() const {
    return std::filesystem::exists(record()) ? read_file_text(record()) : "";
  }

 private:
  TempDir dir_{"inkwarden-handler"};
};

// While it lives, this process's PATH holds only the handler's folder and the handler records
// to its file with exit status 0; the variables are put back afterwards.
class HandlerOnPath {
 public:
  HandlerOnPath() {
    ::setenv("PATH", handler_.dir().c_str(), 1);
    ::setenv("HANDLER_RECORD", handler_.record().c_str(), 1);
    ::unsetenv("HANDLER_STATUS");
  }

  const RecordingHandler& handler() const { return handler_; }
  std::string recorded() const { return handler_.recorded(); }
  void set_exit_status(int status) {
    ::setenv("HANDLER_STATUS", std::to_string(status).c_str(), 1);
  }

 private:
  ScopedEnv saved_{"PATH", "HANDLER_RECORD", "HANDLER_STATUS"};
  RecordingHandler handler_;
};

}  // namespace test_support
