#include <gtest/gtest.h>

#include <cmath>

#include "ostrel_service/state.hpp"
#include "service_proto/coding.hpp"

namespace sp = service_proto;
using ostrel_service::InstanceRecord;

namespace {

using Records = std::map<std::string, InstanceRecord, std::less<>>;

sp::TrackAnalysis analysis(float level, float lufs, float peak, float crest, float width, std::uint64_t revision = 1) {
  sp::TrackAnalysis a;
  a.bands_db.fill(level);
  a.lufs = lufs;
  a.peak_db = peak;
  a.crest_db = crest;
  a.width = width;
  a.revision = revision;
  return a;
}

InstanceRecord record(std::optional<sp::TrackAnalysis> a) {
  return InstanceRecord{{"p", std::nullopt, std::nullopt, std::nullopt}, {}, a, {}};
}

TEST(Mix, WhoQualifies) {
  struct Case {
    const char* name;
    Records records;
    bool has_mix;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"never published", {{"a", record(std::nullopt)}}, false},
      {"revision 0", {{"a", record(analysis(-10, -10, -1, 3, 0.5f, 0))}}, false},
      {"lufs at floor", {{"a", record(analysis(-10, -200, -1, 3, 0.5f))}}, false},
      {"one qualifies", {{"a", record(analysis(-10, -200, -1, 3, 0.5f))}, {"b", record(analysis(-10, -30, -1, 3, 0.5f))}},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(ostrel_service::compute_mix(c.records).has_value(), c.has_mix) << c.name;
}

TEST(Mix, OneInstanceRepeatsItself) {
  auto a = analysis(-12.5f, -18.0f, -2.0f, 4.5f, 0.25f, 99);
  a.bands_db[0] = -200.0f;
  const auto mix = ostrel_service::compute_mix({{"a", record(a)}});
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->bands_db[0], -200.0f);  // a floor band stays exactly at the floor
  EXPECT_FLOAT_EQ(mix->bands_db[1], -12.5f);
  EXPECT_FLOAT_EQ(mix->lufs, -18.0f);
  EXPECT_EQ(mix->peak_db, -2.0f);
  EXPECT_FLOAT_EQ(mix->crest_db, 4.5f);
  EXPECT_FLOAT_EQ(mix->width, 0.25f);
  EXPECT_EQ(mix->revision, 1u);  // the count mixed, not the instance's revision
}

TEST(Mix, PowersAddAndWeightsFollowLoudness) {
  const auto mix = ostrel_service::compute_mix(
      {{"a", record(analysis(-20.0f, -10.0f, -1.0f, 11.0f, 1.0f))}, {"b", record(analysis(-20.0f, -20.0f, -6.0f, 0.0f, 0.0f))}});
  ASSERT_TRUE(mix);
  // Same band level twice: +10 log10(2).
  EXPECT_FLOAT_EQ(mix->bands_db[7], static_cast<float>(-20.0 + 10.0 * std::log10(2.0)));
  EXPECT_FLOAT_EQ(mix->lufs, static_cast<float>(10.0 * std::log10(0.1 + 0.01)));
  // Weighted 10:1 toward the louder instance.
  EXPECT_FLOAT_EQ(mix->crest_db, static_cast<float>(11.0 * 10.0 / 11.0));
  EXPECT_FLOAT_EQ(mix->width, static_cast<float>(10.0 / 11.0));
  EXPECT_EQ(mix->peak_db, -1.0f);
  EXPECT_EQ(mix->revision, 2u);
}

// Levels near the float limit would overflow plain power sums to infinity,
// and the snapshot would then carry null where no reader accepts one.
TEST(Mix, HugeLevelsStayReadable) {
  const float huge = 3.0e38f;
  const auto mix = ostrel_service::compute_mix(
      {{"a", record(analysis(huge, huge, huge, huge, 1.0f))}, {"b", record(analysis(huge, huge, 0.0f, 1.0f, 0.0f))}});
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->lufs, huge);
  EXPECT_EQ(mix->bands_db[0], huge);
  EXPECT_EQ(mix->peak_db, huge);
  EXPECT_FLOAT_EQ(mix->width, 0.5f);
  EXPECT_TRUE(std::isfinite(mix->crest_db));

  sp::response::Snapshot snapshot{{}, mix};
  EXPECT_TRUE(sp::parse_response(sp::write_response(snapshot)));
}

TEST(Snapshot, ListsByteOrderOfNames) {
  ostrel_service::ServiceState state;
  for (const char* name : {"b", "a", "ab", "B", "\xc3\xa9"}) state.instances[name] = record(std::nullopt);
  const auto snapshot = ostrel_service::build_snapshot(state);
  std::vector<std::string> names;
  for (const auto& s : snapshot.instances) names.push_back(s.instance);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
  EXPECT_FALSE(snapshot.mix);
}

}  // namespace
