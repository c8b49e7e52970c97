#pragma once

// A stand-in for an outside amplifier model: out = gain * in + offset, and
// every call the engine makes is written down for the test to inspect.

#include <memory>
#include <utility>
#include <vector>

#include "tarrow_dsp/models/nam_dsp.hpp"

namespace tarrow_dsp_test {

struct Recording {
  std::vector<int> frames;
  std::vector<std::pair<double, int>> resets;
  std::vector<double> parameters;
  bool destroyed = false;
};

class RecordingModel : public tarrow_dsp::ForeignModel {
 public:
  explicit RecordingModel(Recording& r, float gain = 2.0f, float offset = 0.0f) : r_(r), gain_(gain), offset_(offset) {}
  ~RecordingModel() override { r_.destroyed = true; }
  void process(const float* const* input, float* const* output, int frames) noexcept override {
    r_.frames.push_back(frames);
    for (int i = 0; i < frames; ++i) output[0][i] = gain_ * input[0][i] + offset_;
  }
  void reset(double rate, int max_block) noexcept override { r_.resets.emplace_back(rate, max_block); }

 private:
  Recording& r_;
  float gain_;
  float offset_;
};

class RecordingParameter : public tarrow_dsp::ForeignParameter {
 public:
  explicit RecordingParameter(Recording& r) : r_(r) {}
  void set(double value) noexcept override { r_.parameters.push_back(value); }

 private:
  Recording& r_;
};

}  // namespace tarrow_dsp_test
