#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clap_abi/plugin.hpp"
#include "veva_clap_adapter/descriptor.hpp"

namespace veva_clap_adapter {

// The records hosts and wrappers read for one plug-in: NUL-terminated copies
// of the descriptor's texts, the feature list, the clap_plugin_descriptor and
// the VST3/AAX info records. Built once and never moved (hosts keep pointers
// into it until the library is unloaded), hence only reachable through
// build().
class PluginDescriptorRecord {
 public:
  // Throws AbnormalFailure for a text with a NUL byte ("plugin descriptor
  // strings must not contain NUL bytes") or an AUv2 manufacturer code with a
  // zero byte ("four char code ...").
  static std::unique_ptr<const PluginDescriptorRecord> build(const PluginDescriptor& descriptor);

  PluginDescriptorRecord(const PluginDescriptorRecord&) = delete;
  PluginDescriptorRecord& operator=(const PluginDescriptorRecord&) = delete;

  const PluginDescriptor& descriptor() const noexcept { return descriptor_; }
  const clap_abi::clap_plugin_descriptor* clap_descriptor() const noexcept { return &clap_descriptor_; }
  const std::string& id() const noexcept { return id_; }
  const std::string& vendor() const noexcept { return vendor_; }
  const std::string& url() const noexcept { return url_; }

  bool has_auv2() const noexcept { return descriptor_.auv2.has_value(); }
  const char* auv2_manufacturer_code() const noexcept { return has_auv2() ? auv2_manufacturer_code_.c_str() : nullptr; }
  const char* auv2_manufacturer_name() const noexcept { return has_auv2() ? auv2_manufacturer_name_.c_str() : nullptr; }
  // Writes type and subtype, each followed by a NUL.
  void write_auv2_info(clap_abi::clap_plugin_info_as_auv2& info) const noexcept;

  const clap_abi::clap_plugin_info_as_vst3* vst3_info() const noexcept { return vst3_present_ ? &vst3_info_ : nullptr; }

  const clap_abi::clap_plugin_info_as_aax* aax_info() const noexcept { return aax_present_ ? &aax_info_ : nullptr; }
  const char* aax_product_name() const noexcept { return aax_present_ ? aax_product_name_.c_str() : nullptr; }
  std::uint32_t aax_first_value() const noexcept { return aax_present_ ? descriptor_.aax->first_value : 0; }

 private:
  PluginDescriptorRecord() = default;

  PluginDescriptor descriptor_{};
  std::string id_, name_, vendor_, url_, manual_url_, support_url_, version_, description_;
  std::vector<const char*> features_;
  clap_abi::clap_plugin_descriptor clap_descriptor_{};

  std::string auv2_manufacturer_code_, auv2_manufacturer_name_;

  bool vst3_present_ = false;
  std::string vst3_subcategories_;
  struct OwnedTuid {
    clap_abi::clap_vst3_tuid bytes;
  };
  std::unique_ptr<OwnedTuid> vst3_component_id_;
  clap_abi::clap_plugin_info_as_vst3 vst3_info_{};

  bool aax_present_ = false;
  std::string aax_product_name_;
  clap_abi::clap_plugin_info_as_aax aax_info_{};
};

}  // namespace veva_clap_adapter
