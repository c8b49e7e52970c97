/*
 * Runs the effect chain over each host block and feeds the meters, capture ring and analysis that
 * the editor side reads. process first copies every parameter from the store into the chain. It
 * then walks the input events in order and renders audio up to each event's time before applying
 * it, so a parameter change lands on its own frame. process_range splits each span into chunks of
 * at most kMaxBlockFrames and feeds input channel 0 into the mono chain. It also keeps the bypass
 * delay's history current and writes either the chain's left/right output or, when bypassed, the
 * delayed input.
 */
#include "tarrow_plugin/audio_processor.hpp"

#include <algorithm>
#include <bit>
#include <variant>

#include "tarrow_plugin/extensions.hpp"

namespace tarrow_plugin {

namespace va = veva_clap_adapter;

namespace {

// An event type without a time member counts as frame 0.
std::uint32_t event_time(const va::InputEvent& event) {
  return std::visit(
      [](const auto& e) -> std::uint32_t {
        if constexpr (requires { e.time; }) {
          return e.time;
        } else {
          return 0;
        }
      },
      event);
}

}  // namespace

AudioProcessor::AudioProcessor(std::shared_ptr<ParamStore> store, double sample_rate)
    : AudioProcessor(std::move(store), sample_rate, Options{}) {}

AudioProcessor::AudioProcessor(std::shared_ptr<ParamStore> store, double sample_rate, Options options)
    : store_(std::move(store)), meters_(std::make_shared<MeterAccumulators>()) {
  meter_writer_ = std::make_unique<MeterWriter>(meters_, make_meter_id(*meters_), std::string(kProductName),
                                                store_, options.meter_period, options.meters_dir);
  // A NaN, infinite or negative rate becomes 0, and any rate above 1e9 is held at 1e9, before the
  // value is narrowed to float for the room and the chain.
  const double rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 0.0, 1e9) : 0.0;
  room_ = start_room(store_, static_cast<float>(rate), std::move(options.room));
  chain_ = std::make_unique<tarrow_dsp::Chain>(static_cast<float>(rate));
}

// The meter writer stops (and removes its file) before the rest goes.
AudioProcessor::~AudioProcessor() { meter_writer_.reset(); }

// Writes the host value into the store and mirrors its plain value into the chain; an id the store
// does not apply is dropped. Bypass only flips the local flag (a plain value of 0.5 or more means
// on) and leaves controls_dirty untouched.
void AudioProcessor::apply_event_value(std::uint32_t id, double normalized, bool& bypass) noexcept {
  const auto applied = apply_host_param_value(*store_, id, normalized);
  if (!applied) return;
  const auto cls = param_kind(id);
  switch (cls->kind) {
    case ParamKind::Bypass:
      bypass = applied->plain >= 0.5f;
      return;
    case ParamKind::Continuous:
      chain_->controls[cls->index] = applied->plain;
      break;
    case ParamKind::Switch:
      chain_->switches[cls->index] = applied->plain;
      break;
  }
  chain_->controls_dirty = true;
}

va::Result<va::ProcessStatus> AudioProcessor::process(va::ProcessContext& context) {
  // Every block starts from the store. The chain re-derives its stages'
  // settings only when a value differs from the one it holds: doing it again
  // with the same values changes nothing, but costs about as much as
  // processing a short block.
  bool changed = false;
  // Compares bit patterns rather than float values. A held NaN never equals itself and would mark
  // the chain dirty on every block, and with this test +0 and -0 count as different values.
  auto take = [&changed](float& held, float stored) {
    if (std::bit_cast<std::uint32_t>(held) != std::bit_cast<std::uint32_t>(stored)) {
      held = stored;
      changed = true;
    }
  };
  for (std::size_t i = 0; i < kContinuousCount; ++i) take(chain_->controls[i], store_->value(i));
  // Switch values follow the continuous ones in the store, at index kContinuousCount + i.
  for (std::size_t i = 0; i < kSwitchCount; ++i) take(chain_->switches[i], store_->value(kContinuousCount + i));
  if (changed) chain_->controls_dirty = true;
  bool bypass = store_->bypass();

  const std::uint32_t frames = context.frames;
  std::uint32_t done = 0;
  while (auto event = context.input_events.next()) {
    // An event past the block end is clamped to the last frame. An event timed before frames
    // already rendered is applied at once, without rendering anything first.
    const std::uint32_t at = std::min(frames, event_time(*event));
    if (done < at) {
      if (auto status = process_range(context, done, at, bypass); !status.ok()) return status.error();
      done = at;
    }
    if (const auto* pv = std::get_if<va::events::ParamValue>(&*event)) {
      apply_event_value(pv->param_id, pv->value, bypass);
    }
  }
  if (done < frames) {
    if (auto status = process_range(context, done, frames, bypass); !status.ok()) return status.error();
  }
  return va::ProcessStatus::Continue;
}

