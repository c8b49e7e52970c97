#pragma once

// 4x oversampling for the waveshapers: a 64-tap windowed-sinc prototype split
// into four 16-tap phases interpolates each input sample into four, the curve
// runs at the high rate, and the same prototype low-passes and decimates back.
// Together with antiderivative anti-aliasing this keeps the clipper harmonics
// that fold past Nyquist well below the signal.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>

#include "tarrow_dsp/primitives/double_pair.hpp"
#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {

// The filter loops have fixed, short trip counts; unrolled fully they lose
// the loop bookkeeping that otherwise costs about as much as the
// multiply-adds. The order of the additions stays the same.
#if defined(__clang__)
#define TARROW_DSP_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define TARROW_DSP_UNROLL _Pragma("GCC unroll 16")
#else
#define TARROW_DSP_UNROLL
#endif

inline constexpr std::size_t kOversampleFactor = 4;
inline constexpr std::size_t kPolyphaseTaps = 16;  // per phase
inline constexpr std::size_t kPrototypeTaps = kOversampleFactor * kPolyphaseTaps;

// phase[p][k] holds prototype tap 4k + p. The prototype has a DC gain of 4, so
// each zero-stuffed phase comes out at unit gain.
struct PolyphaseFir {
  std::array<std::array<float, kPolyphaseTaps>, kOversampleFactor> phase{};

  float tap(std::size_t n) const noexcept { return phase[n % kOversampleFactor][n / kOversampleFactor]; }
};

// Blackman-Harris windowed sinc with its cut-off at one eighth of the
// oversampled rate (the base rate's Nyquist). Independent of the sample rate.
PolyphaseFir design_polyphase_fir() noexcept;

// Antiderivative anti-aliasing (first order). Instead of f(u) it returns the
// mean of f between the previous input and this one, (F(u) - F(p)) / (u - p),
// which suppresses the aliasing of the curve's sharp corners. Near-equal
// inputs use f at the midpoint: the quotient would only return rounding noise.
//
// A curve is any type with `float f(float) const` and `double F(float) const`.
// The antiderivative is evaluated in double because the quotient subtracts two
// nearly equal values: in float its error at the 1e-4 step is in the percent.
//
// F(previous) is remembered from the step before, which halves the
// logarithms per sample. The cache belongs to one curve: an owner whose curve
// parameters change must call forget_antiderivative() before the next step.
struct AntiAlias {
  static constexpr float kMinStep = 1e-4f;

  float previous = 0.0f;
  bool primed = false;
  bool has_previous_F = false;
  double previous_F = 0.0;

  void forget_antiderivative() noexcept { has_previous_F = false; }

  template <class Curve>
  float apply(const Curve& curve, float u) noexcept {
    apply(curve, &u, 1);
    return u;
  }

  // apply on each of `n` values in place, in order.
  template <class Curve>
  void apply(const Curve& curve, float* values, std::size_t n) noexcept {
    if constexpr (requires(const Curve& c, DoublePair u) { c.antiderivative(u); }) {
      apply_in_batches(curve, values, n);
    } else {
      apply_one_by_one(curve, values, n);
    }
  }

 private:
  static constexpr std::size_t kBatch = 256;

  // The state lives in locals for the run: the values are floats like
  // `previous`, so writing them back would otherwise force it through memory
  // at every step.
  template <class Curve>
  void apply_one_by_one(const Curve& curve, float* values, std::size_t n) noexcept {
    float prev = previous;
    bool started = primed;
    bool prev_F_known = has_previous_F;
    double prev_F = previous_F;
    for (std::size_t i = 0; i < n; ++i) {
      const float u = values[i];
      float y;
      bool u_F_known = false;
      double u_F = 0.0;
      if (!started) {
        y = curve.f(u);
        started = true;
      } else if (std::fabs(u - prev) >= kMinStep) {
        const double p_F = prev_F_known ? prev_F : curve.F(prev);
        u_F = curve.F(u);
        u_F_known = true;
        y = static_cast<float>((u_F - p_F) / (static_cast<double>(u) - static_cast<double>(prev)));
      } else {
        y = curve.f(0.5f * (u + prev));
      }
      // A stray NaN must not stick in the state and spoil every later sample.
      prev = finite_or_zero(u);
      prev_F_known = u_F_known && prev == u;
      prev_F = u_F;
      values[i] = y;
    }
    previous = prev;
    primed = started;
    has_previous_F = prev_F_known;
    previous_F = prev_F;
  }

