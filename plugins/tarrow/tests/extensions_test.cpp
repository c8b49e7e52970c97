/*
 * Checks the host-facing parameter and audio-port extensions. It covers the per-id parameter
 * table, value and text conversion through ParamsExtension over a shared ParamStore, host writes
 * into the store, and the audio-port layout. The port description and configuration extensions
 * read and write the same atomic channel-count cell, so a configuration applied through one shows
 * up in the other.
 */
#include "tarrow_plugin/extensions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace tp = tarrow_plugin;
namespace va = veva_clap_adapter;

namespace {

TEST(HostParamInfo, Table) {
  // Ids run from 0 to 84, so 85 is the first id without a row.
  EXPECT_FALSE(tp::host_param_info(85).has_value());
  // Id 0 is bypass, and it carries every flag: bypass, stepped, enum and automatable.
  const auto bypass = *tp::host_param_info(0);
  EXPECT_EQ(bypass.name, "Bypass");
  EXPECT_TRUE(bypass.is_bypass && bypass.is_stepped && bypass.is_enum && bypass.is_automatable);
  const auto chr = *tp::host_param_info(20);
  EXPECT_EQ(chr.name, "Chorus Feedback");
  EXPECT_EQ(chr.module, "Chorus");
  // Defaults are held as float, so the expected value is the float 0.2 widened to double, not the
  // double 0.2.
  EXPECT_DOUBLE_EQ(chr.default_value, static_cast<double>(0.2f));
  EXPECT_FALSE(chr.is_stepped);
  const auto doubler = *tp::host_param_info(4);
  // The default is reported normalised: a plain 6 divided by 40, computed in float.
  EXPECT_EQ(doubler.default_value, static_cast<double>(6.0f / 40.0f));
  // Stepped rows with more than two steps are not integer-valued at the host.
  for (std::uint32_t id : {3u, 7u, 29u, 34u, 56u, 61u}) {
    const auto info = *tp::host_param_info(id);
    EXPECT_FALSE(info.is_stepped) << id;
    EXPECT_FALSE(info.is_enum) << id;
    // These rows are reported to the host as continuous from 0 to 1.
    EXPECT_EQ(info.max_value, 1.0);
  }
  const auto sw = *tp::host_param_info(84);
  EXPECT_EQ(sw.name, "Tuner Mute");
  EXPECT_EQ(sw.default_value, 0.0);  // a fresh instance is heard
  EXPECT_TRUE(sw.is_stepped && sw.is_enum && !sw.is_bypass);
}

TEST(ParamsExtension, ValuesAndTexts) {
  // The extension holds the store through a shared pointer, so it reads the store's current
  // values.
  auto store = std::make_shared<tp::ParamStore>();
  tp::ParamsExtension ext(store);
  EXPECT_EQ(ext.count(), 85u);
  // Id 28 defaults to the middle of its range, which is 0.5 normalised.
  EXPECT_EQ(ext.get_value(28).value(), 0.5);
  EXPECT_FALSE(ext.get_value(85).ok());
  // An out-of-range id gives the invalid-parameter error instead of a value.
  EXPECT_EQ(ext.get_value(85).error(), va::PluginError::invalid_parameter());
  // Texts take normalised input: 0.5 on id 1 shows as 0.0 dB, and 0.7 on the bypass switch shows
  // as On.
  EXPECT_EQ(ext.value_to_text(1, 0.5).value(), "0.0 dB");
  EXPECT_EQ(ext.value_to_text(0, 0.7).value(), "On");
  EXPECT_FALSE(ext.value_to_text(85, 0.5).ok());
  // A NaN input is refused rather than formatted.
  EXPECT_FALSE(ext.value_to_text(1, std::numeric_limits<double>::quiet_NaN()).ok());
  // Parsing returns normalised values, so -12 dB on id 5 maps to 0.25.
  EXPECT_EQ(ext.text_to_value(5, "-12 dB").value(), 0.25);
  EXPECT_EQ(ext.text_to_value(64, "off").value(), 0.0);
  EXPECT_FALSE(ext.text_to_value(5, "loud").ok());
  // Text that parses to NaN is refused, just like unparseable text.
  EXPECT_FALSE(ext.text_to_value(5, "nan").ok());
  EXPECT_FALSE(ext.text_to_value(99, "1").ok());
}

// Each case gives a host id, a normalised value, the store position that id lands on (the id minus
// one) and the plain value expected there.
TEST(ParamsExtension, HostValuesReachTheStore) {
  tp::ParamStore store;
  struct Case {
    std::uint32_t id;
    double x;
    std::size_t pos;
    float stored;
  };
  // Id 2 with 1.3 shows that out-of-range input clamps to the top of the range, here plain 0; ids
  // 7 and 70 show stepped and switch rows landing on whole values.
  const Case cases[] = {{22, 0.75, 21, 7.5f}, {7, 0.25, 6, 1.0f}, {2, 1.3, 1, 0.0f}, {70, 0.5, 69, 1.0f}};
  for (const auto& c : cases) {
    ASSERT_TRUE(tp::apply_host_param_value(store, c.id, c.x));
    EXPECT_EQ(store.value(c.pos), c.stored) << c.id;
  }
  // A missing id or a non-finite value returns false and leaves the store as it was, as the next
  // check shows.
  EXPECT_FALSE(tp::apply_host_param_value(store, 85, 0.5));
  EXPECT_FALSE(tp::apply_host_param_value(store, 22, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(store.value(21), 7.5f);
  // Id 0 sets the bypass flag instead of a position in the value array.
  ASSERT_TRUE(tp::apply_host_param_value(store, 0, 1.0));
  EXPECT_TRUE(store.bypass());
}

TEST(AudioPorts, DescriptionsAndConfiguration) {
  // The cell starts at 2 channels and is shared by both extensions.
  auto cell = std::make_shared<std::atomic<std::uint32_t>>(2);
  tp::AudioPortsExtension ports(cell);
  tp::ConfigurableAudioPortsExtension config(cell);
  EXPECT_EQ(ports.count(true), 1u);
  // There is only one input port, so index 1 yields nothing.
  EXPECT_FALSE(ports.get(1, true));
  auto in = *ports.get(0, true);
  EXPECT_EQ(in.id, 1u);
  EXPECT_EQ(in.name, "Main In");
  EXPECT_EQ(in.port_type, va::AudioPortType::Stereo);
  EXPECT_EQ(ports.get(0, false)->name, "Main Out");

  using R = va::AudioPortConfigurationRequest;
  const std::array<R, 2> mono = {R{0, 1, va::AudioPortType::Mono, true}, R{0, 1, va::AudioPortType::Mono, false}};
  // can_apply only checks the request; the cell still reads 2 until apply is called.
  EXPECT_TRUE(config.can_apply(mono));
  EXPECT_EQ(cell->load(), 2u);
  ASSERT_TRUE(config.apply(mono).ok());
  // After the mono request is applied, both directions report one channel.
  EXPECT_EQ(ports.get(0, true)->channel_count, 1u);
  EXPECT_EQ(ports.get(0, false)->port_type, va::AudioPortType::Mono);

  struct Case {
    std::vector<R> requests;
    bool ok;
  };
  // Each row first resets the cell to 1, so a refused request can be seen to leave it unchanged.
  // An empty list is accepted. Port indices other than 0, three channels, and a type that
  // disagrees with the channel count are all refused. Other with two channels is accepted.
  const Case cases[] = {
      {{}, true},
      {{R{0, 2, va::AudioPortType::Stereo, true}}, false},  // directions must change together
      {{R{1, 1, va::AudioPortType::Mono, true}, R{1, 1, va::AudioPortType::Mono, false}}, false},
      {{R{0, 3, va::AudioPortType::Other, true}, R{0, 3, va::AudioPortType::Other, false}}, false},
      {{R{0, 2, va::AudioPortType::Mono, true}, R{0, 2, va::AudioPortType::Mono, false}}, false},
      {{R{0, 1, va::AudioPortType::Stereo, true}, R{0, 1, va::AudioPortType::Stereo, false}}, false},
      {{R{0, 2, va::AudioPortType::Other, true}, R{0, 2, va::AudioPortType::Other, false}}, true},
  };
  for (const auto& c : cases) {
    cell->store(1);
    EXPECT_EQ(config.can_apply(c.requests), c.ok);
    // apply must agree with can_apply in every case.
    EXPECT_EQ(config.apply(c.requests).ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(cell->load(), 1u);
    }
  }
  tp::LatencyExtension latency;
  // The reported latency is a fixed value of 64.
  EXPECT_EQ(latency.get(), 64u);
}

}  // namespace
