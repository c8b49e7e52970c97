/*
 * Searches for control values whose rendered tone is closest to a target. render_features runs the
 * chain through 0.4 s of silence and then the samples in blocks of 512, collecting analyser frames
 * completed during the samples. tone_features averages those frames weighted by RMS, and
 * tone_distance compares two averages. match_controls evaluates the starting values, then uniform
 * random candidates, then Gaussian moves around the best so far, and writes the best values back.
 * Nothing here resets the chain, so one render's tail carries into the next.
 */
#include "tarrow_dsp/analysis/tone_match.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {

namespace {

constexpr float kWarmupSeconds = 0.4f;
constexpr std::size_t kRenderBlock = 512;
constexpr std::size_t kScratchFrames = 256;
constexpr double kLog2Span = 8.228819;  // log2(12000 / 40): 40 Hz -> 0, 12 kHz -> 1
constexpr float kWeightSum = 10.2f;
constexpr float kStartSigma = 0.3f;
constexpr float kMaxSigma = 0.5f;
constexpr float kMinSigma = 0.005f;

// Zero, negative or NaN input gives 0. For 700 Hz, log2(17.5) / 8.229 ≈ 0.50.
double frequency_feature(float hz) {
  if (!(hz > 0.0f)) return 0.0;
  return std::clamp(std::log2(static_cast<double>(hz) / 40.0) / kLog2Span, 0.0, 1.0);
}

// An index out of range would write past the controls, and min >= max would make normalize_knobs
// divide by zero or flip the mapping.
bool knobs_valid(std::span<const MatchKnob> knobs) {
  for (const MatchKnob& k : knobs) {
    if (k.index >= kControlCount) return false;
    if (!std::isfinite(k.min) || !std::isfinite(k.max) || !(k.min < k.max)) return false;
  }
  return true;
}

// Renders the chain with the knobs at normalised positions `v`.
std::optional<float> evaluate_candidate(Chain& chain, std::span<const float> samples, const ToneFeatures& target,
                                        std::span<const MatchKnob> knobs, std::span<const float> v,
                                        std::vector<AnalysisFrame>& scratch, const std::atomic<bool>* keep_running) {
  const std::size_t n = std::min(knobs.size(), v.size());
  for (std::size_t k = 0; k < n; ++k) {
    // Maps position 0 to min and 1 to max linearly.
    chain.controls[knobs[k].index] = knobs[k].min + (knobs[k].max - knobs[k].min) * v[k];
  }
  chain.controls_dirty = true;
  const std::optional<ToneFeatures> features = render_features(chain, samples, scratch, keep_running);
  if (!features) return std::nullopt;
  return tone_distance(*features, target);
}

std::vector<float> normalize_knobs(const Chain& chain, std::span<const MatchKnob> knobs) {
  std::vector<float> v;
  v.reserve(knobs.size());
  for (const MatchKnob& k : knobs) {
    v.push_back(clamp_nan_low((chain.controls[k.index] - k.min) / (k.max - k.min), 0.0f, 1.0f));
  }
  return v;
}

}  // namespace

std::optional<ToneFeatures> tone_features(std::span<const AnalysisFrame> frames) {
  std::array<double, ToneFeatures::kCount> sums{};
  double weight_sum = 0.0;
  for (const AnalysisFrame& f : frames) {
    // Frames with no positive centroid are skipped. Since each weight is the frame's RMS, loud
    // frames dominate the average.
    if (!(f.centroid > 0.0f)) continue;
    const double w = f.rms;
    const std::array<double, ToneFeatures::kCount> features = {
        std::min(std::log2(std::max(static_cast<double>(f.crest), 1.0)) / 5.0, 1.0),
        f.zcr,
        frequency_feature(f.centroid),
        frequency_feature(f.spread),
        frequency_feature(f.rolloff),
        f.flatness,
        f.flux,
        f.low,
        f.lowMid,
        f.mid,
        f.high,
    };
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += w * features[i];
    weight_sum += w;
  }
  // This is reached when every frame was skipped or all RMS values were zero.
  if (!(weight_sum > 0.0)) return std::nullopt;
  std::array<float, ToneFeatures::kCount> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(sums[i] / weight_sum);
  return ToneFeatures{out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8], out[9], out[10]};
}

float tone_distance(const ToneFeatures& a, const ToneFeatures& b) noexcept {
  const auto av = a.values();
  const auto bv = b.values();
  float sum = 0.0f;
  for (std::size_t i = 0; i < av.size(); ++i) {
    const float d = av[i] - bv[i];
    sum += kToneWeights[i] * d * d;
  }
  // A weighted root-mean-square difference; dividing by kWeightSum gives a weighted mean when the
  // weights sum to that value.
  return std::sqrt(sum / kWeightSum);
}

