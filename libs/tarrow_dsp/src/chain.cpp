/*
 * Runs one mono input block through the effect chain and writes a stereo output block. `process`
 * sanitizes the control and switch arrays and the input, and refreshes every stage's settings when
 * `controls_dirty` is set. It then runs three stages in order. `run_front` applies input gain,
 * tuner, gate, the pedal effects, phaser and chorus into `front_buffer_`. `run_amp` applies the
 * active amp slot, crossfaded against the previous one, then blends with the dry copy. `run_back`
 * applies cabinet or microphones, equaliser, delays, reverb, doubler, output gain and metronome
 * into the two output buffers. All working buffers are sized to `kMaxBlockFrames` in the
 * constructor. `crossfade_position_` is shared by `run_amp` and `run_back`, and only `run_back`
 * advances it.
 */
#include "tarrow_dsp/chain.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarrow_dsp/control_laws.hpp"
#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {

namespace {

// The microphones' controls and switches, by microphone.
constexpr std::array<Control, 2> kMicModel = {Control::Mic1Model, Control::Mic2Model};
constexpr std::array<Control, 2> kMicPosition = {Control::Mic1Position, Control::Mic2Position};
constexpr std::array<Control, 2> kMicDistance = {Control::Mic1Distance, Control::Mic2Distance};
constexpr std::array<Control, 2> kMicLevel = {Control::Mic1Level, Control::Mic2Level};
constexpr std::array<Control, 2> kMicPan = {Control::Mic1Pan, Control::Mic2Pan};
constexpr std::array<Switch, 2> kMicOn = {Switch::Mic1On, Switch::Mic2On};
constexpr std::array<Switch, 2> kMicPhase = {Switch::Mic1Phase, Switch::Mic2Phase};
// update_controls takes a span of `Equalizer::kBands` controls starting at EqBand0, so EqBand0
// through EqBand8 must be contiguous and exactly that many.
static_assert(position(Control::EqBand8) + 1 - position(Control::EqBand0) == Equalizer::kBands);
// The neural model receives the whole `controls` array as a fixed-size span, so both sizes must
// match.
static_assert(kNeuralAmpControls == kControlCount);

constexpr float kDelaySeconds = 4.2f;
constexpr float kDelayFeedbackScale = 0.9f;
constexpr float kMinDelaySeconds = 0.005f;
constexpr float kDelayLfoHz = 0.7f;
// At 48 kHz, `crossfade_step_` is 1/720; a 256-frame block moves the crossfade by about 0.356, so
// a switch finishes within three blocks.
constexpr float kSlotCrossfadeSeconds = 0.015f;
// Input samples are limited to 120 dB above full scale: no real input comes
// near it, and a finite sample close to the float limit would otherwise
// overflow in the input gain and leave infinities in the feedback paths.
constexpr float kMaxInputMagnitude = 1e6f;

// Every coefficient derived from `fs_` depends on this: NaN fails the comparison and becomes the
// minimum rate, and anything above the maximum is clamped to it.
float sane_rate(float rate) {
  if (!(rate >= kMinSampleRate)) return kMinSampleRate;  // also NaN
  return std::min(rate, kMaxSampleRate);
}

// For example, -6 dB gives about 0.501 and 0 dB gives exactly 1.
float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// The mode is rounded, so 0.6 and 1.4 both select Shimmer, while 2.5 rounds to 3 and, like every
// other value, falls back to Plain.
ReverbVoice reverb_voice(float mode) {
  const float r = std::round(mode);
  if (r == 1.0f) return ReverbVoice::Shimmer;
  if (r == 2.0f) return ReverbVoice::Sub;
  return ReverbVoice::Plain;
}

// At 48 kHz the line holds 201600 samples. Each voice starts at 0.25 s with no feedback and no wet
// signal, and the LFO advances 0.7/fs per sample.
DelayVoice make_delay_voice(float fs) {
  DelayVoice v(saturating_cast<std::size_t>(kDelaySeconds * fs), fs);
  v.time = Smoothed(0.25f, 0.25f, smoothing_coefficient(0.220f, fs));
  v.feedback = Smoothed(0.0f, 0.0f, smoothing_coefficient(0.040f, fs));
  v.wet = Smoothed(0.0f, 0.0f, smoothing_coefficient(0.040f, fs));
  v.lfo_increment = kDelayLfoHz / fs;
  return v;
}

}  // namespace