  // F of `count` values into `F`: four at a time where the processor has
  // AVX2 and the curve an AVX2 form, else two at a time; the results are the
  // same either way.
  template <class Curve>
  static void antiderivatives(const Curve& curve, const float* values, double* F, std::size_t count) noexcept {
#if TARROW_DSP_HAVE_AVX2
    if constexpr (requires { antiderivatives_avx2(curve, values, F, count); }) {
      if (has_avx2()) {
        antiderivatives_avx2(curve, values, F, count);
        return;
      }
    }
#endif
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) curve.antiderivative(DoublePair::widen(values + i)).store(F + i);
    if (i < count) F[i] = curve.F(values[i]);
  }

  // The same results for a curve whose antiderivative also takes a pair of
  // values: F depends on the input alone, so it is computed for a whole batch
  // first, two values at a time, and the quotients follow in a second loop
  // without a library call in it.
  template <class Curve>
  void apply_in_batches(const Curve& curve, float* values, std::size_t n) noexcept {
    if (n != 0 && !primed) {
      const float u = values[0];
      values[0] = curve.f(u);
      previous = finite_or_zero(u);
      primed = true;
      has_previous_F = false;
      ++values;
      --n;
    }
    if (n == 0) return;
    float prev = previous;
    double prev_F = has_previous_F ? previous_F : curve.F(prev);
    alignas(16) double F[kBatch];
    while (n != 0) {
      const std::size_t count = n < kBatch ? n : kBatch;
      antiderivatives(curve, values, F, count);
      for (std::size_t i = 0; i < count; ++i) {
        const float u = values[i];
        float y;
        if (std::fabs(u - prev) >= kMinStep) {
          y = static_cast<float>((F[i] - prev_F) / (static_cast<double>(u) - static_cast<double>(prev)));
        } else {
          y = curve.f(0.5f * (u + prev));
        }
        // A stray NaN must not stick in the state and spoil every later sample.
        if (std::isfinite(u)) {
          prev = u;
          prev_F = F[i];
        } else {
          prev = 0.0f;
          prev_F = curve.F(0.0f);
        }
        values[i] = y;
      }
      values += count;
      n -= count;
    }
    previous = prev;
    previous_F = prev_F;
    has_previous_F = true;
  }
};

class Oversampler {
 public:
  // Input-to-output delay in base-rate samples of the up/down filter pair:
  // the cascaded prototypes are centred on oversampled sample 63, which the
  // last of the four phases reaches 15 input samples later.
  static constexpr std::size_t kLatency = 15;

  Oversampler() noexcept;

  // One input sample through the curve at four times the rate, with
  // antiderivative anti-aliasing carried from phase to phase.
  template <class Curve>
  float process_anti_aliased(float x, const Curve& curve) noexcept {
    run(&x, 1, [&](float* high, std::size_t n) { anti_alias_.apply(curve, high, n); });
    return x;
  }

  // A block in place: the same result, sample for sample, as calling
  // process_anti_aliased on each sample, but each of the three steps runs
  // over a run of samples at a time, so the filters' long chains of
  // dependent additions for one sample overlap with those of the next.
  template <class Curve>
  void process_anti_aliased(std::span<float> block, const Curve& curve) noexcept {
    run(block.data(), block.size(), [&](float* high, std::size_t n) { anti_alias_.apply(curve, high, n); });
  }

  // One input sample through a plain curve `float(float)` at four times the rate.
  template <class Fn>
  float process(float x, Fn&& curve) noexcept {
    run(&x, 1, plain(curve));
    return x;
  }

  // A block in place through a plain curve, as process on each sample.
  template <class Fn>
  void process(std::span<float> block, Fn&& curve) noexcept {
    run(block.data(), block.size(), plain(curve));
  }

  const PolyphaseFir& fir() const noexcept { return fir_; }
  AntiAlias& anti_alias() noexcept { return anti_alias_; }

 private:
  static constexpr std::size_t kChunk = 64;  // input samples per pass
  static constexpr std::size_t kHistory = kPolyphaseTaps - 1;
  static constexpr std::size_t kHighHistory = kPrototypeTaps - kOversampleFactor;

