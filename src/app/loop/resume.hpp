#pragma once

#include "app/loop/app.hpp"

namespace app::loop {

// Called once, on the main thread, when the loop first runs: the first listing (which starts
// the worker child), the channels, the signing server and the first token scan.
void on_first_resume(App& app);

}  // namespace app::loop