va::Status AudioProcessor::process_range(const va::ProcessContext& context, std::uint32_t start, std::uint32_t end,
                                         bool bypass) noexcept {
  const auto& audio = context.audio;
  const std::size_t pairs = std::max(audio.inputs.size(), audio.outputs.size());
  while (start < end) {
    // Renders the span in pieces no longer than the chain's buffers; with a hypothetical
    // kMaxBlockFrames of 256, frames 0 to 600 would run as 256, 256 and 88.
    const std::uint32_t n = std::min<std::uint32_t>(end - start, tarrow_dsp::kMaxBlockFrames);
    for (std::size_t k = 0; k < pairs; ++k) {
      // A pair with only one side passes null for the other, so unequal input and output port
      // counts still process every existing port.
      const auto* in_port = k < audio.inputs.size() ? &audio.inputs[k] : nullptr;
      const auto* out_port = k < audio.outputs.size() ? &audio.outputs[k] : nullptr;
      auto view = va::audio_buffers_sample_type(in_port, out_port, audio.frames);
      if (std::holds_alternative<va::AudioBufferError>(view)) return va::PluginError::invalid_state();
      const va::PortPairBuffers& pair = std::get<va::PortPairBuffers>(view);
      if (pair.input.count == 0 && pair.output.count == 0) continue;
      const bool f64 = pair.sample_type == va::SampleType::F64;

      // Input channel 0 into the chain's mono input.
      float* input = chain_->input().data();
      const bool have_input =
          pair.input.count > 0 && (f64 ? pair.input.data64[0] != nullptr : pair.input.data32[0] != nullptr);
      // With no usable input channel the chain is fed silence, so it and the capture ring still
      // advance.
      if (!have_input) {
        std::fill(input, input + n, 0.0f);
      } else if (f64) {
        const double* src = pair.input.data64[0] + start;
        for (std::uint32_t i = 0; i < n; ++i) input[i] = static_cast<float>(src[i]);
      } else {
        std::copy_n(pair.input.data32[0] + start, n, input);
      }
      room_->capture->push(std::span<const float>(input, n));

      // Bypass outputs the input held back by the reported latency; the
      // history takes every block, bypassed or not.
      const std::uint32_t channels = std::max(pair.input.count, pair.output.count);
      for (std::uint32_t c = 0; c < channels; ++c) {
        const bool out = bypass && c < pair.output.count;
        if (f64) {
          const double* src = c < pair.input.count && pair.input.data64[c] != nullptr ? pair.input.data64[c] + start : nullptr;
          double* dst = out && pair.output.data64[c] != nullptr ? pair.output.data64[c] + start : nullptr;
          // The delay runs whenever there is either a source or a destination. Its history
          // therefore keeps taking input while not bypassed, and switching to bypass outputs audio
          // that is already delayed.
          if (src != nullptr || dst != nullptr) bypass_delay_.run(c, src, dst, n);
        } else {
          const float* src = c < pair.input.count && pair.input.data32[c] != nullptr ? pair.input.data32[c] + start : nullptr;
          float* dst = out && pair.output.data32[c] != nullptr ? pair.output.data32[c] + start : nullptr;
          if (src != nullptr || dst != nullptr) bypass_delay_.run(c, src, dst, n);
        }
      }
      // A bypassed chunk skips the chain, the meters and the analysis entirely.
      if (bypass) continue;

      chain_->process(n);
      const float* left = chain_->output_left().data();
      const float* right = chain_->output_right().data();
      accumulate_meters(*meters_, std::span<const float>(input, n), std::span<const float>(left, n),
                        std::span<const float>(right, n), n);
      process_track_analysis(room_->analyzer, *room_->analysis, std::span<const float>(left, n),
                             std::span<const float>(right, n));
      for (std::uint32_t c = 0; c < pair.output.count; ++c) {
        // Output channel 0 takes the chain's left output, and every later channel takes its right.
        const float* src = c == 0 ? left : right;
        if (f64) {
          double* dst = pair.output.data64[c];
          if (dst == nullptr) continue;
          for (std::uint32_t i = 0; i < n; ++i) dst[start + i] = src[i];
        } else {
          float* dst = pair.output.data32[c];
          if (dst == nullptr) continue;
          std::copy_n(src, n, dst + start);
        }
      }
    }
    start += n;
  }
  return va::success();
}

}  // namespace tarrow_plugin
