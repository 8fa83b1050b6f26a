#pragma once

#include <utility>

#include "app/update/update_info.hpp"
#include "sign_lib/common/unbounded_queue.hpp"

namespace app::update {

// Update notices from the update check to the window: unbounded, so a send never waits; a send
// fails only when the window's end is gone.
using UpdateSender = sign_lib::QueueSender<UpdateInfo>;
using UpdateReceiver = sign_lib::QueueReceiver<UpdateInfo>;

inline std::pair<UpdateSender, UpdateReceiver> update_channel() {
  return sign_lib::unbounded_queue<UpdateInfo>();
}

}  // namespace app::update
