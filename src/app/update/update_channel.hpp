#pragma once

#include <utility>

#include "app/update/update_info.hpp"
#include "server/channels.hpp"

namespace app::update {

// Update notices from the update check to the window: unbounded, so a send never waits; a send
// fails only when the window's end is gone.
using UpdateSender = sign_lib::server::QueueSender<UpdateInfo>;
using UpdateReceiver = sign_lib::server::QueueReceiver<UpdateInfo>;

inline std::pair<UpdateSender, UpdateReceiver> update_channel() {
  return sign_lib::server::unbounded_queue<UpdateInfo>();
}

}  // namespace app::update
