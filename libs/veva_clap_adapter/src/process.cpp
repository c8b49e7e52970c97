// clap_plugin.process: runs on the host's audio thread for every block. It
// never waits, allocates or logs other than into the real-time ring.

#include <span>

#include "instance_entry.hpp"
#include "instance_functions.hpp"
#include "log_format.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"
#include "veva_clap_adapter/process_context.hpp"

namespace veva_clap_adapter::abi {
namespace {

using clap_abi::CLAP_PROCESS_ERROR;
using clap_abi::CLAP_PROCESS_SLEEP;
using detail::Level;
using detail::rt_log;
using detail::rt_logf;

constexpr std::string_view kTarget = "veva_clap_adapter::abi";

// A non-zero count with a null array is refused before any span is built. A zero count leaves its
// span empty, so a null array with count 0 passes here. validate_audio_buffers then checks the
// rest against frames_count.
std::variant<ValidatedAudioBuffers, AudioBufferError> check_buffers(const clap_abi::clap_process& process) noexcept {
  if ((process.audio_inputs_count > 0 && process.audio_inputs == nullptr) ||
      (process.audio_outputs_count > 0 && process.audio_outputs == nullptr)) {
    return AudioBufferError::InvalidPortBuffer;
  }
  std::span<const clap_abi::clap_audio_buffer> inputs;
  std::span<const clap_abi::clap_audio_buffer> outputs;
  if (process.audio_inputs_count > 0) inputs = {process.audio_inputs, process.audio_inputs_count};
  if (process.audio_outputs_count > 0) outputs = {process.audio_outputs, process.audio_outputs_count};
  return validate_audio_buffers(inputs, outputs, process.frames_count);
}

clap_abi::clap_process_status run_processor(PluginInstance& instance, const clap_abi::clap_process& process,
                                            const ValidatedAudioBuffers& audio, OutputEvents& output) {
  // A concurrent or re-entrant call finds the flag already set and returns sleep instead of
  // waiting.
  if (!instance.processor_busy.try_set()) {
    rt_log(Level::Warn, kTarget, "plugin.process: processor is busy");
    return CLAP_PROCESS_SLEEP;
  }
  // Clears the flag on every return after try_set succeeded, including the no-processor path and
  // the error path.
  struct Release {
    BusyFlag& flag;
    ~Release() { flag.clear(); }
  } release{instance.processor_busy};
  if (instance.processor == nullptr) {
    rt_log(Level::Debug, kTarget, "plugin.process: no processor is available");
    return CLAP_PROCESS_SLEEP;
  }
  InputEvents input(process.in_events);
  // Transport is absent when the host passes none; output is the same object that plugin_process
  // has already drained editor edits into.
  ProcessContext context{
      process.transport != nullptr ? std::optional<Transport>(transport_from_clap(*process.transport)) : std::nullopt,
      audio, input, output, process.frames_count};
  Result<ProcessStatus> result = instance.processor->process(context);
  if (!result.ok()) {
    const PluginError& error = result.error();
    // The error's text is only borrowed here: no allocation on this thread.
    rt_logf(Level::Error, kTarget, "plugin.process: processor failed: {}", error.text());
    // Any processor error becomes CLAP_PROCESS_ERROR for the block.
    return CLAP_PROCESS_ERROR;
  }
  // Success statuses are translated by to_clap_status.
  return to_clap_status(result.value());
}

}  // namespace

clap_abi::clap_process_status plugin_process(const clap_abi::clap_plugin* plugin,
                                             const clap_abi::clap_process* process) {
  // A missing instance is an error for the block, while a null process pointer only means sleep.
  return with_instance(
      plugin, CLAP_PROCESS_ERROR, [&] { rt_log(Level::Error, kTarget, "plugin.process: missing plugin instance"); },
      [&](PluginInstance* instance) -> clap_abi::clap_process_status {
        if (process == nullptr) {
          rt_log(Level::Warn, kTarget, "plugin.process: null process pointer");
          return CLAP_PROCESS_SLEEP;
        }
        // Queued editor edits go out first, before anything below can fail.
        OutputEvents output(process->out_events);
        instance->handles.parameter_edits->drain(output);

        // The drain has already run at this point, so edits still leave on blocks refused for bad
        // buffers or a busy processor.
        auto checked = check_buffers(*process);
        if (const auto* error = std::get_if<AudioBufferError>(&checked)) {
          rt_logf(Level::Error, kTarget, "plugin.process: invalid audio buffers: {}", audio_buffer_error_text(*error));
          return CLAP_PROCESS_ERROR;
        }
        // The validated buffers are taken out of the variant only after the error case has
        // returned.
        return run_processor(*instance, *process, std::get<ValidatedAudioBuffers>(checked), output);
      });
}

}  // namespace veva_clap_adapter::abi
