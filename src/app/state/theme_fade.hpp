#pragma once

#include <optional>

namespace app::state {

// The light-to-dark cross-fade value: 0 fully light, 1 fully dark, following the theme flag
// linearly over kDuration.
class ThemeFade {
 public:
  static constexpr double kDuration = 0.5;  // seconds

  // The value for this frame. The first call takes the target at once; later calls move it
  // toward the target by `elapsed` seconds (at most `max_step` seconds) over kDuration.
  double step(bool dark, double elapsed, double max_step);

  // True while the value lies strictly between 0 and 1: the next frame is wanted at once.
  bool moving() const;

 private:
  std::optional<double> value_;
};

}  // namespace app::state
