// Loading and scanning the built library as a DAW does.
#include <gtest/gtest.h>

#include <cstring>

#include "clap_abi/info_factories.hpp"
#include "clap_test_host/host.hpp"
#include "clap_test_host/module.hpp"

namespace {

using clap_test_host::Module;

// Loads the built library the way a DAW does and checks what a scan sees. It checks that
// `clap_entry` is the only exported symbol, that the entry reports CLAP 1.2.2 and that there is
// exactly one descriptor with fixed text fields. It also checks which factory ids resolve, how the
// wrapper info factories answer index 0, and that init and deinit calls nest. Each test loads its
// own module through `load_tarrow`. On a load failure, `load_tarrow` records a non-fatal failure
// with the loader's error text and returns null, so the caller's `ASSERT_NE` stops the test.
std::unique_ptr<Module> load_tarrow() {
  std::string error;
  auto module = Module::load(QUILLON_TARROW_CLAP_PATH, error);
  EXPECT_NE(module, nullptr) << error;
  return module;
}

// The whole export list is compared with a one-element vector, so an extra exported symbol fails
// as surely as a missing entry.
TEST(Library, ExportsOnlyTheEntry) {
  EXPECT_EQ(clap_test_host::exported_symbols(QUILLON_TARROW_CLAP_PATH), std::vector<std::string>{"clap_entry"});
}

TEST(Scan, EntryAndDescriptor) {
  auto module = load_tarrow();
  ASSERT_NE(module, nullptr);
  const auto& entry = module->entry();
  // The version is read from the entry record before `init`, while `init` is called before any
  // descriptor or factory is queried.
  EXPECT_EQ(entry.clap_version.major, 1u);
  EXPECT_EQ(entry.clap_version.minor, 2u);
  EXPECT_EQ(entry.clap_version.revision, 2u);
  ASSERT_TRUE(module->init());

  const auto descriptors = module->descriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  const auto* d = descriptors[0];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_STREQ(d->id, "com.quillon.tarrow");
  EXPECT_STREQ(d->name, "Quillon Tarrow");
  EXPECT_STREQ(d->vendor, "Quillon");
  EXPECT_STREQ(d->version, "0.1.0");
  EXPECT_STREQ(d->description, "Guitar amp, cabinet, and effects processor");
  EXPECT_STREQ(d->url, "https://quillon.audio/tarrow");
  EXPECT_STREQ(d->manual_url, "https://quillon.audio/tarrow/manual");
  EXPECT_STREQ(d->support_url, "https://quillon.audio/support");
  // `features` is a null-terminated array: three strings and then null at index 3, so adding or
  // dropping a feature breaks this test.
  ASSERT_NE(d->features, nullptr);
  EXPECT_STREQ(d->features[0], "audio-effect");
  EXPECT_STREQ(d->features[1], "distortion");
  EXPECT_STREQ(d->features[2], "stereo");
  EXPECT_EQ(d->features[3], nullptr);

  const auto* factory = module->plugin_factory();
  // Index 1 is one past the only descriptor, so the factory must answer null instead of reading
  // past its table.
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
}

TEST(Scan, WrapperInfoFactories) {
  auto module = load_tarrow();
  ASSERT_NE(module, nullptr);
  ASSERT_TRUE(module->init());

  // What the VST3 wrapping layer asks for, in its order.
  EXPECT_NE(module->factory("clap.plugin-factory"), nullptr);
  auto* vst3 = static_cast<const clap_abi::clap_plugin_factory_as_vst3*>(
      module->factory("clap.plugin-factory-info-as-vst3/0"));
  auto* auv2 = static_cast<const clap_abi::clap_plugin_factory_as_auv2*>(
      module->factory("clap.plugin-factory-info-as-auv2.draft0"));
  auto* aax = static_cast<const clap_abi::clap_plugin_factory_as_aax*>(
      module->factory("clap.plugin-factory-info-as-aax/1"));
  // An id the library does not serve yields null, while the main-thread hook factory must be
  // present.
  EXPECT_EQ(module->factory("org.ara-audio.ara.factory/2"), nullptr);
  EXPECT_NE(module->factory("com.pellamy.veva.plugin-main-thread-hook/0"), nullptr);
  // Ids are matched whole: the same prefix with the trailing version number dropped must not
  // resolve.
  EXPECT_EQ(module->factory("clap.plugin-factory-info-as-vst3/"), nullptr);
  ASSERT_NE(vst3, nullptr);
  ASSERT_NE(auv2, nullptr);
  ASSERT_NE(aax, nullptr);

  EXPECT_STREQ(vst3->vendor, "Quillon");
  EXPECT_STREQ(vst3->vendor_url, "https://quillon.audio/tarrow");
  EXPECT_EQ(vst3->email_contact, nullptr);
  const auto* vst3_info = vst3->get_vst3_info(vst3, 0);
  ASSERT_NE(vst3_info, nullptr);
  EXPECT_STREQ(vst3_info->vendor, "Quillon");
  EXPECT_STREQ(vst3_info->features, "Fx|Distortion|Guitar");
  // `component_id` is dereferenced to its array and compared over exactly 16 bytes, so no
  // terminator is involved.
  EXPECT_EQ(std::memcmp(*vst3_info->component_id, "QuillonTarrowFx1", 16), 0);

  EXPECT_STREQ(auv2->manufacturer_code, "Qvtz");
  EXPECT_STREQ(auv2->manufacturer_name, "Quillon");
  // Unlike the pointer-returning calls of the other two factories, AUv2 info is written into a
  // zeroed struct owned by the caller, and success is reported as a bool.
  clap_abi::clap_plugin_info_as_auv2 au{};
  ASSERT_TRUE(auv2->get_auv2_info(auv2, 0, &au));
  EXPECT_STREQ(au.au_type, "aufx");
  EXPECT_STREQ(au.au_subtype, "Trrw");

  EXPECT_STREQ(aax->product_name, "Quillon Tarrow");
  EXPECT_STREQ(aax->vendor, "Quillon");
  EXPECT_EQ(aax->first_value, 65536u);
  const auto* aax_info = aax->get_info(aax, 0);
  ASSERT_NE(aax_info, nullptr);
  EXPECT_EQ(aax_info->second_value, 8192u);
  EXPECT_EQ(aax_info->manufacturer_id, 0x5176747Au);  // "Qvtz"
  EXPECT_EQ(aax_info->product_id, 0x54727277u);       // "Trrw"
  // Exactly two configurations exist, and asking for index 2 returns null.
  ASSERT_EQ(aax_info->configuration_count(), 2u);
  struct Config {
    const char* name;
    std::uint16_t in_channels, in_layout, out_channels, out_layout;
    std::uint32_t id;
  };
  const Config expected[] = {{"Mono", 1, 0, 1, 0, 0x5472724Du}, {"Stereo", 2, 1, 2, 1, 0x54727253u}};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const auto* c = aax_info->configuration_get(i);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, expected[i].name);
    EXPECT_EQ(c->input_channel_count, expected[i].in_channels);
    EXPECT_EQ(c->input_layout, expected[i].in_layout);
    EXPECT_EQ(c->output_channel_count, expected[i].out_channels);
    EXPECT_EQ(c->output_layout, expected[i].out_layout);
    EXPECT_EQ(c->plugin_id, expected[i].id);
  }
  EXPECT_EQ(aax_info->configuration_get(2), nullptr);
}

// After two inits and one deinit the factory is still served. The third deinit goes past the
// count, and a later `init` must still succeed.
TEST(Scan, NestedInitAndDeinit) {
  auto module = load_tarrow();
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->init());
  EXPECT_TRUE(module->init());
  module->deinit();
  EXPECT_NE(module->plugin_factory(), nullptr);  // the factory outlives deinit
  module->deinit();
  module->deinit();  // one too many: logged, harmless
  EXPECT_TRUE(module->init());
}

}  // namespace
