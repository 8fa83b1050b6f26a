#pragma once

#include "app/update/update_channel.hpp"
#include "app/update/update_settings.hpp"

// The once-per-run check for a newer version. Progress lines go to standard output with the tag
// "[UPDATE]", failures to standard error with "[UPDATE HATA]"; a newer manifest is sent to the
// window. Nothing is retried.
namespace app::update {

// Fetches and reads the manifest, compares its version with the running one and sends it when
// it is newer. Blocks until done; a server that never answers blocks it for good. Drops
// `sender` on return.
void check_for_updates(UpdateSender sender, const UpdateCheckSettings& settings = {});

// Body of the update thread: one check, then the thread ends.
void update_thread_main(UpdateSender sender);

// Starts the update thread, unnamed and detached. A thread that cannot be started is a fatal
// error of the process.
void start_update_thread(UpdateSender sender);

}  // namespace app::update
