/*
 * Measures peak, RMS and clipping of the input and output and publishes them as one JSON file per
 * instance. accumulate_meters runs per block and adds into atomic slots of MeterAccumulators.
 * MeterWriter's thread wakes every period, drains those slots with take_meter_reading, formats
 * them with meter_document, and writes the result through a temporary file and a rename. The
 * writer_started flag in the accumulators lets only the first writer built on them start a thread.
 */
#include "tarrow_plugin/meters.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "platform/utf16.hpp"

namespace tarrow_plugin {
namespace {

// The peak is stored as float bits in an unsigned slot; the loop retries only while the stored
// peak is still lower, and a failed exchange reloads `cur`, so a larger peak from another writer
// ends it.
void raise_peak(std::atomic<std::uint32_t>& slot, float candidate) {
  std::uint32_t cur = slot.load(std::memory_order_relaxed);
  while (std::bit_cast<float>(cur) < candidate &&
         !slot.compare_exchange_weak(cur, std::bit_cast<std::uint32_t>(candidate), std::memory_order_relaxed)) {
  }
}

// Adds to a double held as bits; each failed exchange reloads `cur` and recomputes the sum from
// it, so no concurrent addition is lost.
void add_sum(std::atomic<std::uint64_t>& slot, double add) {
  std::uint64_t cur = slot.load(std::memory_order_relaxed);
  while (!slot.compare_exchange_weak(cur, std::bit_cast<std::uint64_t>(std::bit_cast<double>(cur) + add),
                                     std::memory_order_relaxed)) {
  }
}

// Converts amplitude to decibels: 0.5 gives about -6.02 and 1.0 gives 0; anything at or below
// 1e-12, including silence, reads as the -144 floor.
double level_db(double x) { return x > 1e-12 ? 20.0 * std::log10(x) : -144.0; }

// Two decimals; a value that is not finite cannot be written as JSON, so it
// reads as the meters' floor instead.
std::string fixed2(double x) { return fmt::format("{:.2f}", std::isfinite(x) ? x : -144.0); }

}  // namespace

void accumulate_meters(MeterAccumulators& m, std::span<const float> input, std::span<const float> left,
                       std::span<const float> right, std::size_t n) {
  n = std::min({n, input.size(), left.size(), right.size()});
  std::uint64_t in_clip = 0;
  double in_sum = 0.0;
  float in_peak = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // Non-finite samples count as silence, which keeps NaN and infinity out of the sums and the
    // peak.
    const float a = std::isfinite(input[i]) ? std::fabs(input[i]) : 0.0f;
    if (a >= 1.0f) ++in_clip;
    in_sum += static_cast<double>(a) * a;
    in_peak = std::max(in_peak, a);
  }
  raise_peak(m.input.peak, in_peak);
  add_sum(m.input.sum_sq, in_sum);
  m.input.samples.fetch_add(n, std::memory_order_relaxed);
  if (in_clip) m.input.clipped.fetch_add(in_clip, std::memory_order_relaxed);

  std::uint64_t out_clip = 0;
  double out_sum = 0.0;
  float out_peak = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float l = std::isfinite(left[i]) ? left[i] : 0.0f;
    const float r = std::isfinite(right[i]) ? right[i] : 0.0f;
    // Output clipping counts frames, not samples: a frame clips when either channel reaches 1.0.
    const float a = std::max(std::fabs(l), std::fabs(r));
    if (a >= 1.0f) ++out_clip;
    out_sum += static_cast<double>(l) * l + static_cast<double>(r) * r;
    out_peak = std::max(out_peak, a);
  }
  raise_peak(m.output.peak, out_peak);
  add_sum(m.output.sum_sq, out_sum);
  // Both channels' squares are summed, so the count is 2n: left [1, 0] and right [0, 0] give a sum
  // of 1 over 4 samples, an RMS of 0.5 (about -6.02 dB), a peak of 0 dB and a crest of 6.02 dB.
  m.output.samples.fetch_add(2 * n, std::memory_order_relaxed);
  if (out_clip) m.output.clipped.fetch_add(out_clip, std::memory_order_relaxed);
}

std::optional<MeterReading> take_meter_reading(MeterGroup& g) {
  // The sample count is taken first; zero means no block arrived since the last reading, and the
  // other slots are left untouched.
  const std::uint64_t n = g.samples.exchange(0, std::memory_order_relaxed);
  if (n == 0) return std::nullopt;
  MeterReading r;
  r.samples = n;
  const float peak = std::bit_cast<float>(g.peak.exchange(0, std::memory_order_relaxed));
  const double sum = std::bit_cast<double>(g.sum_sq.exchange(0, std::memory_order_relaxed));
  r.clipped = g.clipped.exchange(0, std::memory_order_relaxed);
  r.peak_db = level_db(peak);
  r.rms_db = level_db(std::sqrt(sum / static_cast<double>(n)));
  r.crest_db = r.peak_db - r.rms_db;
  return r;
}

