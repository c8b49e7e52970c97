#pragma once

#include <cstdint>
#include <memory>

#include "clap_abi/process.hpp"
#include "veva_clap_adapter/result.hpp"

namespace veva_clap_adapter {

class PluginAudioPorts;
class PluginConfigurableAudioPorts;
class PluginNotePorts;
class PluginParams;
class PluginState;
class PluginGui;
class PluginRender;
class PluginTail;
class PluginLatency;
struct ProcessContext;  // built by the adapter's process call for each block

// As the host passed them to clap_plugin.activate.
struct ActivateArgs {
  double sample_rate;
  std::uint32_t min_frames;
  std::uint32_t max_frames;
};

enum class ProcessStatus : std::uint8_t { Continue = 0, ContinueIfNotQuiet = 1, Tail = 2, Sleep = 3 };

// CLAP_PROCESS_CONTINUE (1) .. CLAP_PROCESS_SLEEP (4); 0 stays reserved for errors.
constexpr clap_abi::clap_process_status to_clap_status(ProcessStatus status) noexcept {
  return static_cast<clap_abi::clap_process_status>(status) + 1;
}

// Created by PluginCore::activate, lives in the instance's processor slot
// until deactivation. reset and process run on the audio thread: they must
// not allocate, lock, wait or throw. Downcast with dynamic_cast where needed.
class Processor {
 public:
  virtual ~Processor() = default;
  virtual void reset() = 0;
  virtual Result<ProcessStatus> process(ProcessContext& context) = 0;
};

// The editor's GUI-thread events as a POSIX host delivers them: a watched
// descriptor became ready (posix-fd-support) or a registered timer fired
// (timer-support). Main thread.
class PluginGuiLoop {
 public:
  virtual ~PluginGuiLoop() = default;
  virtual void on_fd(int fd, std::uint32_t flags) = 0;
  virtual void on_timer(std::uint32_t timer_id) = 0;
};

// One per plug-in instance, owned by it. activate/deactivate run on the main
// thread under the instance's core lock. The accessors are asked once at
// creation; an absent object means the extension is not offered.
class PluginCore {
 public:
  virtual ~PluginCore() = default;
  virtual Result<std::unique_ptr<Processor>> activate(const ActivateArgs& args) = 0;
  virtual Status deactivate(std::unique_ptr<Processor> processor) = 0;
  virtual std::shared_ptr<PluginAudioPorts> audio_ports() = 0;
  virtual std::shared_ptr<PluginConfigurableAudioPorts> configurable_audio_ports() = 0;
  virtual std::shared_ptr<PluginNotePorts> note_ports() = 0;
  virtual std::shared_ptr<PluginParams> params() = 0;
  virtual std::shared_ptr<PluginState> state() = 0;
  virtual std::shared_ptr<PluginGui> gui() = 0;
  virtual std::shared_ptr<PluginRender> render() = 0;
  virtual std::shared_ptr<PluginTail> tail() = 0;
  virtual std::shared_ptr<PluginLatency> latency() = 0;
  // Offered as posix-fd-support and timer-support on POSIX only; none by
  // default.
  virtual std::shared_ptr<PluginGuiLoop> gui_loop() { return nullptr; }
};

}  // namespace veva_clap_adapter
