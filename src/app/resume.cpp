#include "app/event_loop.hpp"

namespace app {

void on_first_resume(App&) {}

}  // namespace app