// Each slot owns its own amp and equaliser pair, so during a crossfade the previous slot keeps its
// state and settings.
AmpSlot::AmpSlot(float sample_rate) : amp(sample_rate), eq_left(sample_rate), eq_right(sample_rate) {}

Chain::Chain(float sample_rate)
    : fs_(sane_rate(sample_rate)),
      input_(kMaxBlockFrames, 0.0f),
      output_left_(kMaxBlockFrames, 0.0f),
      output_right_(kMaxBlockFrames, 0.0f),
      front_buffer_(kMaxBlockFrames, 0.0f),
      dry_buffer_(kMaxBlockFrames, 0.0f),
      spare_buffer_(kMaxBlockFrames, 0.0f),
      analysis_buffer_(kMaxBlockFrames, 0.0f),
      input_gain_(1.0f, 1.0f, smoothing_coefficient(0.020f, fs_)),
      tuner_(fs_),
      gate_(fs_),
      saturator_(fs_),
      transposer_(fs_),
      octaver_(fs_),
      overdrive_(fs_),
      dirt_(fs_),
      phaser_(fs_),
      chorus_(fs_),
      crossfade_step_(1.0f / (kSlotCrossfadeSeconds * fs_)),
      amp_blend_(1.0f, 1.0f, smoothing_coefficient(0.012f, fs_)),
      voicing_(fs_),
      mics_{MicBlock(fs_, smoothing_coefficient(0.025f, fs_)), MicBlock(fs_, smoothing_coefficient(0.025f, fs_))},
      delays_{make_delay_voice(fs_), make_delay_voice(fs_)},
      reverb_(fs_),
      doubler_(fs_),
      analyzer_(fs_),
      output_gain_(1.0f, 1.0f, smoothing_coefficient(0.020f, fs_)),
      metronome_(fs_) {
  // AmpOn is set before the first update_controls so that `amp_blend_`'s target starts at 1.
  for (auto& slot : slots_) slot = std::make_unique<AmpSlot>(fs_);
  switch_value(Switch::AmpOn) = 1.0f;
  update_controls();
}

Chain::~Chain() = default;

// An out-of-range or already-active slot is ignored. A switch made during a crossfade restarts the
// ramp from 0 against whichever slot was active.
void Chain::select_amp_slot(std::size_t slot) noexcept {
  if (slot >= kAmpSlots || slot == active_slot_) return;
  previous_slot_ = active_slot_;
  active_slot_ = slot;
  crossfade_position_ = 0.0f;
  controls_dirty = true;  // the new slot takes the current settings
}

// A null model makes process_amp_slot fall back to the built-in amp for that slot.
void Chain::set_amp_model(std::size_t slot, std::unique_ptr<NeuralAmp> model) noexcept {
  if (slot >= kAmpSlots) return;
  slots_[slot]->model = std::move(model);
  controls_dirty = true;
}

// Only the first `frames` input samples are cleaned. Non-finite controls and switches go through
// finite_or_zero before anything reads them.
void Chain::sanitize(std::size_t frames) noexcept {
  for (float& c : controls) c = finite_or_zero(c);
  for (float& s : switches) s = finite_or_zero(s);
  for (std::size_t i = 0; i < frames; ++i) {
    input_[i] = std::clamp(finite_or_zero(input_[i]), -kMaxInputMagnitude, kMaxInputMagnitude);
  }
}

