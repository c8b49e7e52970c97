#pragma once

// Input and output level meters. The audio thread only adds into lock-free
// accumulators; a writer thread empties them every 500 ms and rewrites a small
// JSON file per processor (through a temporary file and a rename, so readers
// never see a partial document). The writer belongs to its processor: it is
// stopped and joined when the processor goes, and then removes the file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "tarrow_plugin/param_store.hpp"

namespace tarrow_plugin {

struct MeterGroup {
  std::atomic<std::uint64_t> sum_sq{0};  // bits of a double
  std::atomic<std::uint64_t> samples{0};
  std::atomic<std::uint64_t> clipped{0};
  std::atomic<std::uint32_t> peak{0};  // bits of a float
};

struct MeterAccumulators {
  MeterGroup input;
  MeterGroup output;
  std::atomic<bool> writer_started{false};
};

// Audio thread, once per processed slice of n frames.
void accumulate_meters(MeterAccumulators& meters, std::span<const float> input, std::span<const float> left,
                       std::span<const float> right, std::size_t n);

// What one writer period read out of a group.
struct MeterReading {
  double peak_db = -144.0;
  double rms_db = -144.0;
  double crest_db = 0.0;
  std::uint64_t clipped = 0;
  std::uint64_t samples = 0;
};

// Empties a group; nothing when no samples were counted.
std::optional<MeterReading> take_meter_reading(MeterGroup& group);

// The meter document for one period.
std::string meter_document(std::string_view product, std::string_view id, std::int64_t at,
                           const MeterReading& output, const std::optional<MeterReading>& input,
                           const ParamStore& store);

// LOCALAPPDATA, else HOME, else ".", followed by Ostrel/meters.
std::filesystem::path meters_dir();

// "<address of the accumulators in hex>-<8 hex digits of the clock's nanoseconds>".
std::string make_meter_id(const MeterAccumulators& meters);

class MeterWriter {
 public:
  // Starts the writer thread unless one was already started for `meters`.
  MeterWriter(std::shared_ptr<MeterAccumulators> meters, std::string id, std::string product,
              std::shared_ptr<const ParamStore> store,
              std::chrono::milliseconds period = std::chrono::milliseconds(500),
              std::optional<std::filesystem::path> dir = std::nullopt);
  // Stops and joins the thread (it wakes at once), then removes the file.
  ~MeterWriter();
  MeterWriter(const MeterWriter&) = delete;
  MeterWriter& operator=(const MeterWriter&) = delete;

  const std::filesystem::path& file_path() const { return file_; }

 private:
  void run();
  void write_period();

  std::shared_ptr<MeterAccumulators> meters_;
  std::string id_;
  std::string product_;
  std::shared_ptr<const ParamStore> store_;
  std::chrono::milliseconds period_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::filesystem::path tmp_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tarrow_plugin
