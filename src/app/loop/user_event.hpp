#pragma once

#include <cstdint>
#include <memory>
#include <variant>

// Events that other threads post into the desktop event loop.
namespace app::loop {

// Whole seconds plus nanoseconds (0 to 999,999,999); the default is the largest duration.
struct RepaintDelay {
  std::uint64_t seconds = UINT64_MAX;
  std::uint32_t nanoseconds = 999'999'999;
  friend bool operator==(const RepaintDelay&, const RepaintDelay&) = default;
};

struct RequestRepaint {
  RepaintDelay delay;
};
struct Show {};
struct Hide {};
struct Quit {};

using UserEvent = std::variant<RequestRepaint, Show, Hide, Quit>;

// Posts user events into the loop from any thread and wakes it.
class EventLoopProxy {
 public:
  virtual ~EventLoopProxy() = default;
  // False when the loop has ended.
  virtual bool post(UserEvent event) = 0;
  virtual std::unique_ptr<EventLoopProxy> clone() const = 0;
};

}  // namespace app::loop
