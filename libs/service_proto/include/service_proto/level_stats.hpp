#pragma once

// Level measures of a sample buffer in 50 ms windows: peak, RMS, the noise
// floor (quietest tenth of the windows), the dynamic range up to the loudest
// tenth, and the share of samples near full scale.

#include <span>

namespace service_proto {

struct LevelStats {
  float duration_s = 0.0f;
  float peak_db = -200.0f;
  float rms_db = -200.0f;
  float floor_db = -200.0f;
  float dynamic_range_db = 0.0f;
  float clip_ratio = 0.0f;

  friend bool operator==(const LevelStats&, const LevelStats&) = default;
};

// Non-finite samples count as 0, so no measure is ever NaN.
LevelStats level_stats(std::span<const float> samples, float sample_rate);

}  // namespace service_proto
