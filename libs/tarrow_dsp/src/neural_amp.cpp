/*
 * Hosts one or more amp models and maps host controls onto them. The constructor checks every
 * index in the configuration. update turns controls into stepped model parameters, recurrent
 * conditioning, a chosen model pair with a crossfade weight, and post-EQ settings. process runs
 * the chosen models, then the post-EQ and a DC blocker. Until update runs, the crossfade pair is
 * the first breakpoint's model of the current choice.
 */
#include "tarrow_dsp/models/neural_amp.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {

// Maps lo..hi onto 0..1 with clamping; an empty range gives 0 rather than dividing by zero, and a
// reversed range runs downward.
float normalised_control(float control, ControlRange range) noexcept {
  const float span = range.hi - range.lo;
  if (span == 0.0f) return 0.0f;
  return clamp_nan_low((control - range.lo) / span, 0.0f, 1.0f);
}

NeuralAmp::NeuralAmp(NeuralAmpConfig config) : c_(std::move(config)) {
  const std::size_t models = c_.models.size();
  auto need = [](bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(what);
  };
  need(models > 0, "a neural amp needs at least one model");
  need(c_.current_model < models, "current model index names a missing model");
  if (c_.selector != SelectorKind::None) {
    need(!c_.choices.empty(), "the selector needs at least one choice");
    need(c_.current_choice < c_.choices.size(), "current choice names a missing choice");
    need(c_.crossfade_control < kNeuralAmpControls, "crossfade control out of range");
    need(c_.selector != SelectorKind::ByControl || c_.pick_control < kNeuralAmpControls,
         "picking control out of range");
    for (const AmpChoice& choice : c_.choices) {
      need(!choice.breakpoints.empty(), "every choice needs a breakpoint");
      for (std::size_t k = 0; k < choice.breakpoints.size(); ++k) {
        need(choice.breakpoints[k].model < models, "breakpoint names a missing model");
        // Equal x values pass the check; such a pair never matches the half-open search in
        // update_selection.
        need(k == 0 || choice.breakpoints[k - 1].x <= choice.breakpoints[k].x, "breakpoints must ascend");
      }
    }
  }
  for (const SteppedBinding& b : c_.stepped) {
    need(b.control < kNeuralAmpControls, "stepped binding control out of range");
    need(b.model < models, "stepped binding names a missing model");
  }
  for (const ConditioningBinding& b : c_.conditioning) {
    need(b.control < kNeuralAmpControls, "conditioning control out of range");
    need(b.input < kMaxConditioning, "conditioning input out of range");
  }
  for (const PostEqBinding& b : c_.post_eq) need(b.control < kNeuralAmpControls, "post-EQ control out of range");

  scratch_.assign(kMaxBlockFrames, 0.0f);
  if (c_.selector != SelectorKind::None) {
    const auto& first = c_.choices[c_.current_choice].breakpoints.front();
    fade_a_ = fade_b_ = first.model;
  }
}

void NeuralAmp::update(std::span<const float, kNeuralAmpControls> controls) noexcept {
  // Stepped bindings: only a change of step reaches the model.
  for (SteppedBinding& b : c_.stepped) {
    const float n = normalised_control(controls[b.control], b.range);
    // With n = 0.4 and 5 steps, 1.6 rounds to step 2, which is passed on as 0.5.
    const std::int64_t step =
        b.steps < 2 ? 0 : saturating_cast<std::int64_t>(std::round(n * static_cast<float>(b.steps - 1)));
    if (step == b.last_step) continue;
    b.last_step = step;
    if (auto* foreign = std::get_if<NamDsp>(&c_.models[b.model])) {
      const double value = b.steps < 2 ? 0.0 : static_cast<double>(step) / static_cast<double>(b.steps - 1);
      foreign->set_parameter(value);
    }
  }

  // Conditioning of the current recurrent model; the first values apply at
  // once, later ones ramp over the next block.
  if (auto* rnn = std::get_if<RecurrentModel>(&c_.models[c_.current_model])) {
    for (const ConditioningBinding& b : c_.conditioning) {
      if (b.input < rnn->conditioning_count())
        rnn->set_conditioning_target(b.input, normalised_control(controls[b.control], b.range));
    }
    // snap_conditioning runs once, on the first update that finds a recurrent current model; later
    // updates only move targets.
    if (!conditioning_applied_) {
      rnn->snap_conditioning();
      conditioning_applied_ = true;
    }
  }

  if (c_.selector != SelectorKind::None) update_selection(controls);

  for (PostEqBinding& b : c_.post_eq) {
    const float n = normalised_control(controls[b.control], b.range);
    b.section.design(b.kind, c_.sample_rate, b.frequency, b.q, b.gain_lo_db + (b.gain_hi_db - b.gain_lo_db) * n);
  }
}