std::string meter_document(std::string_view product, std::string_view id, std::int64_t at,
                           const MeterReading& out, const std::optional<MeterReading>& in,
                           const ParamStore& store) {
  std::string doc;
  doc.reserve(2048);
  doc += fmt::format(R"({{"plugin":"{}","id":"{}","at":{},"peak_db":{},"rms_db":{},"crest_db":{},)"
                     R"("clipped":{},"samples":{})",
                     product, id, at, fixed2(out.peak_db), fixed2(out.rms_db), fixed2(out.crest_db), out.clipped,
                     out.samples);
  // The input fields, plus the gain and crest change derived from both readings, appear only when
  // an input reading exists.
  if (in) {
    doc += fmt::format(R"(,"in_peak_db":{},"in_rms_db":{},"in_crest_db":{},"gain_db":{},"crest_delta_db":{})",
                       fixed2(in->peak_db), fixed2(in->rms_db), fixed2(in->crest_db),
                       fixed2(out.rms_db - in->rms_db), fixed2(out.crest_db - in->crest_db));
  }
  doc += R"(,"params":{)";
  for (std::size_t i = 0; i < kContinuousCount; ++i) {
    if (i) doc += ',';
    const float v = store.value(i);
    // Parameters are written in PARAM_KEYS order with four decimals; a non-finite value is written
    // as 0 so the document stays valid JSON.
    doc += fmt::format(R"("{}":{:.4f})", PARAM_KEYS[i], std::isfinite(v) ? v : 0.0f);
  }
  doc += "}}";
  return doc;
}

std::filesystem::path meters_dir() {
  // Variables that are unset or not valid Unicode count as missing; the value
  // becomes a path through the conversion layer (UTF-16 on Windows), never as
  // narrow text.
  std::filesystem::path base = ".";
  if (auto local = platform::env_var_utf8("LOCALAPPDATA")) {
    base = platform::path_from_utf8(*local);
  } else if (auto home = platform::env_var_utf8("HOME")) {
    base = platform::path_from_utf8(*home);
  }
  return base / "Ostrel" / "meters";
}

std::string make_meter_id(const MeterAccumulators& meters) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // This is the nanosecond fraction of the current second, or 0 for a clock before the epoch; it
  // is joined to the accumulators' address, both in hex, to form the id.
  const std::uint32_t subsec = ns > 0 ? static_cast<std::uint32_t>(ns % 1'000'000'000) : 0u;
  return fmt::format("{:x}-{:08x}", reinterpret_cast<std::uintptr_t>(&meters), subsec);
}

MeterWriter::MeterWriter(std::shared_ptr<MeterAccumulators> meters, std::string id, std::string product,
                         std::shared_ptr<const ParamStore> store, std::chrono::milliseconds period,
                         std::optional<std::filesystem::path> dir)
    : meters_(std::move(meters)),
      id_(std::move(id)),
      product_(std::move(product)),
      store_(std::move(store)),
      period_(period),
      dir_(dir ? *dir : meters_dir()) {
  file_ = dir_ / platform::path_from_utf8(id_ + ".json");
  tmp_ = dir_ / platform::path_from_utf8(id_ + ".json.tmp");
  // The paths are set before this check, so a writer that starts no thread still has them; the
  // thread starts last, after every member it reads is initialised.
  if (meters_->writer_started.exchange(true)) return;  // another writer owns these meters
  thread_ = std::thread([this] { run(); });
}

MeterWriter::~MeterWriter() {
  {
    std::lock_guard lock(mutex_);
    // stop_ is set under the mutex so the waiting predicate cannot miss it between its check and
    // its sleep.
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void MeterWriter::run() {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // The wait returns true only when stop_ was seen, so a timeout writes one period and a stop
    // request leaves at once.
    if (wake_.wait_for(lock, period_, [this] { return stop_; })) break;
    // The write runs without the lock, so the destructor can set stop_ during a write and then
    // joins once that write ends.
    lock.unlock();
    write_period();
    lock.lock();
  }
  lock.unlock();
  std::filesystem::remove(file_, ec);
  std::filesystem::remove(tmp_, ec);
}

void MeterWriter::write_period() {
  const auto out = take_meter_reading(meters_->output);
  const auto in = take_meter_reading(meters_->input);
  if (!out) return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  const std::string doc = meter_document(product_, id_, secs > 0 ? secs : 0, *out, in, *store_);
  {
    std::ofstream f(tmp_, std::ios::binary | std::ios::trunc);
    if (!f) return;
    f.write(doc.data(), static_cast<std::streamsize>(doc.size()));
    f.close();
    if (!f) return;
  }
  std::error_code ec;
  // The document is complete in tmp_ before rename moves it over file_; a failed open, write or
  // rename returns early and leaves the previous file as it was.
  std::filesystem::rename(tmp_, file_, ec);
}

}  // namespace tarrow_plugin