  // A per-value curve as the run's curve over a run of values.
  template <class Fn>
  static auto plain(Fn& curve) noexcept {
    return [&curve](float* high, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) high[i] = curve(high[i]);
    };
  }

  // `curve(high, n)` maps n high-rate values in place, in order.
  template <class Fn>
  void run(float* data, std::size_t n, Fn&& curve) noexcept {
    for (std::size_t start = 0; start < n; start += kChunk) {
      const std::size_t count = n - start < kChunk ? n - start : kChunk;
      float* x = data + start;
      // 1. Interpolate. input_[kHistory + i] is input i of this pass, the
      // kHistory entries before it the newest inputs of earlier ones. The
      // four phases accumulate side by side, history newest first.
      std::memcpy(&input_[kHistory], x, count * sizeof(float));
      float* high = &high_[kHighHistory];
#if TARROW_DSP_HAVE_AVX2
      const std::size_t interpolated = has_avx2() ? interpolate_avx2(count) : 0;
#else
      constexpr std::size_t interpolated = 0;
#endif
      for (std::size_t i = interpolated; i < count; ++i) {
        const float* newest = &input_[kHistory + i];
        float v[kOversampleFactor] = {0.0f, 0.0f, 0.0f, 0.0f};
        TARROW_DSP_UNROLL
        for (std::size_t j = 0; j < kPolyphaseTaps; ++j) {
          for (std::size_t k = 0; k < kOversampleFactor; ++k) v[k] += newest[-static_cast<std::ptrdiff_t>(j)] * by_tap_[j][k];
        }
        for (std::size_t k = 0; k < kOversampleFactor; ++k) high[kOversampleFactor * i + k] = v[k];
      }
      std::memmove(&input_[0], &input_[count], kHistory * sizeof(float));
      // 2. The curve at the high rate, in order: it may carry state.
      curve(high, kOversampleFactor * count);
      // 3. Low-pass and decimate. The high-rate values follow the newest
      // kHighHistory of earlier passes, so output i reads the 64 values from
      // high_[4 i] on, oldest first; the newest takes prototype tap 0.
#if TARROW_DSP_HAVE_AVX2
      if (has_avx2()) {
        decimate_avx2(x, count);
      } else
#endif
      {
        for (std::size_t i = 0; i < count; ++i) x[i] = decimate(&high_[kOversampleFactor * i]);
      }
      std::memmove(&high_[0], &high_[kOversampleFactor * count], kHighHistory * sizeof(float));
    }
  }

#if TARROW_DSP_HAVE_AVX2
  // The interpolation above for the first inputs of the pass, eight at a
  // time; returns how many it did (a multiple of eight).
  std::size_t interpolate_avx2(std::size_t count) noexcept;
  // decimate for each of the `count` outputs of the pass, its eight partial
  // sums in one register.
  void decimate_avx2(float* x, std::size_t count) noexcept;
#endif

  // One output from the 64 values from `window` on, oldest first, in eight
  // partial sums (lane l takes taps l, l + 8, ...) added up in lane order.
  float decimate(const float* window) const noexcept {
#if TARROW_DSP_HAVE_SSE2
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    TARROW_DSP_UNROLL
    for (std::size_t t = 0; t < kPrototypeTaps; t += 8) {
      low = _mm_add_ps(low, _mm_mul_ps(_mm_loadu_ps(window + t), _mm_load_ps(&reversed_[t])));
      high = _mm_add_ps(high, _mm_mul_ps(_mm_loadu_ps(window + t + 4), _mm_load_ps(&reversed_[t + 4])));
    }
    alignas(16) float lane[8];
    _mm_store_ps(lane, low);
    _mm_store_ps(lane + 4, high);
#else
    float lane[8] = {};
    for (std::size_t t = 0; t < kPrototypeTaps; t += 8) {
      for (std::size_t l = 0; l < 8; ++l) lane[l] += window[t + l] * reversed_[t + l];
    }
#endif
    float acc = 0.0f;
    for (float part : lane) acc += part;
    return 0.25f * acc;
  }

  PolyphaseFir fir_;
  // The same taps laid out for the inner loops: by_tap_[j][k] = phase[k][j]
  // (the four phases of one history entry side by side) and reversed_[i] =
  // tap(63 - i) (the decimator's taps in ring order).
  std::array<std::array<float, kOversampleFactor>, kPolyphaseTaps> by_tap_{};
  alignas(16) std::array<float, kPrototypeTaps> reversed_{};
  // The newest kHistory inputs of earlier passes, then the current pass.
  std::array<float, kHistory + kChunk> input_{};
  // The newest kHighHistory high-rate values of earlier passes, then the
  // current pass at the high rate, before and after the curve.
  std::array<float, kHighHistory + kOversampleFactor * kChunk> high_{};
  AntiAlias anti_alias_;
};

}  // namespace tarrow_dsp