// Only the active slot's amp, model and equalisers are updated. The previous slot keeps its old
// settings for the rest of a crossfade.
void Chain::update_controls() noexcept {
  input_gain_.target = db_to_gain(control(Control::Input));
  output_gain_.target = db_to_gain(control(Control::Output));

  saturator_.update(control(Control::SatMix), control(Control::SatMode), on(Switch::SatOn));
  overdrive_.update(control(Control::OdDist), control(Control::OdTone), control(Control::OdLevel), on(Switch::OdOn));
  dirt_.update(control(Control::DrtDist), control(Control::DrtFilter), control(Control::DrtVol), on(Switch::DrtOn));
  phaser_.update(control(Control::PhsrRate), on(Switch::PhsrOn));
  chorus_.update(control(Control::ChrRate), control(Control::ChrDepth), control(Control::ChrMix),
                 control(Control::ChrFeedback), on(Switch::ChrOn));

  amp_blend_.target = on(Switch::AmpOn) ? 1.0f : 0.0f;
  AmpSlot& slot = *slots_[active_slot_];
  slot.amp.update(AmpSettings{control(Control::AmpGain), control(Control::AmpBass), control(Control::AmpMid),
                              control(Control::AmpTreble), control(Control::AmpPresence), control(Control::AmpDepth),
                              control(Control::AmpMaster), on(Switch::AmpBright)});
  if (slot.model) slot.model->update(std::span<const float, kNeuralAmpControls>(controls));

  for (std::size_t k = 0; k < mics_.size(); ++k) {
    // mic_model_index turns the control into a row within `MIC_MODELS`, so any control value picks
    // a valid row.
    const MicModel& row = MIC_MODELS[mic_model_index(control(kMicModel[k]), MIC_MODELS.size())];
    mics_[k].update(row, control(kMicPosition[k]), control(kMicDistance[k]), control(kMicLevel[k]), on(kMicPhase[k]),
                    control(kMicPan[k]), on(kMicOn[k]));
  }

  // The equaliser reads the nine controls from eq.band0 on.
  const std::span<const float> bands(&controls[position(Control::EqBand0)], Equalizer::kBands);
  slot.eq_left.update(bands, control(Control::EqHpf), control(Control::EqLpf), on(Switch::EqOn));
  slot.eq_right.update(bands, control(Control::EqHpf), control(Control::EqLpf), on(Switch::EqOn));

  update_delay();

  // When the reverb is off its mix is passed as 0 rather than bypassing the stage, so the stage
  // still processes.
  reverb_.update(control(Control::RevDecay), control(Control::RevTone), control(Control::RevPredelay),
                 on(Switch::RevOn) ? control(Control::RevMix) : 0.0f, reverb_voice(control(Control::RevMode)));
  doubler_.update(control(Control::Doubler), on(Switch::DoublerOn));
  metronome_.update(on(Switch::MetroOn), control(Control::MetroVolume), control(Control::MetroPan));
}

void Chain::update_delay() noexcept {
  float t;
  if (on(Switch::DlySync)) {
    const float division = control(Control::DlyDivision);
    // The division is clamped into the table: -3 gives row 0, and any value past the end gives the
    // last row.
    const std::size_t row =
        std::min(saturating_cast<std::size_t>(std::max(division, 0.0f)), kSyncDivisionBeats.size() - 1);
    t = beats_seconds(kSyncDivisionBeats[row]);
  } else {
    t = delay_time_seconds(control(Control::DlyTime));
  }
  const bool same_time = on(Switch::DlyPingpong) || on(Switch::DlySync);
  // Unless ping-pong or sync is on, the right voice runs 1.5 times longer, so t = 0.4 s gives 0.4
  // s and 0.6 s.
  const std::array<float, 2> times = {t, same_time ? t : 1.5f * t};
  const bool delay_on = on(Switch::DlyOn);
  for (std::size_t k = 0; k < delays_.size(); ++k) {
    DelayVoice& v = delays_[k];
    // Lines of 4.2 s always leave room above the 5 ms minimum.
    const float longest = static_cast<float>(v.line.size() - 4) / fs_;
    v.time.target = clamp_nan_low(times[k], kMinDelaySeconds, longest);
    v.feedback.target = delay_on ? control(Control::DlyFeedback) : 0.0f;
    v.wet.target = delay_on ? control(Control::DlyMix) : 0.0f;
    v.drive = control(Control::DlySat);
    v.depth = control(Control::DlyMod);
    // A tone of 0 gives a 500 Hz corner and a tone of 1 gives 9500 Hz.
    v.tone.design(BiquadKind::LowPass, fs_, control(Control::DlyTone) * 9000.0f + 500.0f, 0.707f, 0.0f);
  }
}

