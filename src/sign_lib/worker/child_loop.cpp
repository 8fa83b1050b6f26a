#include "worker/child_loop.hpp"

namespace sign_lib::worker {

void run_worker() {}

}  // namespace sign_lib::worker
