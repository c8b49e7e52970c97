#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel_service/state.hpp"
#include "service_proto/coding.hpp"

namespace sp = service_proto;

namespace {

using Analyses = std::vector<std::optional<sp::TrackAnalysis>>;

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


TEST(Mix, WhoQualifies) {
  struct Case {
    const char* name;
    Analyses analyses;
    bool has_mix;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"never published", {std::nullopt}, false},
      {"revision 0", {analysis(-10, -10, -1, 3, 0.5f, 0)}, false},
      {"lufs at floor", {analysis(-10, -200, -1, 3, 0.5f)}, false},
      {"one qualifies", {analysis(-10, -200, -1, 3, 0.5f), analysis(-10, -30, -1, 3, 0.5f)}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(ostrel_service::compute_mix(c.analyses).has_value(), c.has_mix) << c.name;
}

TEST(Mix, OneInstanceRepeatsItself) {
  auto a = analysis(-12.5f, -18.0f, -2.0f, 4.5f, 0.25f, 99);
  a.bands_db[0] = -200.0f;
  const auto mix = ostrel_service::compute_mix({a});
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
      {analysis(-20.0f, -10.0f, -1.0f, 11.0f, 1.0f), analysis(-20.0f, -20.0f, -6.0f, 0.0f, 0.0f)});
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
      {analysis(huge, huge, huge, huge, 1.0f), analysis(huge, huge, 0.0f, 1.0f, 0.0f)});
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
  for (const char* name : {"b", "a", "ab", "B", "\xc3\xa9"})
    state.instances[name] = {ostrel_service::make_registration(name, {"p", {}, {}, {}}, {}), std::nullopt, {}};
  const auto reply = sp::parse_response(ostrel_service::write_snapshot(*ostrel_service::take_snapshot(state)));
  ASSERT_TRUE(reply);
  const auto& snapshot = std::get<sp::response::Snapshot>(*reply);
  std::vector<std::string> names;
  for (const auto& s : snapshot.instances) names.push_back(s.instance);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
  EXPECT_FALSE(snapshot.mix);
}

// A snapshot's line never takes more than the room taken for it, whatever
// its analyses hold (these are the longest an analysis can write,
// service_proto::kTrackAnalysisMaxBytes); a view is refused when the
// registry outgrew that room.
TEST(Snapshot, LineWithinItsBound) {
  ostrel_service::ServiceState state;
  sp::TrackAnalysis longest;
  longest.bands_db.fill(-1.23456789e-6f);
  longest.lufs = -1.17549435e-38f;
  longest.peak_db = -3.4028235e38f;
  longest.crest_db = -1234567.9f;
  longest.width = -123456790000.0f;
  longest.revision = std::numeric_limits<std::uint64_t>::max();
  for (const char* name : {"a", "b\"\x01", "c"}) {
    state.instances[name] = {ostrel_service::make_registration(name, {"p", "t\n", {}, {}}, {"x", "y"}), longest, {}};
  }
  const std::size_t bound = ostrel_service::snapshot_line_bound(state);
  const auto view = ostrel_service::take_snapshot(state, bound);
  ASSERT_TRUE(view);
  const std::string line = ostrel_service::write_snapshot(*view);
  EXPECT_LE(line.size(), bound);
  EXPECT_TRUE(sp::parse_response(line));
  EXPECT_FALSE(ostrel_service::take_snapshot(state, line.size() - 1));
}

}  // namespace
