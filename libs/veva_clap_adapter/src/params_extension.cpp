// clap_plugin_params: the host's parameter calls on the product's
// PluginParams object, and the flush through which editor edits leave.

#include <cmath>
#include <string>

#include "instance_entry.hpp"
#include "log_format.hpp"
#include "platform/utf8.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/ffi.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter::abi {
namespace {

using clap_abi::clap_id;
using clap_abi::clap_plugin;
using detail::Decimal;
using detail::Level;
using detail::logf;
using detail::rt_log;
using detail::rt_logf;
using detail::ThreadIdText;

// Target for this file's own calls.
constexpr std::string_view kTarget = "veva_clap_adapter::abi::params_extension";
// The same target string as the edit queue uses, so flush apply failures appear next to the
// queue's own lines.
constexpr std::string_view kEditsTarget = "veva_clap_adapter::params";

// Packs the bool fields into CLAP's flag word, where entry i sets bit i. The array order must
// therefore match the CLAP_PARAM_* bit positions, from IS_STEPPED at bit 0 to IS_ENUM at bit 16. A
// stepped, automatable parameter gives 1 + 32 = 33.
std::uint32_t clap_flags(const HostParamInfo& info) noexcept {
  const bool flags[] = {info.is_stepped,
                        info.is_periodic,
                        info.is_hidden,
                        info.is_readonly,
                        info.is_bypass,
                        info.is_automatable,
                        info.is_automatable_per_note_id,
                        info.is_automatable_per_key,
                        info.is_automatable_per_channel,
                        info.is_automatable_per_port,
                        info.is_modulatable,
                        info.is_modulatable_per_note_id,
                        info.is_modulatable_per_key,
                        info.is_modulatable_per_channel,
                        info.is_modulatable_per_port,
                        info.requires_process,
                        info.is_enum};
  std::uint32_t word = 0;
  for (std::uint32_t bit = 0; bit < std::size(flags); ++bit) {
    if (flags[bit]) word |= 1u << bit;
  }
  return word;
}

// Returns zero when the instance or the product's params object is missing; this is main-thread
// code, so it logs through the facade.
std::uint32_t params_count(const clap_plugin* plugin) {
  return with_instance(
      plugin, std::uint32_t{0}, [&] { logf(Level::Warn, kTarget, "params.count: missing plugin instance"); },
      [&](PluginInstance* instance) -> std::uint32_t {
        if (instance->params == nullptr) {
          logf(Level::Warn, kTarget, "params.count: plugin has no parameters");
          return 0;
        }
        const std::uint32_t count = instance->params->count();
        // ThreadIdText prints the small per-thread number from log_format, not an OS thread id.
        logf(Level::Debug, kTarget, "params.count: count={} thread={}", count, ThreadIdText{});
        return count;
      });
}

bool params_get_info(const clap_plugin* plugin, std::uint32_t index, clap_abi::clap_param_info* info) {
  return with_instance(
      plugin, false, [&] { logf(Level::Warn, kTarget, "params.get_info: missing plugin instance index={}", index); },
      [&](PluginInstance* instance) {
        // Each check below returns false before info is written, so the host's struct stays
        // untouched on failure.
        if (info == nullptr) {
          logf(Level::Warn, kTarget, "params.get_info: null output pointer index={}", index);
          return false;
        }
        if (instance->params == nullptr) {
          logf(Level::Warn, kTarget, "params.get_info: plugin has no parameters index={}", index);
          return false;
        }
        std::optional<HostParamInfo> param = instance->params->get_info(index);
        if (!param) {
          logf(Level::Warn, kTarget, "params.get_info: invalid index={}", index);
          return false;
        }
        // The id check depends on the instance's wrapper format: 0x80000001 is refused under Vst3
        // but passed for Au, while CLAP_INVALID_ID is refused in every format.
        const PluginFormat format = instance->host_context.format;
        // The VST3 wrapping layer cannot carry ids with the top bit set.
        if (param->id == clap_abi::CLAP_INVALID_ID || (param->id >= 0x80000000u && format == PluginFormat::Vst3)) {
          logf(Level::Error, kTarget, "params.get_info: rejecting unsupported parameter id index={} id={} format={}",
               index, param->id, plugin_format_name(format));
          return false;
        }
        // The flags are computed once, so the same word is both stored and logged.
        const std::uint32_t flags = clap_flags(*param);
        info->id = param->id;
        info->flags = flags;
        // No per-parameter cookie pointer is handed to the host.
        info->cookie = nullptr;
        ffi::copy_fixed_text(info->name, param->name);
        ffi::copy_fixed_text(info->module, param->module);
        // Range and default are copied as the product gives them; no ordering between min, default
        // and max is checked here.
        info->min_value = param->min_value;
        info->max_value = param->max_value;
        info->default_value = param->default_value;
        logf(Level::Debug, kTarget, "params.get_info: index={} id={} name={} flags={} thread={}", index, param->id,
             param->name, flags, ThreadIdText{});
        return true;
      });
}

bool params_get_value(const clap_plugin* plugin, clap_id param_id, double* value) {
  return with_instance(
      plugin, false,
      [&] { logf(Level::Warn, kTarget, "params.get_value: missing plugin instance param_id={}", param_id); },
      [&](PluginInstance* instance) {
        // The pointer is checked first; *value is written only on the success path below.
        if (value == nullptr) {
          logf(Level::Warn, kTarget, "params.get_value: null output pointer param_id={}", param_id);
          return false;
        }
        if (instance->params == nullptr) {
          logf(Level::Warn, kTarget, "params.get_value: plugin has no parameters param_id={}", param_id);
          return false;
        }
        Result<double> result = instance->params->get_value(param_id);
        if (!result.ok()) {
          logf(Level::Warn, kTarget, "params.get_value: invalid param_id={}", param_id);
          return false;
        }
        // Decimal prints the double in its shortest exact fixed form for the debug line, e.g.
        // "0.5".
        logf(Level::Debug, kTarget, "params.get_value: param_id={} value={} thread={}", param_id,
             Decimal{result.value()}, ThreadIdText{});
        *value = result.value();
        return true;
      });
}

bool params_value_to_text(const clap_plugin* plugin, clap_id param_id, double value, char* buffer,
                          std::uint32_t capacity) {
  return with_instance(
      plugin, false,
      [&] { logf(Level::Warn, kTarget, "params.value_to_text: missing plugin instance param_id={}", param_id); },
      [&](PluginInstance* instance) {
        if (instance->params == nullptr) {
          logf(Level::Warn, kTarget, "params.value_to_text: plugin has no parameters param_id={}", param_id);
          return false;
        }
        Result<std::string> text = instance->params->value_to_text(param_id, value);
        if (!text.ok()) {
          logf(Level::Warn, kTarget, "params.value_to_text: invalid param_id={} value={}", param_id, Decimal{value});
          return false;
        }
        logf(Level::Debug, kTarget, "params.value_to_text: param_id={} value={} text={} thread={}", param_id,
             Decimal{value}, text.value(), ThreadIdText{});
        // buffer and capacity go straight to write_c_str_buffer, and its result becomes this
        // call's result.
        return ffi::write_c_str_buffer(buffer, capacity, text.value());
      });
}

bool params_text_to_value(const clap_plugin* plugin, clap_id param_id, const char* text, double* value) {
  return with_instance(
      plugin, false,
      [&] { logf(Level::Warn, kTarget, "params.text_to_value: missing plugin instance param_id={}", param_id); },
      [&](PluginInstance* instance) {
        // Checks run in this order: pointers, then UTF-8, then the params object, so invalid text
        // is refused even for a plugin without parameters.
        if (text == nullptr || value == nullptr) {
          logf(Level::Warn, kTarget, "params.text_to_value: null pointer param_id={}", param_id);
          return false;
        }
        // text must be NUL-terminated, because the view takes its length from the terminator.
        const std::string_view view(text);
        if (!platform::is_valid_utf8(view)) {
          logf(Level::Warn, kTarget, "params.text_to_value: invalid utf8 param_id={}", param_id);
          return false;
        }
        if (instance->params == nullptr) {
          logf(Level::Warn, kTarget, "params.text_to_value: plugin has no parameters param_id={}", param_id);
          return false;
        }
        // The product parses the validated view; *value is written only after the finite check
        // below.
        Result<double> result = instance->params->text_to_value(param_id, view);
        if (!result.ok()) {
          logf(Level::Warn, kTarget, "params.text_to_value: invalid param_id={} text={}", param_id, view);
          return false;
        }
        // "nan" or "inf" must not become a value the host then stores and sends back.
        if (!std::isfinite(result.value())) {
          logf(Level::Warn, kTarget, "params.text_to_value: non-finite value param_id={} text={}", param_id, view);
          return false;
        }
        logf(Level::Debug, kTarget, "params.text_to_value: param_id={} text={} value={} thread={}", param_id, view,
             Decimal{result.value()}, ThreadIdText{});
        *value = result.value();
        return true;
      });
}

void params_flush(const clap_plugin* plugin, const clap_abi::clap_input_events* in,
                  const clap_abi::clap_output_events* out) {
  // The body runs inside run_guarded_void; a missing instance returns with no log line.
  run_guarded_void([&] {
    PluginInstance* instance = instance_of(plugin);
    if (instance == nullptr) return;
    // Logging below goes to the ring only, since the host may call flush on the audio thread.
    if (instance->params != nullptr) {
      InputEvents events(in);
      Status status = instance->params->flush(events);
      // A failed apply is logged, but it does not stop the drain that follows.
      if (!status.ok()) {
        rt_logf(Level::Warn, kEditsTarget, "parameter_edits.apply_input: parameter apply failed: {}",
                status.error().text());
      }
    } else {
      rt_log(Level::Warn, kTarget, "params.flush: plugin has no parameters");
    }
    // After the host's input, so the host hears about editor edits last.
    OutputEvents output(out);
    // This is the same drain that process uses; it shares the queue's try_lock, so a contended
    // drain leaves the edits for the next flush or block.
    instance->handles.parameter_edits->drain(output);
  });
}

}  // namespace

// Positional initialiser: count, get_info, get_value, value_to_text, text_to_value, flush, in the
// field order of clap_plugin_params.
const clap_abi::clap_plugin_params kParamsTable{params_count,         params_get_info,      params_get_value,
                                                params_value_to_text, params_text_to_value, params_flush};

}  // namespace veva_clap_adapter::abi
