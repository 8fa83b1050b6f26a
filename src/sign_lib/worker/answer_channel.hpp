#pragma once

#include "sign_lib/common/unique_fd.hpp"

namespace sign_lib::worker {

// Takes the worker's answer channel off descriptor 1, which the drivers loaded into the child
// share: the answers go out on a private close-on-exec copy of it, and descriptor 1 then points
// at standard error, so whatever a driver prints lands in the log instead of between two
// answers. Empty when the child was started without a standard output.
UniqueFd take_answer_channel();

}  // namespace sign_lib::worker
