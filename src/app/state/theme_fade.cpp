/*
 * Moves the fade value linearly toward the theme's target. Example: elapsed 0.1 with max_step 0.05
 * gives amount 0.05 / 0.5 = 0.1, so 0.3 heading dark becomes 0.4.
 */
#include "app/state/theme_fade.hpp"

#include <algorithm>

namespace app::state {

double ThemeFade::step(bool dark, double elapsed, double max_step) {
  const double target = dark ? 1.0 : 0.0;
  if (!value_) {
    value_ = target;
    return target;
  }
  const double amount = std::clamp(elapsed, 0.0, max_step) / kDuration;
  double value = *value_;
  value = value < target ? std::min(target, value + amount) : std::max(target, value - amount);
  value_ = std::clamp(value, 0.0, 1.0);
  return *value_;
}

bool ThemeFade::moving() const { return value_ && *value_ > 0.0 && *value_ < 1.0; }

}  // namespace app::state
