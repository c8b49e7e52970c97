#pragma once

// The processor an activation builds: copies the parameter store into the
// signal chain every block, applies the host's parameter events at their
// sample positions, runs the chain in slices of at most 2048 frames, and feeds
// the meters, the track analysis and the room's capture ring.

#include <cstdint>
#include <memory>

#include "tarrow_dsp/chain.hpp"
#include "tarrow_plugin/bypass_delay.hpp"
#include "tarrow_plugin/capture_ring.hpp"
#include "tarrow_plugin/meters.hpp"
#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/room/room.hpp"
#include "veva_clap_adapter/plugin_core.hpp"
#include "veva_clap_adapter/process_context.hpp"

namespace tarrow_plugin {

inline constexpr std::string_view kProductName = "Quillon Tarrow";

class AudioProcessor final : public veva_clap_adapter::Processor {
 public:
  struct Options {
    // Where the meter file goes; the per-user meter folder when empty.
    std::optional<std::filesystem::path> meters_dir;
    std::chrono::milliseconds meter_period{500};
    RoomOptions room;
  };

  AudioProcessor(std::shared_ptr<ParamStore> store, double sample_rate);
  AudioProcessor(std::shared_ptr<ParamStore> store, double sample_rate, Options options);
  ~AudioProcessor() override;

  void reset() override {}
  veva_clap_adapter::Result<veva_clap_adapter::ProcessStatus> process(
      veva_clap_adapter::ProcessContext& context) override;

  // For the room client and tests.
  const Room& room() const { return *room_; }
  const MeterWriter& meter_writer() const { return *meter_writer_; }
  const MeterAccumulators& meters() const { return *meters_; }

 private:
  veva_clap_adapter::Status process_range(const veva_clap_adapter::ProcessContext& context, std::uint32_t start,
                                          std::uint32_t end, bool bypass) noexcept;
  void apply_event_value(std::uint32_t id, double normalized, bool& bypass) noexcept;

  std::shared_ptr<ParamStore> store_;
  std::shared_ptr<MeterAccumulators> meters_;
  std::unique_ptr<MeterWriter> meter_writer_;
  std::unique_ptr<Room> room_;
  std::unique_ptr<tarrow_dsp::Chain> chain_;
  BypassDelay bypass_delay_{tarrow_dsp::Chain::kLatency};
};

}  // namespace tarrow_plugin