// Frames past `kMaxBlockFrames` are never processed. Control updates still happen for an empty
// block, before the early return.
void Chain::process(std::size_t frames) noexcept {
  const ScopedFlushDenormals flush_denormals;
  const std::size_t m = std::min(frames, kMaxBlockFrames);
  sanitize(m);
  if (controls_dirty) {
    update_controls();
    controls_dirty = false;
  }
  if (m == 0) return;
  run_front(m);
  // The dry copy is taken after the front stages and before the amp, for the amp blend in run_amp.
  std::copy_n(front_buffer_.begin(), m, dry_buffer_.begin());
  run_amp(m);
  run_back(m);
}

void Chain::run_front(std::size_t m) noexcept {
  // Block-rate values: read every block, refreshed or not.
  const float gate_db = control(Control::Gate);
  const bool gate_on = on(Switch::GateOn);
  const float transpose = control(Control::Transpose);
  const bool transposing = transpose != 0.0f;
  const float ratio = std::exp2(transpose / 12.0f);
  const bool oct_on = on(Switch::OctOn);
  const float oct_one = control(Control::OctOne);
  const float oct_two = control(Control::OctTwo);
  const float oct_direct = control(Control::OctDirect);

  // Detection runs before this block's samples are pushed, so the pitch comes from earlier blocks.
  if (transposing && transposer_.detection_due(m)) transposer_.set_pitch(tuner_.detect());

  // Stage by stage over the block: each stage keeps its own state, so this
  // is the same as running every stage on one sample at a time, and the
  // oversampled stages can work on runs of samples.
  const std::span<float> front(front_buffer_.data(), m);
  for (std::size_t i = 0; i < m; ++i) {
    // Input gain is smoothed per sample, and the tuner sees the gained signal before the gate.
    const float x = input_[i] * input_gain_.step();
    tuner_.push(x);
    front[i] = gate_.process(x, gate_db, gate_on);
  }
  saturator_.process(front);
  if (transposing) {
    for (float& x : front) x = transposer_.process(x, ratio);
  }
  if (oct_on) {
    for (float& x : front) x = octaver_.process(x, oct_one, oct_two, oct_direct);
  }
  overdrive_.process(front);
  dirt_.process(front);
  phaser_.process(front);
  chorus_.process(front);
}

void Chain::process_amp_slot(std::size_t slot, std::span<float> block) noexcept {
  AmpSlot& s = *slots_[slot];
  if (s.model) {
    s.model->process(block);
  } else {
    s.amp.process(block);
  }
}

void Chain::run_amp(std::size_t m) noexcept {
  const std::span<float> front(front_buffer_.data(), m);
  // Both slots process the same input. The equal-power law sets position 0 to all previous and 1
  // to all active; at 0.5, a = π/4 and both weigh about 0.707, since sin² + cos² = 1.
  if (crossfade_position_ < 1.0f) {
    const std::span<float> spare(spare_buffer_.data(), m);
    std::copy_n(front_buffer_.begin(), m, spare_buffer_.begin());
    process_amp_slot(active_slot_, front);
    process_amp_slot(previous_slot_, spare);
    for (std::size_t i = 0; i < m; ++i) {
      const float a = std::min(crossfade_position_ + static_cast<float>(i) * crossfade_step_, 1.0f) *
                      (std::numbers::pi_v<float> / 2.0f);
      front[i] = std::sin(a) * front[i] + std::cos(a) * spare[i];
    }
  } else {
    process_amp_slot(active_slot_, front);
  }
  // With AmpOn off, the blend glides toward the dry front signal instead of cutting over.
  for (std::size_t i = 0; i < m; ++i) {
    const float b = amp_blend_.step();
    front[i] = b * front[i] + (1.0f - b) * dry_buffer_[i];
  }
}

