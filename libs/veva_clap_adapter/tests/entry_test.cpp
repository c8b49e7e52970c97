/*
 * Tests EntryState, which wraps an entry product behind the CLAP entry point. It covers
 * reference-counted init and deinit, exact-id factory lookup, the plugin and info factories built
 * from the product's list, the main-thread hook and create_plugin's argument checks. FakeProduct
 * supplies one descriptor with every optional section filled. Log captures and drains of the
 * real-time ring check that each rejected call leaves exactly the expected message.
 */
#include "veva_clap_adapter/entry.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/testing/fake_product.hpp"
#include "veva_log/rt.hpp"
#include "veva_log/sink.hpp"

namespace veva_clap_adapter {
namespace {

using veva_clap_adapter_testing::FakeEntryProduct;

// These appear in this order, after a null terminator, in the CLAP descriptor's feature list
// checked below.
constexpr PluginFeature kFeatures[] = {PluginFeature::AudioEffect, PluginFeature::Distortion, PluginFeature::Stereo};

// The AAX section takes these two callbacks; the info factory's configuration_count and
// configuration_get are expected to answer through them.
std::uint32_t two_configurations() { return 2; }
const clap_abi::clap_aax_configuration* configuration(std::uint32_t index) {
  static const clap_abi::clap_aax_configuration configs[] = {
      {"Mono", 1, 0, 1, 0, four_char_value("TrrM")},
      {"Stereo", 2, 1, 2, 1, four_char_value("TrrS")},
  };
  // Any index past the second configuration gives null.
  return index < 2 ? &configs[index] : nullptr;
}

// Every optional section is filled, so the VST3, AUv2 and AAX info factories all get built.
PluginDescriptor full_descriptor() {
  PluginDescriptor d;
  d.id = "com.example.amp";
  d.name = "Example Amp";
  d.vendor = "Example";
  d.url = "https://example.com/amp";
  d.manual_url = "https://example.com/amp/manual";
  d.support_url = "https://example.com/support";
  d.version = "0.1.0";
  d.description = "An amp";
  d.features = kFeatures;
  d.auv2 = Auv2Info{"Example", {'E', 'x', 'm', 'p'}, {'a', 'u', 'f', 'x'}, {'A', 'm', 'p', '1'}};
  d.vst3 = Vst3Info{"Fx|Distortion", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  // The info factory test below expects these numbers back unchanged.
  d.aax = AaxInfo{"Example Amp", &two_configurations, &configuration, 65536, 8192, 0x45786D70, 0x416D7031};
  return d;
}

// The adapter's fake product with an example amp's full descriptor.
struct FakeProduct : FakeEntryProduct {
  // Replaces the default gain descriptor, so every test here sees the amp as the single plug-in.
  FakeProduct() { descriptors = {full_descriptor()}; }
};

using veva_log::Level;
// The log target under which the entry's checks report rejected calls.
constexpr const char* kAbi = "veva_clap_adapter::abi";

// Ring records as their message texts without the "[rt] seq=N " prefix.
std::vector<std::string> drained_ring_texts() {
  // The capture is opened just for the drain, so only records flushed from the ring now are
  // returned.
  veva_log::ScopedLogCapture capture;
  veva_log::rt::rt_log_drain();
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    // Searching from index 5 skips "[rt] " and finds the space after the sequence number. A record
    // with target "T" and message "[rt] seq=12 panic" becomes "T panic".
    const auto space = r.message.find(' ', 5);
    out.push_back(r.target + " " + r.message.substr(space + 1));
  }
  return out;
}

// Only the first init and the last balancing deinit reach the product; calls in between only move
// the count.
TEST(EntryInit, NestedInitsCountAndOnlyTheOuterOnesReachTheProduct) {
  FakeProduct product;
  EntryState entry(product);
  veva_log::ScopedLogCapture capture;

  EXPECT_TRUE(entry.init(nullptr));
  ASSERT_TRUE(product.last_path.has_value());
  // The outer optional shows that init ran, and the inner nullopt is how a null path arrives.
  EXPECT_EQ(*product.last_path, std::nullopt);  // a null path reaches the product as absent
  // A nested init does not reach the product, so its path is not recorded.
  EXPECT_TRUE(entry.init("/ignored/when/nested"));
  EXPECT_EQ(product.inits, 1);
  EXPECT_EQ(entry.init_count(), 2u);

  entry.deinit();
  EXPECT_EQ(product.deinits, 0);
  entry.deinit();
  EXPECT_EQ(product.deinits, 1);
  EXPECT_EQ(entry.init_count(), 0u);
  // A balanced init and deinit sequence logs nothing.
  EXPECT_TRUE(capture.messages().empty());

  // An extra deinit at zero leaves the count at zero and logs one warning instead of reaching the
  // product.
  entry.deinit();
  EXPECT_EQ(product.deinits, 1);
  EXPECT_EQ(entry.init_count(), 0u);
  EXPECT_EQ(capture.records(), (std::vector<veva_log::CapturedRecord>{
                                   {Level::Warn, kAbi, "entry.deinit: called while entry is not initialized"}}));

  // After a full teardown, the next init reaches the product again with its new path.
  EXPECT_TRUE(entry.init("/lib/Quillon Tarrow.clap"));
  EXPECT_EQ(*product.last_path, std::optional<std::string>("/lib/Quillon Tarrow.clap"));
  EXPECT_EQ(product.inits, 2);
}

TEST(EntryInit, FailuresResetTheCount) {
  struct Case {
    const char* path;
    Status product_result;
    int product_calls;
    std::string message;
  };
  // The path's byte 0xFF sits at index 4, after "/bad". That case is refused before the product is
  // asked, so product_calls is 0.
  const Case cases[] = {
      {"/ok", PluginError::message("no audio device"), 1, "entry.init: product init failed: no audio device"},
      {"/ok", PluginError::invalid_state(), 1, "entry.init: product init failed: invalid state"},
      {"/bad\xFFpath", success(), 0, "entry.init: invalid UTF-8 plugin_path: invalid utf-8 sequence of 1 bytes from index 4"},
  };
  // Each case uses a new product and entry so counts start from zero.
  for (const auto& c : cases) {
    FakeProduct product;
    product.init_result = c.product_result;
    EntryState entry(product);
    veva_log::ScopedLogCapture capture;
    EXPECT_FALSE(entry.init(c.path));
    EXPECT_EQ(product.inits, c.product_calls);
    EXPECT_EQ(entry.init_count(), 0u);
    EXPECT_EQ(capture.messages(kAbi), std::vector<std::string>{c.message});
    // The next init tries the product again instead of counting on it.
    product.init_result = success();
    EXPECT_TRUE(entry.init("/ok"));
    EXPECT_EQ(product.inits, c.product_calls + 1);
  }
}

// The product's init sleeps for 100 ms while three threads call init together. A caller that saw
// success before the product finished would be counted in succeeded_early.
TEST(EntryInit, ConcurrentInitsWaitForTheProduct) {
  FakeProduct product;
  product.init_delay = std::chrono::milliseconds(100);
  EntryState entry(product);
  std::atomic<int> succeeded_early{0};
  auto call = [&] {
    const bool ok = entry.init("/x");
    if (ok && !product.init_finished) ++succeeded_early;
  };
  std::thread a(call), b(call), c(call);
  a.join();
  b.join();
  c.join();
  // No caller returned early, so the later callers waited for the first one. The product still ran
  // once, and all three calls count.
  EXPECT_EQ(succeeded_early, 0);
  EXPECT_EQ(product.inits, 1);
  EXPECT_EQ(entry.init_count(), 3u);
}

TEST(FailureGuard, AnInternalFaultBecomesTheFailureValueAndOneRingRecord) {
  (void)drained_ring_texts();
  FakeProduct product;
  product.init_throws = true;
  EntryState entry(product);
  // The exception from the product's init is caught and turned into a failed init with a zero
  // count. It leaves one ring record that carries the exception's message.
  EXPECT_FALSE(entry.init("/x"));
  EXPECT_EQ(entry.init_count(), 0u);
  EXPECT_EQ(drained_ring_texts(),
            std::vector<std::string>{"veva_clap_adapter::abi::ffi panic in CLAP callback: boom"});

  // A thrown value that is not a std::exception still gives back the fallback argument, 7 here.
  // Its ring record has no ": message" part.
  EXPECT_EQ(run_guarded(7, []() -> int { throw 42; }), 7);
  EXPECT_EQ(drained_ring_texts(), std::vector<std::string>{"veva_clap_adapter::abi::ffi panic in CLAP callback"});
}

// Only exact ids match. A trailing space, an extra or missing character, upper case, an empty id
// and a null pointer all give null.
TEST(GetFactory, AnswersExactIdsOnly) {
  FakeProduct product;
  EntryState entry(product);
  const FactoryBlock& block = entry.factory_block();
  struct Case {
    const char* id;
    const void* expected;
  };
  const Case cases[] = {
      {"clap.plugin-factory", &block.plugin_factory},
      {"clap.plugin-factory-info-as-vst3/0", &block.vst3_factory},
      {"clap.plugin-factory-info-as-auv2.draft0", &block.auv2_factory},
      {"clap.plugin-factory-info-as-aax/1", &block.aax_factory},
      {"com.pellamy.veva.plugin-main-thread-hook/0", &block.main_thread_hook},
      {"org.ara-audio.ara.factory/2", nullptr},
      {"clap.plugin-factory ", nullptr},
      {"clap.plugin-factoryX", nullptr},
      {"clap.plugin-factor", nullptr},
      {"CLAP.PLUGIN-FACTORY", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(entry.get_factory(c.id), c.expected) << (c.id ? c.id : "null");
  // The block is built once and stays where it is.
  EXPECT_EQ(&entry.factory_block(), &block);
}

TEST(GetFactory, InfoFactoriesOnlyWhenSomeRecordHasTheirInformation) {
  FakeProduct product;
  // With no AUv2, VST3 or AAX sections in any descriptor, only the plain plugin factory is handed
  // out.
  product.descriptors[0].auv2.reset();
  product.descriptors[0].vst3.reset();
  product.descriptors[0].aax.reset();
  EntryState entry(product);
  EXPECT_NE(entry.get_factory("clap.plugin-factory"), nullptr);
  EXPECT_EQ(entry.get_factory("clap.plugin-factory-info-as-vst3/0"), nullptr);
  EXPECT_EQ(entry.get_factory("clap.plugin-factory-info-as-auv2.draft0"), nullptr);
  EXPECT_EQ(entry.get_factory("clap.plugin-factory-info-as-aax/1"), nullptr);

  veva_log::ScopedLogCapture capture;
  // The info tables still exist in the block. Called directly, they refuse index 0, and only the
  // AUv2 lookup logs a message.
  const auto& auv2 = entry.factory_block().auv2_factory.table;
  EXPECT_EQ(auv2.manufacturer_code, nullptr);
  clap_abi::clap_plugin_info_as_auv2 info{};
  EXPECT_FALSE(auv2.get_auv2_info(&auv2, 0, &info));
  const auto& vst3 = entry.factory_block().vst3_factory.table;
  EXPECT_EQ(vst3.get_vst3_info(&vst3, 0), nullptr);
  EXPECT_EQ(capture.messages(kAbi), std::vector<std::string>{"auv2.get_info: descriptor has no AUv2 info index=0"});
}

TEST(GetFactory, NoPluginListGivesAnEmptyFactory) {
  FakeProduct product;
  // Without a plug-in list the plugin factory is still handed out with zero plug-ins, while the
  // info factory is withheld and its vendor is null.
  product.has_list = false;
  EntryState entry(product);
  auto* factory = static_cast<const clap_abi::clap_plugin_factory*>(entry.get_factory("clap.plugin-factory"));
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->get_plugin_count(factory), 0u);
  EXPECT_EQ(entry.get_factory("clap.plugin-factory-info-as-vst3/0"), nullptr);
  const auto& vst3 = entry.factory_block().vst3_factory.table;
  EXPECT_EQ(vst3.vendor, nullptr);
}

TEST(GetFactory, ABrokenDescriptorFailsTheBuildForGood) {
  struct Case {
    void (*spoil)(PluginDescriptor&);
    std::string ring_text;
  };
  // The first case puts a NUL inside the name through an explicit length of 7. The second puts a
  // zero byte at position 2 of a four-character code.
  const Case cases[] = {
      {[](PluginDescriptor& d) { d.name = std::string_view("Ex\0mple", 7); },
       "veva_clap_adapter::abi::ffi panic in CLAP callback: plugin descriptor strings must not contain NUL bytes"},
      {[](PluginDescriptor& d) { d.auv2->manufacturer_code = {'E', 'x', '\0', 'p'}; },
       "veva_clap_adapter::abi::ffi panic in CLAP callback: four char code: zero byte at position 2"},
  };
  for (const auto& c : cases) {
    (void)drained_ring_texts();
    FakeProduct product;
    c.spoil(product.descriptors[0]);
    EntryState entry(product);
    // The build fails inside the guard and leaves one ring record naming the cause.
    EXPECT_EQ(entry.get_factory("clap.plugin-factory"), nullptr);
    EXPECT_EQ(drained_ring_texts(), std::vector<std::string>{c.ring_text});
    // A second lookup still gives null, and the main-thread hook is withheld too, since it lives
    // in the same failed block.
    EXPECT_EQ(entry.get_factory("clap.plugin-factory"), nullptr);
    EXPECT_EQ(entry.get_factory("com.pellamy.veva.plugin-main-thread-hook/0"), nullptr);
  }
}

TEST(PluginFactory, CountDescriptorsAndPointerChecks) {
  FakeProduct product;
  EntryState entry(product);
  auto* factory = static_cast<const clap_abi::clap_plugin_factory*>(entry.get_factory("clap.plugin-factory"));
  ASSERT_NE(factory, nullptr);
  veva_log::ScopedLogCapture capture;

  EXPECT_EQ(factory->get_plugin_count(factory), 1u);
  const clap_abi::clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  // The adapter reports CLAP version 1.2.2 in every descriptor it builds.
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 2u);
  EXPECT_STREQ(d->id, "com.example.amp");
  EXPECT_STREQ(d->name, "Example Amp");
  EXPECT_STREQ(d->vendor, "Example");
  EXPECT_STREQ(d->url, "https://example.com/amp");
  EXPECT_STREQ(d->manual_url, "https://example.com/amp/manual");
  EXPECT_STREQ(d->support_url, "https://example.com/support");
  EXPECT_STREQ(d->version, "0.1.0");
  EXPECT_STREQ(d->description, "An amp");
  ASSERT_NE(d->features, nullptr);
  EXPECT_STREQ(d->features[0], "audio-effect");
  EXPECT_STREQ(d->features[1], "distortion");
  EXPECT_STREQ(d->features[2], "stereo");
  // The feature list ends with a null pointer after the three texts.
  EXPECT_EQ(d->features[3], nullptr);
  EXPECT_TRUE(capture.messages().empty());

  // An index past the list and a null factory pointer each give a null or zero answer plus one log
  // line, in call order.
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
  EXPECT_EQ(factory->get_plugin_descriptor(nullptr, 0), nullptr);
  EXPECT_EQ(factory->get_plugin_count(nullptr), 0u);
  EXPECT_EQ(capture.messages(kAbi), (std::vector<std::string>{
                                        "factory.get_plugin_descriptor: invalid index=1",
                                        "factory.get_plugin_descriptor: invalid factory pointer",
                                        "factory.get_plugin_count: invalid factory pointer",
                                    }));
}

TEST(PluginFactory, DescriptorWithoutFeaturesHasOnlyTheTerminator) {
  FakeProduct product;
  product.descriptors[0].features = {};
  EntryState entry(product);
  // Even an empty feature set gives a non-null array that holds only the terminator.
  const auto* d = entry.factory_block().records[0]->clap_descriptor();
  ASSERT_NE(d->features, nullptr);
  EXPECT_EQ(d->features[0], nullptr);
}

TEST(InfoFactories, RecordsAndTheirChecks) {
  FakeProduct product;
  EntryState entry(product);
  veva_log::ScopedLogCapture capture;

  auto* vst3 = static_cast<const clap_abi::clap_plugin_factory_as_vst3*>(
      entry.get_factory("clap.plugin-factory-info-as-vst3/0"));
  ASSERT_NE(vst3, nullptr);
  EXPECT_STREQ(vst3->vendor, "Example");
  // The vendor URL comes from the descriptor's url field, and no email contact is given.
  EXPECT_STREQ(vst3->vendor_url, "https://example.com/amp");
  EXPECT_EQ(vst3->email_contact, nullptr);
  const auto* vst3_info = vst3->get_vst3_info(vst3, 0);
  ASSERT_NE(vst3_info, nullptr);
  EXPECT_STREQ(vst3_info->vendor, "Example");
  EXPECT_STREQ(vst3_info->features, "Fx|Distortion");
  EXPECT_EQ((*vst3_info->component_id)[0], 1);
  EXPECT_EQ((*vst3_info->component_id)[15], 16);
  EXPECT_EQ(vst3->get_vst3_info(vst3, 1), nullptr);
  EXPECT_EQ(vst3->get_vst3_info(nullptr, 0), nullptr);

  auto* auv2 = static_cast<const clap_abi::clap_plugin_factory_as_auv2*>(
      entry.get_factory("clap.plugin-factory-info-as-auv2.draft0"));
  ASSERT_NE(auv2, nullptr);
  EXPECT_STREQ(auv2->manufacturer_code, "Exmp");
  EXPECT_STREQ(auv2->manufacturer_name, "Example");
  clap_abi::clap_plugin_info_as_auv2 info;
  // Filling info with 'x' first shows that the copy writes a NUL right after each four-character
  // code.
  std::memset(&info, 'x', sizeof info);
  EXPECT_TRUE(auv2->get_auv2_info(auv2, 0, &info));
  EXPECT_EQ(std::string(info.au_type, 5), std::string("aufx\0", 5));
  EXPECT_EQ(std::string(info.au_subtype, 5), std::string("Amp1\0", 5));
  EXPECT_FALSE(auv2->get_auv2_info(auv2, 1, &info));
  EXPECT_FALSE(auv2->get_auv2_info(nullptr, 0, &info));
  // A null info is refused before the factory pointer is looked at.
  const auto* bogus = reinterpret_cast<const clap_abi::clap_plugin_factory_as_auv2*>(std::uintptr_t{0x10});
  EXPECT_FALSE(auv2->get_auv2_info(bogus, 3, nullptr));

  auto* aax = static_cast<const clap_abi::clap_plugin_factory_as_aax*>(
      entry.get_factory("clap.plugin-factory-info-as-aax/1"));
  ASSERT_NE(aax, nullptr);
  EXPECT_STREQ(aax->product_name, "Example Amp");
  EXPECT_STREQ(aax->vendor, "Example");
  // The two AAX numbers come back unchanged from the descriptor's AaxInfo.
  EXPECT_EQ(aax->first_value, 65536u);
  EXPECT_EQ(aax->reserved, nullptr);
  const auto* aax_info = aax->get_info(aax, 0);
  ASSERT_NE(aax_info, nullptr);
  EXPECT_EQ(aax_info->second_value, 8192u);
  EXPECT_EQ(aax_info->manufacturer_id, 0x45786D70u);
  EXPECT_EQ(aax_info->product_id, 0x416D7031u);
  EXPECT_EQ(aax_info->reserved[0], nullptr);
  EXPECT_EQ(aax_info->reserved[2], nullptr);
  // The count and lookups go through the descriptor's callbacks, so index 2 gives null.
  EXPECT_EQ(aax_info->configuration_count(), 2u);
  EXPECT_STREQ(aax_info->configuration_get(1)->name, "Stereo");
  EXPECT_EQ(aax_info->configuration_get(2), nullptr);
  EXPECT_EQ(aax->get_info(aax, 1), nullptr);
  EXPECT_EQ(aax->get_info(nullptr, 0), nullptr);

  EXPECT_EQ(capture.messages(kAbi), (std::vector<std::string>{
                                        "vst3.get_info: descriptor not found index=1",
                                        "vst3.get_info: invalid factory pointer",
                                        "auv2.get_info: descriptor not found index=1",
                                        "auv2.get_info: invalid factory pointer",
                                        "auv2.get_info: invalid arguments index=3 info_is_null=true",
                                        "aax.get_info: descriptor not found index=1",
                                        "aax.get_info: invalid factory pointer",
                                    }));
}

TEST(MainThreadHook, ForwardsToTheProduct) {
  FakeProduct product;
  EntryState entry(product);
  auto* hook = static_cast<const clap_abi::clap_plugin_factory_main_thread_hook*>(
      entry.get_factory("com.pellamy.veva.plugin-main-thread-hook/0"));
  ASSERT_NE(hook, nullptr);
  veva_log::ScopedLogCapture capture;
  // Each call with a valid hook is forwarded with no pairing check, so two detaches after one
  // attach reach the product twice. Calls with a null hook only log.
  hook->attach(hook);
  hook->detach(hook);
  hook->detach(hook);
  hook->attach(nullptr);
  hook->detach(nullptr);
  EXPECT_EQ(product.attached, 1);
  EXPECT_EQ(product.detached, 2);
  EXPECT_EQ(capture.messages(kAbi), (std::vector<std::string>{"main_thread_hook.attach: invalid hook pointer",
                                                              "main_thread_hook.detach: invalid hook pointer"}));
}

TEST(CreatePlugin, ChecksArgumentsBeforeAskingTheProduct) {
  FakeProduct product;
  EntryState entry(product);
  auto* factory = static_cast<const clap_abi::clap_plugin_factory*>(entry.get_factory("clap.plugin-factory"));
  clap_abi::clap_host host{};
  host.clap_version = clap_abi::CLAP_VERSION;
  clap_abi::clap_host draft_host = host;
  draft_host.clap_version = {0, 19, 0};

  struct Case {
    const clap_abi::clap_plugin_factory* factory;
    const clap_abi::clap_host* host;
    const char* id;
    const char* message;
  };
  // Each case breaks one argument: a null host, a null id, a host on pre-1.0 CLAP, a null factory,
  // invalid UTF-8 at index 14, or an id with a trailing space.
  const Case cases[] = {
      {factory, nullptr, "com.example.amp", "factory.create_plugin: invalid arguments host_is_null=true plugin_id_is_null=false"},
      {factory, &host, nullptr, "factory.create_plugin: invalid arguments host_is_null=false plugin_id_is_null=true"},
      {factory, &draft_host, "com.example.amp", "factory.create_plugin: incompatible CLAP version"},
      {nullptr, &host, "com.example.amp", "factory.create_plugin: invalid factory pointer"},
      {factory, &host, "com.example.am\xFF", "factory.create_plugin: invalid UTF-8 plugin id: invalid utf-8 sequence of 1 bytes from index 14"},
      {factory, &host, "com.example.amp ", "factory.create_plugin: requested unknown plugin id"},
  };
  for (const auto& c : cases) {
    veva_log::ScopedLogCapture capture;
    EXPECT_EQ(factory->create_plugin(c.factory, c.host, c.id), nullptr);
    EXPECT_EQ(capture.messages(kAbi), std::vector<std::string>{c.message});
  }
  // None of the refused calls reached the product's create.
  EXPECT_EQ(product.creates, 0);

  // A known id reaches the product; without a core there is no instance, and
  // the main-thread hooks a native host got are given back.
  veva_log::ScopedLogCapture capture;
  // The amp id is known to the list, but the product's create makes cores only for the gain id, so
  // it returns null. The adapter then logs the missing core and balances its one attach with one
  // detach.
  EXPECT_EQ(factory->create_plugin(factory, &host, "com.example.amp"), nullptr);
  EXPECT_EQ(product.creates, 1);
  EXPECT_EQ(product.attached, 1);
  EXPECT_EQ(product.detached, 1);
  EXPECT_EQ(capture.messages(kAbi),
            std::vector<std::string>{"factory.create_plugin: product factory returned no plugin core"});
}

// The exported record shape: shells that reach a static entry state.
FakeProduct& static_product() {
  // Static, so the entry's shells, which carry no state pointer, can reach it through
  // static_entry.
  static FakeProduct product;
  return product;
}
EntryState& static_entry() {
  static EntryState entry(static_product());
  return entry;
}
// The record's functions call static_entry(), so a host calling kEntry drives that one EntryState.
constexpr clap_abi::clap_plugin_entry kEntry = make_plugin_entry<&static_entry>();

TEST(PluginEntryRecord, ForwardsToTheEntryState) {
  EXPECT_EQ(kEntry.clap_version.major, 1u);
  // Only this test uses static_product, so its counts start at zero here.
  EXPECT_TRUE(kEntry.init("/x"));
  EXPECT_EQ(static_product().inits, 1);
  EXPECT_EQ(kEntry.get_factory("clap.plugin-factory"), &static_entry().factory_block().plugin_factory);
  kEntry.deinit();
  EXPECT_EQ(static_product().deinits, 1);
}

}  // namespace
}  // namespace veva_clap_adapter
