#pragma once

// A learned amplifier in one of the chain's amplifier slots: one model, or a
// set of them with a selector and a crossfade, driven by the chain's controls
// and followed by its own post-equaliser, DC blocker and output gain.
//
// Construction (model loading) happens off the audio thread and validates
// every index; update() and process() never allocate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/models/nam_dsp.hpp"
#include "tarrow_dsp/models/recurrent_model.hpp"

namespace tarrow_dsp {

// The chain hands every amplifier slot its 63 continuous control values.
inline constexpr std::size_t kNeuralAmpControls = 63;

// A model is a foreign one behind NamDsp or a native recurrent one.
using ModelSlot = std::variant<NamDsp, RecurrentModel>;

enum class SelectorKind : std::uint8_t { Fixed = 0, ByControl = 1, None = 2 };

// Range of a control that maps onto 0..1.
struct ControlRange {
  float lo = 0.0f;
  float hi = 1.0f;
};

struct ChoiceBreakpoint {
  float x = 0.0f;  // crossfade control position, ascending within a choice
  std::size_t model = 0;
};

struct AmpChoice {
  float value = 0.0f;  // the picking control's value that selects this choice
  std::vector<ChoiceBreakpoint> breakpoints;
};

// A control stepped onto a foreign model's parameter.
struct SteppedBinding {
  std::size_t control = 0;
  std::size_t model = 0;
  std::uint32_t steps = 0;
  ControlRange range;
  std::int64_t last_step = -1;  // none applied yet
};

// A control feeding a recurrent model's conditioning input.
struct ConditioningBinding {
  std::size_t control = 0;
  std::size_t input = 0;  // 0..7
  ControlRange range;
};

// A control sweeping the gain of one post-equaliser section.
struct PostEqBinding {
  std::size_t control = 0;
  float gain_lo_db = 0.0f;
  float gain_hi_db = 0.0f;
  ControlRange range;
  BiquadKind kind = BiquadKind::Peak;
  float frequency = 1000.0f;
  float q = 0.707f;
  Biquad section{};
};

struct NeuralAmpConfig {
  SelectorKind selector = SelectorKind::None;
  std::size_t pick_control = 0;       // ByControl
  std::vector<AmpChoice> choices;     // Fixed and ByControl
  std::size_t crossfade_control = 0;  // Fixed and ByControl
  std::size_t current_choice = 0;
  std::vector<ModelSlot> models;
  std::vector<SteppedBinding> stepped;
  std::vector<ConditioningBinding> conditioning;
  std::vector<PostEqBinding> post_eq;
  std::size_t current_model = 0;  // selector None, and conditioning
  bool includes_cabinet = false;
  float dc_coefficient = 0.995f;  // R
  float output_gain = 1.0f;
  float sample_rate = 48000.0f;
};

// (control - lo) / (hi - lo) clamped to [0, 1]; 0 when hi == lo or the
// control is not a number.
float normalised_control(float control, ControlRange range) noexcept;

class NeuralAmp {
 public:
  // Throws std::invalid_argument when an index names a missing model,
  // choice, control or conditioning input, when there are no models, or when
  // a Fixed/ByControl selector has no choice, or a choice has no breakpoint
  // or breakpoints out of order.
  explicit NeuralAmp(NeuralAmpConfig config);

  // Applies the stepped bindings, conditioning, choice and crossfade, and
  // redesigns the post-equaliser, from the chain's control values.
  void update(std::span<const float, kNeuralAmpControls> controls) noexcept;

  // In place.
  void process(std::span<float> block) noexcept;

  bool includes_cabinet() const noexcept { return c_.includes_cabinet; }
  std::size_t current_choice() const noexcept { return c_.current_choice; }
  std::size_t crossfade_a() const noexcept { return fade_a_; }
  std::size_t crossfade_b() const noexcept { return fade_b_; }
  float crossfade_weight() const noexcept { return fade_weight_; }
  ModelSlot& model(std::size_t i) noexcept { return c_.models[i]; }
  const PostEqBinding& post_eq(std::size_t i) const noexcept { return c_.post_eq[i]; }

 private:
  // Choice and crossfade (Fixed and ByControl selectors).
  void update_selection(std::span<const float, kNeuralAmpControls> controls) noexcept;
  void run_model(std::size_t index, std::span<float> block) noexcept;
  void process_chunk(std::span<float> block) noexcept;

  NeuralAmpConfig c_;
  std::size_t fade_a_ = 0;
  std::size_t fade_b_ = 0;
  float fade_weight_ = 0.0f;
  bool conditioning_applied_ = false;
  std::vector<float> scratch_;
  float x1_ = 0.0f;
  float y1_ = 0.0f;
};

}  // namespace tarrow_dsp
