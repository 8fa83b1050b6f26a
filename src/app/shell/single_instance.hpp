#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/loop/user_event.hpp"
#include "sign_lib/common/unique_fd.hpp"

// One desktop process per user: the first holds a Unix-domain socket in the temporary
// directory; a later start connects to it, asks for the window and ends.
namespace app::shell {

using sign_lib::UniqueFd;

// A silent peer cannot hold the listener longer than this.
inline constexpr std::chrono::seconds kListenerReadTimeout{1};
// Pause after a failed accept, so a persistent failure does not spin.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// <temp dir>/zvr-etrellis-imza-araci-single-instance-<uid>.sock, for the real user id or `uid`.
std::filesystem::path single_instance_socket_path();
std::filesystem::path single_instance_socket_path(uid_t uid);

// Carries the bound listener from the lock step to the event loop's start.
class InstanceListenerSlot {
 public:
  void put(UniqueFd listener);
  std::optional<UniqueFd> take();

 private:
  std::mutex mutex_;
  std::optional<UniqueFd> listener_;
};
InstanceListenerSlot& instance_listener_slot();

// The lock step: leaves a bound listener in the slot, or reports on standard error why there
// is none, or (another instance answered) asks it for its window and ends with status 0.
void take_single_instance_lock();

// Connects to the socket path and sends "SHOW"; failures are reported on standard error.
void notify_running_instance();

// Answers every connection with Show; never returns.
[[noreturn]] void instance_listener_loop(UniqueFd listener,
                                         std::unique_ptr<loop::EventLoopProxy> proxy);

// Starts the unjoined thread "single-instance" running the loop; on failure reports it on
// standard error and drops the listener.
void start_instance_listener_thread(UniqueFd listener, std::unique_ptr<loop::EventLoopProxy> proxy);

}  // namespace app::shell
