/*
 * Builds an immutable PluginDescriptorRecord that owns copies of a PluginDescriptor's strings and
 * exposes them as the C structures that CLAP and its VST3, AUv2 and AAX info tables expect. build
 * validates each string and feature and throws AbnormalFailure on an embedded NUL, a zero byte in
 * a four-character code, or an unknown feature. It then points the C structures at the record's
 * own members, so they depend on the record staying alive and unmodified.
 */
#include "veva_clap_adapter/descriptor_record.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "veva_clap_adapter/guard.hpp"

namespace veva_clap_adapter {

namespace {

std::string c_text(std::string_view text) {
  // A NUL inside the text would cut short the C string a host reads, so it fails the build
  // instead.
  if (text.find('\0') != std::string_view::npos) {
    throw AbnormalFailure("plugin descriptor strings must not contain NUL bytes");
  }
  return std::string(text);
}

std::string four_char_text(const FourCharCode& code) {
  // Every one of the code's bytes must be nonzero, since the result is read as a C string.
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '\0') throw AbnormalFailure(fmt::format("four char code: zero byte at position {}", i));
  }
  return std::string(code.data(), code.size());
}

}  // namespace

std::unique_ptr<const PluginDescriptorRecord> PluginDescriptorRecord::build(const PluginDescriptor& d) {
  std::unique_ptr<PluginDescriptorRecord> r(new PluginDescriptorRecord());
  r->id_ = c_text(d.id);
  r->name_ = c_text(d.name);
  r->vendor_ = c_text(d.vendor);
  r->url_ = c_text(d.url);
  r->manual_url_ = c_text(d.manual_url);
  r->support_url_ = c_text(d.support_url);
  r->version_ = c_text(d.version);
  r->description_ = c_text(d.description);

  for (const PluginFeature feature : d.features) {
    const char* text = plugin_feature_text(feature);
    if (text == nullptr) throw AbnormalFailure(fmt::format("unknown plugin feature code {}", static_cast<int>(feature)));
    r->features_.push_back(text);
  }
  // The trailing null ends the features array for hosts that walk it.
  r->features_.push_back(nullptr);

  if (d.auv2) {
    r->auv2_manufacturer_code_ = four_char_text(d.auv2->manufacturer_code);
    r->auv2_manufacturer_name_ = c_text(d.auv2->manufacturer_name);
  }

  if (d.vst3) {
    r->vst3_subcategories_ = c_text(d.vst3->subcategories);
    // The identifier is copied into record-owned heap storage so vst3_info_ can point at bytes
    // that outlive d.
    r->vst3_component_id_ = std::make_unique<OwnedTuid>();
    std::memcpy(r->vst3_component_id_->bytes, d.vst3->component_id.data(), d.vst3->component_id.size());
    r->vst3_info_ = {r->vendor_.c_str(), &r->vst3_component_id_->bytes, r->vst3_subcategories_.c_str()};
    r->vst3_present_ = true;
  }

  if (d.aax) {
    r->aax_product_name_ = c_text(d.aax->product_name);
    r->aax_info_ = {};
    r->aax_info_.second_value = d.aax->second_value;
    r->aax_info_.manufacturer_id = d.aax->manufacturer_id;
    r->aax_info_.product_id = d.aax->product_id;
    r->aax_info_.configuration_count = d.aax->configuration_count;
    r->aax_info_.configuration_get = d.aax->configuration_get;
    r->aax_present_ = true;
  }

  // The full descriptor is kept so write_auv2_info can read au_type and au_subtype later.
  r->descriptor_ = d;
  r->clap_descriptor_ = {clap_abi::CLAP_VERSION,  r->id_.c_str(),          r->name_.c_str(),
                         r->vendor_.c_str(),      r->url_.c_str(),         r->manual_url_.c_str(),
                         r->support_url_.c_str(), r->version_.c_str(),     r->description_.c_str(),
                         r->features_.data()};
  return r;
}

void PluginDescriptorRecord::write_auv2_info(clap_abi::clap_plugin_info_as_auv2& info) const noexcept {
  if (!descriptor_.auv2) return;
  // Copies exactly four bytes and terminates at index 4; does nothing when the descriptor has no
  // AUv2 part.
  std::memcpy(info.au_type, descriptor_.auv2->au_type.data(), 4);
  info.au_type[4] = '\0';
  std::memcpy(info.au_subtype, descriptor_.auv2->au_subtype.data(), 4);
  info.au_subtype[4] = '\0';
}

}  // namespace veva_clap_adapter
