#pragma once

// References for the cabinet and output stages, written straight from their
// formulas and sharing no code with the engine: the voicing bank, the
// microphones (tone sections bent by position and distance, level, pan, and
// the impulse-response path as a plain direct convolution), the output
// equaliser, one side of the echo, the doubler and the metronome. Each keeps
// its own copy of the constants, so a constant changed in the engine makes
// the two part.
//
// Where a quantity is a 32-bit float in the engine's data model and its
// rounding decides something audible (filter states, the fractional read
// position of a long delay, the metronome's counter and envelope, smoothed
// values), the reference keeps it as a float too; everything else runs in
// double.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "reference_formulas.hpp"

namespace reference {

// A cookbook section (designed by reference::Section) whose signal and state
// are 32-bit floats, as every section of the engine's data model is. At the
// low corners here (20 Hz at 96 kHz, the 82 Hz voicing edges) the rounding of
// a float state alone moves the output by up to 1e-3 of its peak, enough to
// hide a changed Q or gain of a few percent from a double reference.
struct FloatSection {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
  // The design's arguments are floats too: a Q of 0.707 is 0.707f, and a
  // low shelf near 100 Hz shows the difference.
  void design(Kind kind, float fs, float f, float q, float db) {
    Section s;
    s.design(kind, fs, f, q, db);
    b0 = static_cast<float>(s.b0), b1 = static_cast<float>(s.b1), b2 = static_cast<float>(s.b2);
    a1 = static_cast<float>(s.a1), a2 = static_cast<float>(s.a2);
  }
  double process(double in) {
    const auto x = static_cast<float>(in);
    const float y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// Constant-power pan: -1 fully left, 0 cos(pi/4) on both sides, +1 fully right.
inline std::pair<double, double> pan_gains(double pan) {
  const double a = (0.5 * pan + 0.5) * kPi / 2;
  return {std::cos(a), std::sin(a)};
}


// A line of max(4, the smallest power of two >= n) slots (the echo and the
// doubler size theirs so; reference::Line adds the interpolator's margin).
inline Line line_of_capacity(std::size_t n) {
  Line line(0);
  std::size_t size = 4;
  while (size < n) size *= 2;
  line.buf.assign(size, 0.0);
  return line;
}

// ---------------------------------------------------------------------------
// Voicing bank: 82 Hz to 5.2 kHz, two sections each side, and three peaks.

struct VoicingBank {
  FloatSection hp1, hp2, lp1, lp2, low_thump, box_scoop, bite;

  explicit VoicingBank(double fs) {
    hp1.design(Kind::HighPass, fs, 82, 0.72, 0);
    hp2.design(Kind::HighPass, fs, 82, 0.72, 0);
    lp1.design(Kind::LowPass, fs, 5200, 0.72, 0);
    lp2.design(Kind::LowPass, fs, 5200, 0.72, 0);
    low_thump.design(Kind::Peak, fs, 105, 1.6, 4.5);
    box_scoop.design(Kind::Peak, fs, 430, 1.1, -4);
    bite.design(Kind::Peak, fs, 2100, 1.4, 3.5);
  }
  double process(double x) {
    x = hp2.process(hp1.process(x));
    x = bite.process(box_scoop.process(low_thump.process(x)));
    return lp2.process(lp1.process(x));
  }
};

// ---------------------------------------------------------------------------
// Microphones.

struct MicRow {
  double peak_hz, peak_q, peak_db, low_hz, low_db, high_hz, high_db;
};

// Dynamic 57, Dynamic 421, Ribbon 121, Condenser 87, Condenser 414, Dynamic 906.
inline constexpr std::array<MicRow, 6> kMicRows = {{
    {5500, 1.2, 6, 100, 8, 10000, -3},
    {4500, 0.8, 4, 130, 6, 11000, -1.5},
    {3000, 0.5, 1, 110, 9, 8000, -6},
    {8000, 0.7, 3, 90, 5, 12000, 0},
    {6000, 0.9, 4, 90, 4, 12000, 1},
    {4000, 1.0, 5, 120, 3, 9000, -2},
}};

// The row a model control picks: nearest integer, halves away from zero,
// then within [0, count - 1].
inline std::size_t mic_row(double value, std::size_t count) {
  const double r = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
  if (r <= 0) return 0;
  return std::min(static_cast<std::size_t>(r), count - 1);
}

// Measured responses on a position/distance grid, in the time domain.
struct IrGrid {
  std::vector<std::vector<double>> irs;
  std::vector<double> positions, distances;  // breakpoints, ascending
  std::vector<std::size_t> grid;              // entry i + positions.size() * j
  std::size_t partitions = 0;                 // 64-sample segments used
};

// Lower grid index and weight of the next breakpoint for a coordinate.
inline std::pair<std::size_t, double> blend_cell(const std::vector<double>& bp, double v) {
  if (bp.size() < 2) return {0, 0.0};
  std::size_t g = bp.size() - 1;
  for (std::size_t i = 0; i < bp.size(); ++i) {
    if (bp[i] >= v) {
      g = i;
      break;
    }
  }
  if (g == 0) return {0, 0.0};
  const double span = bp[g] - bp[g - 1];
  return {g - 1, span > 0 ? std::clamp((v - bp[g - 1]) / span, 0.0, 1.0) : 0.0};
}

struct Mic {
  double fs;
  FloatSection presence, low_shelf, high_shelf;
  Smooth level, pan;
  // The impulse-response path: a bilinear blend of the four responses around
  // (position, distance), applied as a direct convolution computed once per
  // 64 samples and played out during the next 64 (overlap-save's latency).
  IrGrid set;
  std::vector<double> response;  // the blended response, 64 * partitions taps
  std::vector<double> heard;     // every input so far
  std::array<double, 64> block{};
  std::size_t pos = 0;

  Mic(double rate, float smoothing, IrGrid irs = {})
      : fs(rate), level{0, 0, smoothing}, pan{0, 0, smoothing}, set(std::move(irs)) {}

  void update(const MicRow& row, double position, double distance, double level_db, bool phase, double pan_value,
              bool on) {
    // The design arguments are floats (see FloatSection): the low shelves
    // near 100 Hz are sensitive to their last bit.
    const float p = std::clamp(static_cast<float>(position), 0.0f, 1.0f);
    const float d = std::clamp(static_cast<float>(distance), 0.0f, 1.0f);
    blend(p, d);
    const auto f32 = [](double v) { return static_cast<float>(v); };
    presence.design(Kind::Peak, fs, f32(row.peak_hz) * (1 - 0.35f * p), row.peak_q,
                    -2.5f * d + (1 - 0.7f * p) * f32(row.peak_db));
    low_shelf.design(Kind::LowShelf, fs, row.low_hz, 0.707, (1 - d) * f32(row.low_db) - 2 * d);
    high_shelf.design(Kind::HighShelf, fs, row.high_hz, 0.707, f32(row.high_db) - 4 * d);
    const double gain = on ? db_to_gain(level_db) : 0.0;
    level.target = static_cast<float>(phase ? -gain : gain);
    pan.target = static_cast<float>(std::clamp(pan_value, -1.0, 1.0));
  }

  void blend(double p, double d) {
    if (set.irs.empty()) return;
    const auto [pc, h] = blend_cell(set.positions, p);
    const auto [dc, o] = blend_cell(set.distances, d);
    const std::size_t plast = set.positions.size() - 1, dlast = set.distances.size() - 1;
    const std::size_t p0 = std::min(pc, plast), p1 = std::min(pc + 1, plast);
    const std::size_t d0 = std::min(dc, dlast), d1 = std::min(dc + 1, dlast);
    const std::size_t n = set.positions.size();
    const std::size_t corner[4] = {set.grid[p0 + n * d0], set.grid[p1 + n * d0], set.grid[p0 + n * d1],
                                   set.grid[p1 + n * d1]};
    const double weight[4] = {(1 - h) * (1 - o), h * (1 - o), (1 - h) * o, h * o};
    response.assign(64 * set.partitions, 0.0);
    for (int c = 0; c < 4; ++c) {
      const std::vector<double>& ir = set.irs[corner[c]];
      for (std::size_t k = 0; k < response.size() && k < ir.size(); ++k) response[k] += weight[c] * ir[k];
    }
  }

  // `voiced` is the voicing bank's output, `amp_out` the amplifier's output
  // before it; with responses only the latter is heard.
  double process(double voiced, double amp_out) {
    if (set.irs.empty()) return high_shelf.process(low_shelf.process(presence.process(voiced)));
    heard.push_back(amp_out);
    const double out = block[pos];
    if (++pos == 64) {
      const std::size_t start = heard.size() - 64;
      for (std::size_t j = 0; j < 64; ++j) {
        double y = 0;
        for (std::size_t k = 0; k < response.size() && k <= start + j; ++k) y += response[k] * heard[start + j - k];
        block[j] = y;
      }
      pos = 0;
    }
    return out;
  }

  // Steps level and pan and places y in the stereo field.
  std::pair<double, double> place(double y) {
    const double l = level.step();
    const auto [gl, gr] = pan_gains(pan.step());
    return {y * l * gl, y * l * gr};
  }
};

// ---------------------------------------------------------------------------
// Output equaliser: a sweepable high-pass, nine peaks an octave apart, a
// sweepable low-pass; flat from 20 Hz to 20 kHz when off, still running.

struct Equalizer {
  static constexpr double kCentres[9] = {65, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  double fs;
  FloatSection high_pass, bands[9], low_pass;

  explicit Equalizer(double rate) : fs(rate) { update({}, 0, 0, false); }

  void update(const std::array<double, 9>& db, double hpf, double lpf, bool on) {
    for (int k = 0; k < 9; ++k) bands[k].design(Kind::Peak, fs, kCentres[k], 1.4, on ? db[k] : 0.0);
    // The amounts are float controls: exactly 0.001 is off.
    const auto h = static_cast<float>(hpf), l = static_cast<float>(lpf);
    high_pass.design(Kind::HighPass, fs, on && h > 0.001f ? 20 + 480 * h : 20.0f, 0.707, 0);
    low_pass.design(Kind::LowPass, fs, on && l > 0.001f ? 20000 - 16000 * l : 20000.0f, 0.707, 0);
  }
  double process(double x) {
    x = high_pass.process(x);
    for (FloatSection& band : bands) x = band.process(x);
    return low_pass.process(x);
  }
};

// ---------------------------------------------------------------------------
// One side of the echo: a 4.2 s line read by a cubic tap that a 0.7 Hz LFO
// swings by up to 2.2 ms, a low-pass tone filter and optional tape drive in
// the feedback path. The caller writes the line.

struct ChainEchoVoice {
  Line line;
  double fs;
  float lfo_phase = 0, lfo_increment;
  FloatSection tone;  // pass-through until designed
  Smooth time, feedback, wet;
  double drive = 0, depth = 0;
  float feedback_copy = 0;

  explicit ChainEchoVoice(float rate)
      : line(line_of_capacity(static_cast<std::size_t>(4.2 * rate))),
        fs(rate),
        lfo_increment(0.7f / rate),
        time{0.25f, 0.25f, coefficient(0.220, rate)},
        feedback{0, 0, coefficient(0.040, rate)},
        wet{0, 0, coefficient(0.040, rate)} {}

  // (wet sample, feedback sample).
  std::pair<double, double> read() {
    const double gain = wet.step();
    const float seconds = time.step();
    feedback_copy = feedback.step();
    lfo_phase += lfo_increment;
    if (lfo_phase >= 1.0f) lfo_phase -= 1.0f;
    // The read position is a float in the engine's model: at a few thousand
    // samples its rounding moves the interpolation point by up to 1e-3 of a
    // sample, which a bright note would show.
    const auto f = static_cast<float>(fs);
    const float swing = std::sin(2 * static_cast<float>(kPi) * lfo_phase) * static_cast<float>(depth) * 0.0022f * f;
    const double y = line.read(swing + seconds * f);
    double back = tone.process(y);
    if (drive > 1e-4) {
      const double k = 0.5 * drive;
      back = std::tanh(back * (24 * k + 1)) / (0.6 * k + 1);
    }
    return {gain * y, flush(back)};
  }
};

// ---------------------------------------------------------------------------
// Doubler: a copy of the left channel, up to 40 ms late, added to the right
// at 0.8 of the (smoothed) mix.

struct Doubler {
  Line line;
  float fs;
  Smooth mix;
  double delay_ms = 6;

  explicit Doubler(float rate)
      : line(line_of_capacity(static_cast<std::size_t>(0.1 * rate))), fs(rate), mix{0, 0, coefficient(0.040, rate)} {}

  void update(double ms, bool on) {
    delay_ms = ms;
    mix.target = on ? 1.0f : 0.0f;
  }
  // Feeds the left channel and returns the right one with the copy added.
  double process(double left, double right) {
    const double m = mix.step();
    line.push(left);
    // A float read position, as in the engine's model (see ChainEchoVoice).
    if (m >= 1e-4) right += m * 0.8 * line.read(static_cast<float>(delay_ms) * 0.001f * fs);
    return right;
  }
};

// ---------------------------------------------------------------------------
// Metronome at 120 BPM: a decaying sine per beat, 1500 Hz on the first beat
// of a bar of four and 1000 Hz (at 0.7 of the level) on the others.

struct Metronome {
  float fs, period;
  float counter = 0;
  std::uint32_t beat = 0;
  float phase = 0, increment = 0, envelope = 0, decay;
  Smooth volume, pan;
  bool on = false;

  explicit Metronome(float rate)
      : fs(rate),
        period(static_cast<float>(60.0 / 120.0 * rate)),
        decay(coefficient(0.035, rate)),
        volume{0, 0, coefficient(0.025, rate)},
        pan{0, 0, coefficient(0.025, rate)} {}

  void update(bool switch_on, double volume_db, double pan_value) {
    volume.target = switch_on ? static_cast<float>(db_to_gain(volume_db)) : 0.0f;
    pan.target = static_cast<float>(std::clamp(pan_value, -1.0, 1.0));
    if (switch_on && !on) counter = 0, beat = 0;
    on = switch_on;
  }

  std::pair<double, double> process() {
    const double v = volume.step(), p = pan.step();
    if (!on) return {0, 0};
    counter += 1.0f;
    if (counter >= period) {
      counter -= period;
      envelope = beat == 0 ? 1.0f : 0.7f;
      increment = static_cast<float>((beat == 0 ? 1500.0 : 1000.0) / fs);
      phase = 0;
      beat = (beat + 1) % 4;
    } else if (envelope < 1e-5f) {
      return {0, 0};
    }
    phase += increment;
    if (phase >= 1.0f) phase -= 1.0f;
    envelope *= decay;
    const double click = v * envelope * std::sin(2 * kPi * phase);
    const auto [gl, gr] = pan_gains(p);
    return {click * gl, click * gr};
  }
};

// ---------------------------------------------------------------------------
// Fixtures and the measure of agreement.

// A test signal that reaches every section of the cabinet and output
// filters: a 45 Hz and a 25 Hz tone for the low edges, a decaying chord in
// the middle, a 19.5 kHz tone (below Nyquist at 44.1 kHz and up) for the top
// edge, and white noise for everything between; `start` seconds of silence
// first.
inline std::vector<float> broadband(double fs, double seconds, std::uint32_t seed, double start = 0) {
  std::vector<float> out(static_cast<std::size_t>(seconds * fs));
  for (std::size_t i = 0; i < out.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / fs - start;
    if (t < 0) continue;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    const double chord = std::exp(-t / 0.4) * (std::sin(2 * kPi * 196 * t) + 0.7 * std::sin(2 * kPi * 494 * t) +
                                               0.5 * std::sin(2 * kPi * 1319 * t));
    const double edges = 0.3 * std::sin(2 * kPi * 45 * t) + 0.3 * std::sin(2 * kPi * 25 * t) +
                         (fs > 40000 ? 0.2 * std::sin(2 * kPi * 19500 * t) : 0.0);
    out[i] = static_cast<float>(0.3 * chord + edges + 0.2 * noise);
  }
  return out;
}

// The largest difference between engine and reference, against the
// reference's peak.
struct Agreement {
  double worst = 0, peak = 0, error = 0, energy = 0;
  std::size_t worst_at = 0;
  void add(double got, double want, std::size_t at) {
    peak = std::max(peak, std::fabs(want));
    const double diff = std::fabs(got - want);
    if (diff > worst) worst = diff, worst_at = at;
    error += diff * diff;
    energy += want * want;
  }
  double relative() const { return peak > 0 ? worst / peak : worst; }
  double rms_relative() const { return energy > 0 ? std::sqrt(error / energy) : std::sqrt(error); }
};

}  // namespace reference
