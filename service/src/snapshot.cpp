#include <array>
#include <cfloat>
#include <cmath>

#include "ostrel_service/state.hpp"
#include "service_proto/coding.hpp"

namespace ostrel_service {

namespace sp = service_proto;

namespace {

constexpr double kFloorDb = -200.0;

using Analyses = std::vector<std::optional<sp::TrackAnalysis>>;

bool qualifies(const std::optional<sp::TrackAnalysis>& analysis) {
  return analysis && analysis->revision != 0 && analysis->lufs > sp::kSilenceDb;
}

// Narrowing that saturates at the float range (a plain cast of a double
// beyond it is undefined).
float to_f32(double x) {
  if (std::isnan(x)) return 0.0f;
  if (x > FLT_MAX) return FLT_MAX;
  if (x < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(x);
}

struct Sums {
  std::array<double, sp::kBandCount> bands{};
  double loudness = 0.0;
  double crest = 0.0;
  double width = 0.0;
};

// Power sums relative to reference levels: power(x) = 10^((x - ref) / 10).
// With all references 0 these are the plain sums; with the largest level as
// reference nothing can overflow.
Sums power_sums(const Analyses& analyses, const std::array<double, sp::kBandCount>& band_ref, double loudness_ref) {
  auto power = [](float level, double ref) {
    return static_cast<double>(level) <= kFloorDb ? 0.0 : std::pow(10.0, (static_cast<double>(level) - ref) / 10.0);
  };
  Sums sums;
  for (const auto& analysis : analyses) {
    if (!qualifies(analysis)) continue;
    const auto& a = *analysis;
    for (std::size_t k = 0; k < sp::kBandCount; ++k) sums.bands[k] += power(a.bands_db[k], band_ref[k]);
    const double w = power(a.lufs, loudness_ref);
    sums.loudness += w;
    sums.crest += static_cast<double>(a.crest_db) * w;
    sums.width += static_cast<double>(a.width) * w;
  }
  return sums;
}

bool all_finite(const Sums& s) {
  for (double b : s.bands)
    if (!std::isfinite(b)) return false;
  return std::isfinite(s.loudness) && std::isfinite(s.crest) && std::isfinite(s.width);
}

float level_of(double sum, double ref) { return sum > 0.0 ? to_f32(10.0 * std::log10(sum) + ref) : sp::kSilenceDb; }

}  // namespace

std::optional<sp::TrackAnalysis> compute_mix(const Analyses& analyses) {
  std::uint64_t count = 0;
  double peak = kFloorDb;
  std::array<double, sp::kBandCount> band_max;
  band_max.fill(kFloorDb);
  double loudness_max = kFloorDb;
  for (const auto& analysis : analyses) {
    if (!qualifies(analysis)) continue;
    ++count;
    const auto& a = *analysis;
    if (!std::isnan(a.peak_db) && a.peak_db > peak) peak = a.peak_db;
    for (std::size_t k = 0; k < sp::kBandCount; ++k) band_max[k] = std::max(band_max[k], double{a.bands_db[k]});
    loudness_max = std::max(loudness_max, double{a.lufs});
  }
  if (count == 0) return std::nullopt;

  // The plain power sums give the documented figures; levels beyond about
  // 3000 dB would overflow them to infinity and make the reply unreadable, so
  // then the sums are taken relative to the loudest level instead.
  std::array<double, sp::kBandCount> band_ref{};
  double loudness_ref = 0.0;
  Sums sums = power_sums(analyses, band_ref, loudness_ref);
  if (!all_finite(sums)) {
    for (std::size_t k = 0; k < sp::kBandCount; ++k) band_ref[k] = band_max[k] > kFloorDb ? band_max[k] : 0.0;
    loudness_ref = loudness_max;
    sums = power_sums(analyses, band_ref, loudness_ref);
  }

  sp::TrackAnalysis mix;
  for (std::size_t k = 0; k < sp::kBandCount; ++k) mix.bands_db[k] = level_of(sums.bands[k], band_ref[k]);
  mix.lufs = level_of(sums.loudness, loudness_ref);
  const double divisor = sums.loudness > 0.0 ? sums.loudness : 1.0;
  mix.crest_db = to_f32(sums.crest / divisor);
  const float width = to_f32(sums.width / divisor);
  mix.width = width < 0.0f ? 0.0f : (width > 1.0f ? 1.0f : width);
  mix.peak_db = static_cast<float>(peak);
  mix.revision = count;
  return mix;
}

std::shared_ptr<const Registration> make_registration(std::string instance, sp::InstanceContext context,
                                                      std::vector<std::string> abilities) {
  auto registration = std::make_shared<Registration>();
  registration->instance = std::move(instance);
  registration->context = std::move(context);
  registration->abilities = std::move(abilities);
  // Measured once here, so that a snapshot knows its line's length before it
  // writes it.
  std::string head;
  sp::write_instance_summary_head(head, registration->instance, registration->context, registration->abilities);
  registration->summary_head_bytes = head.size();
  return registration;
}

namespace {

// The reply's head and tail, and the most each summary takes.
constexpr std::size_t kReplyFrameMaxBytes = sp::kSnapshotTailMaxBytes + 64;
std::size_t summary_max_bytes(const Registration& r) { return r.summary_head_bytes + sp::kSummaryTailMaxBytes + 1; }

// Under the instances lock.
std::size_t line_bound_of(const std::map<std::string, InstanceRecord, std::less<>>& records) {
  std::size_t bytes = kReplyFrameMaxBytes;
  for (const auto& [name, record] : records) bytes += summary_max_bytes(*record.registration);
  return bytes;
}

}  // namespace

std::size_t snapshot_line_bound(ServiceState& state) {
  const std::lock_guard lock(state.instances_mutex);
  return line_bound_of(state.instances);
}

std::optional<SnapshotView> take_snapshot(ServiceState& state, std::size_t max_line_bytes) {
  SnapshotView view;
  // Sized before the lock is taken, most of the time: allocating under it
  // would hold up every register and publish.
  std::size_t expected = 0;
  {
    const std::lock_guard lock(state.instances_mutex);
    expected = state.instances.size();
  }
  view.registrations.reserve(expected);
  view.analyses.reserve(expected);
  const std::lock_guard lock(state.instances_mutex);
  if (line_bound_of(state.instances) > max_line_bytes) return std::nullopt;
  // The map is ordered by the names' bytes, which is the order of the list.
  for (const auto& [name, record] : state.instances) {
    view.registrations.push_back(record.registration);
    view.analyses.push_back(record.analysis);
  }
  return view;
}

std::string write_snapshot(const SnapshotView& view) {
  std::string line;
  std::size_t bytes = kReplyFrameMaxBytes;
  for (const auto& registration : view.registrations) bytes += summary_max_bytes(*registration);
  line.reserve(bytes);
  sp::write_snapshot_head(line);
  for (std::size_t k = 0; k < view.registrations.size(); ++k) {
    if (k > 0) line.push_back(',');
    const Registration& r = *view.registrations[k];
    sp::write_instance_summary_head(line, r.instance, r.context, r.abilities);
    sp::write_instance_summary_tail(line, view.analyses[k]);
  }
  sp::write_snapshot_tail(line, compute_mix(view.analyses));
  return line;
}

}  // namespace ostrel_service