void NeuralAmp::update_selection(std::span<const float, kNeuralAmpControls> controls) noexcept {
  if (c_.selector == SelectorKind::ByControl) {
    // A NaN pick counts as 0, so every distance stays comparable; ties keep the earlier choice,
    // since only a strictly smaller distance wins.
    const float pick = finite_or_zero(controls[c_.pick_control]);
    std::size_t best = 0;
    float best_distance = std::fabs(c_.choices[0].value - pick);
    for (std::size_t i = 1; i < c_.choices.size(); ++i) {
      const float distance = std::fabs(c_.choices[i].value - pick);
      if (distance < best_distance) {
        best = i;
        best_distance = distance;
      }
    }
    if (best != c_.current_choice) {
      c_.current_choice = best;
      // A newly chosen foreign model starts from a clean state.
      for (const ChoiceBreakpoint& bp : c_.choices[best].breakpoints) {
        if (auto* foreign = std::get_if<NamDsp>(&c_.models[bp.model])) foreign->reset();
      }
    }
  }

  const auto& bps = c_.choices[c_.current_choice].breakpoints;
  const float p = finite_or_zero(controls[c_.crossfade_control]);
  fade_weight_ = 0.0f;
  // Outside the breakpoint range the nearest end's model plays alone. Inside it, p falls in the
  // pair with x[k-1] <= p < x[k], and the weight is its fraction: with breakpoints at 0 and 1 and
  // p = 0.25, the output is 25% of the second model.
  if (p >= bps.back().x) {
    fade_a_ = fade_b_ = bps.back().model;
  } else if (p < bps.front().x) {
    fade_a_ = fade_b_ = bps.front().model;
  } else {
    for (std::size_t k = 1; k < bps.size(); ++k) {
      if (p >= bps[k - 1].x && p < bps[k].x) {
        fade_a_ = bps[k - 1].model;
        fade_b_ = bps[k].model;
        const float span = bps[k].x - bps[k - 1].x;
        fade_weight_ = span > 0.0f ? (p - bps[k - 1].x) / span : 0.0f;
        break;
      }
    }
  }
}

void NeuralAmp::run_model(std::size_t index, std::span<float> block) noexcept {
  std::visit([block](auto& m) { m.process(block); }, c_.models[index]);
}

void NeuralAmp::process(std::span<float> block) noexcept {
  // The chain's blocks fit the scratch; anything longer goes in pieces.
  for (std::size_t done = 0; done < block.size(); done += scratch_.size())
    process_chunk(block.subspan(done, std::min(scratch_.size(), block.size() - done)));
}

void NeuralAmp::process_chunk(std::span<float> block) noexcept {
  if (c_.selector == SelectorKind::None) {
    run_model(c_.current_model, block);
  } else if (fade_a_ == fade_b_) {
    run_model(fade_a_, block);
  } else {
    // The crossfade needs two outputs from the same input: the block goes through model a in
    // place, the copy through model b, and the two are then mixed by fade_weight_.
    const std::span<float> copy(scratch_.data(), block.size());
    std::copy(block.begin(), block.end(), copy.begin());
    run_model(fade_a_, block);
    run_model(fade_b_, copy);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = block[i] + (copy[i] - block[i]) * fade_weight_;
  }

  for (float& s : block) {
    // The model's output is foreign; a NaN or infinity from it must not lodge
    // in the equaliser or DC blocker state and silence the slot for good.
    float x = finite_or_zero(s);
    for (PostEqBinding& b : c_.post_eq) x = b.section.process(x);
    // A one-pole DC blocker, y = x - x1 + c*y1; flushing the stored y1 keeps a decaying tail from
    // lingering as denormals.
    const float y = x - x1_ + c_.dc_coefficient * y1_;
    x1_ = x;
    y1_ = flush_tiny(y);
    s = y * c_.output_gain;
  }
}

}  // namespace tarrow_dsp