std::optional<ToneFeatures> render_features(Chain& chain, std::span<const float> samples,
                                            std::vector<AnalysisFrame>& scratch,
                                            const std::atomic<bool>* keep_running) {
  // A null flag means the render never stops early.
  const auto stopped = [keep_running] {
    return keep_running != nullptr && !keep_running->load(std::memory_order_relaxed);
  };
  const ScopedFlushDenormals flush_denormals;
  scratch.clear();
  const std::span<float> input = chain.input();

  // At 8 kHz this is 3200 samples of silence.
  std::size_t warmup = saturating_cast<std::size_t>(chain.sample_rate() * (kWarmupSeconds * 1000.0f) / 1000.0f);
  while (warmup > 0) {
    if (stopped()) return std::nullopt;
    const std::size_t n = std::min(warmup, kRenderBlock);
    std::fill_n(input.begin(), n, 0.0f);
    chain.process(n);
    warmup -= n;
  }

  const Analyzer& analyzer = chain.analyzer();
  // Frames completed during the lead-in are excluded by starting from the current count.
  std::uint32_t seen = analyzer.frame_count();
  for (std::size_t pos = 0; pos < samples.size(); pos += kRenderBlock) {
    if (stopped()) return std::nullopt;
    const std::size_t n = std::min(samples.size() - pos, kRenderBlock);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(pos), n, input.begin());
    chain.process(n);
    const std::uint32_t count = analyzer.frame_count();
    // Comparing with != instead of < keeps the loop correct if the frame counter wraps.
    for (std::uint32_t k = seen; k != count; ++k) {
      if (const std::optional<AnalysisFrame> frame = analyzer.frame(k)) scratch.push_back(*frame);
    }
    seen = count;
  }
  return tone_features(scratch);
}

std::optional<MatchOutcome> match_controls(Chain& chain, std::span<const float> samples, const ToneFeatures& target,
                                           const MatchSettings& settings) {
  const std::span<const MatchKnob> knobs = settings.knobs;
  // Invalid input is rejected here, before any control is written.
  if (samples.empty() || knobs.empty() || !knobs_valid(knobs)) return std::nullopt;

  const ScopedFlushDenormals flush_denormals;
  std::vector<AnalysisFrame> scratch;
  scratch.reserve(kScratchFrames);

  std::vector<float> best = normalize_knobs(chain, knobs);
  const std::atomic<bool>* const keep_running = settings.keep_running;
  // Even when this fails, the controls have already been overwritten with the clamped start
  // positions.
  const std::optional<float> start = evaluate_candidate(chain, samples, target, knobs, best, scratch, keep_running);
  if (!start) return std::nullopt;
  float best_distance = *start;
  std::uint32_t evaluations = 1;

  const std::uint32_t budget = settings.evaluations;
  MatchRandom random(settings.seed);
  std::vector<float> candidate(knobs.size());

  const auto stopped = [&settings] {
    return settings.keep_running != nullptr && !settings.keep_running->load(std::memory_order_relaxed);
  };

  // The start counts as one evaluation. With a budget of 12 that leaves 4 uniform rounds and 7
  // Gaussian moves; budgets of 1 or 2 give no uniform rounds.
  const std::uint32_t uniform = budget == 0 ? 0 : std::min(budget - 1, budget / 3);
  for (std::uint32_t round = 0; round < uniform && !stopped(); ++round) {
    for (float& v : candidate) v = random.next();
    const std::optional<float> d = evaluate_candidate(chain, samples, target, knobs, candidate, scratch, keep_running);
    ++evaluations;
    if (d && *d < best_distance) {
      best_distance = *d;
      best = candidate;
    }
  }

  float sigma = kStartSigma;
  // Stopping ends the search with the best found so far, and that result is still written back.
  while (evaluations < budget && !stopped()) {
    for (std::size_t k = 0; k < candidate.size(); ++k) {
      const float u1 = random.next();
      const float u2 = random.next();
      // A Box–Muller normal draw; the floor on u1 keeps the log finite when the draw is exactly 0.
      const float gauss = std::sqrt(-2.0f * std::log(std::max(u1, 1e-7f))) *
                          std::cos(2.0f * std::numbers::pi_v<float> * u2);
      candidate[k] = std::clamp(best[k] + sigma * gauss, 0.0f, 1.0f);
    }
    const std::optional<float> d = evaluate_candidate(chain, samples, target, knobs, candidate, scratch, keep_running);
    ++evaluations;
    if (d && *d < best_distance) {
      best_distance = *d;
      best = candidate;
      // The step grows by 1.5× on success up to 0.5 (0.3 → 0.45 → 0.5) and shrinks by 0.82× on
      // failure down to 0.005.
      sigma = std::min(1.5f * sigma, kMaxSigma);
    } else {
      sigma = std::max(0.82f * sigma, kMinSigma);
    }
  }

  MatchOutcome outcome;
  outcome.values.reserve(knobs.size());
  // The controls are left at the best values even when the start was never beaten.
  for (std::size_t k = 0; k < knobs.size(); ++k) {
    const float value = knobs[k].min + (knobs[k].max - knobs[k].min) * best[k];
    chain.controls[knobs[k].index] = value;
    outcome.values.push_back(value);
  }
  chain.controls_dirty = true;
  outcome.evaluations = evaluations;
  outcome.distance = best_distance;
  outcome.start_distance = *start;
  return outcome;
}

}  // namespace tarrow_dsp