void Chain::run_back(std::size_t m) noexcept {
  const bool pingpong = on(Switch::DlyPingpong);
  const float mute = on(Switch::TunerMute) ? 0.0f : 1.0f;
  AmpSlot& slot = *slots_[active_slot_];
  AmpSlot& previous = *slots_[previous_slot_];
  const bool crossfading = crossfade_position_ < 1.0f;
  // A model that includes its own cabinet skips voicing and microphones, and both channels get the
  // amp output.
  const bool own_cabinet = slot.model && slot.model->includes_cabinet();
  DelayVoice& dl = delays_[0];
  DelayVoice& dr = delays_[1];

  // Stage by stage over the block, as in run_front: the output buffers hold
  // the two channels between stages. Every stage keeps its own state, so
  // this is the same as one sample at a time through all of them.
  float* const out_l = output_left_.data();
  float* const out_r = output_right_.data();
  static_assert(std::tuple_size_v<decltype(mics_)> == 2);
  if (own_cabinet) {
    std::copy_n(front_buffer_.data(), m, out_l);
    std::copy_n(front_buffer_.data(), m, out_r);
  } else if (!mics_[0].uses_impulse_responses() && !mics_[1].uses_impulse_responses()) {
    // Both microphones filter the voiced signal: their sections run side by
    // side, each microphone's signal held in one output buffer until placed.
    for (std::size_t i = 0; i < m; ++i) {
      const float voiced = voicing_.process(front_buffer_[i]);
      out_l[i] = voiced;
      out_r[i] = voiced;
    }
    const std::array<Biquad*, 3> first = mics_[0].filters();
    const std::array<Biquad*, 3> second = mics_[1].filters();
    process_side_by_side(first.data(), second.data(), first.size(), out_l, out_r, m);
    for (std::size_t i = 0; i < m; ++i) {
      const StereoSample a = mics_[0].place(out_l[i]);
      const StereoSample b = mics_[1].place(out_r[i]);
      // Starting from 0.0f and adding a then b repeats the accumulation order of the per-sample
      // branch below, so both paths give identical sums.
      out_l[i] = 0.0f + a.left + b.left;
      out_r[i] = 0.0f + a.right + b.right;
    }
  } else {
    for (std::size_t i = 0; i < m; ++i) {
      const float x = front_buffer_[i];
      const float voiced = voicing_.process(x);
      float left = 0.0f;
      float right = 0.0f;
      for (MicBlock& mic : mics_) {
        const StereoSample s = mic.place(mic.process(voiced, x));
        left += s.left;
        right += s.right;
      }
      out_l[i] = left;
      out_r[i] = right;
    }
  }

  // Both slots' equalisers run on the same signal with the same sine and cosine ramp as run_amp,
  // because `crossfade_position_` has not moved yet.
  if (crossfading) {
    for (std::size_t i = 0; i < m; ++i) {
      const float a = std::min(crossfade_position_ + static_cast<float>(i) * crossfade_step_, 1.0f) *
                      (std::numbers::pi_v<float> / 2.0f);
      const float now = std::sin(a);
      const float before = std::cos(a);
      const float left = out_l[i];
      const float right = out_r[i];
      const float l_now = slot.eq_left.process(left);
      const float r_now = slot.eq_right.process(right);
      out_l[i] = now * l_now + before * previous.eq_left.process(left);
      out_r[i] = now * r_now + before * previous.eq_right.process(right);
    }
  } else {
    Equalizer::process_pair(slot.eq_left, slot.eq_right, out_l, out_r, m);
  }

  DelayVoice::run_pair(dl, dr, pingpong, kDelayFeedbackScale, out_l, out_r, m);

  for (std::size_t i = 0; i < m; ++i) {
    const auto [rev_l, rev_r] = reverb_.process(out_l[i], out_r[i]);
    out_l[i] = rev_l;
    // The left channel keeps the reverb's left output, while the right channel comes from the
    // doubler fed with both reverb channels.
    out_r[i] = doubler_.process(rev_l, rev_r);
  }

  for (std::size_t i = 0; i < m; ++i) {
    const float left = out_l[i];
    const float right = out_r[i];
    // The analyzer sees the mix before output gain, tuner mute and metronome, so muting does not
    // silence analysis.
    analysis_buffer_[i] = (left + right) / 2.0f;
    // Tuner mute zeroes only the program gain; the metronome click is still added.
    const float gain = output_gain_.step() * mute;
    const StereoSample click = metronome_.process();
    out_l[i] = left * gain + click.left;
    out_r[i] = right * gain + click.right;
  }
  analyzer_.push(std::span<const float>(analysis_buffer_.data(), m));

  // The crossfade advances once per block by the frames just processed, and the clamp at 1 ends
  // the crossfade for the next block.
  if (crossfading) crossfade_position_ = std::min(crossfade_position_ + static_cast<float>(m) * crossfade_step_, 1.0f);
}

}  // namespace tarrow_dsp
