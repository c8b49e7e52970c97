// The meter file an active instance keeps in the per-user folder.
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/env.hpp"
#include "platform/utf16.hpp"
#include "strict_json/strict_json.hpp"
#include "tarrow_instance.hpp"

namespace tarrow_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Stereo = std::vector<std::vector<float>>;

// Each test gets a private folder as LOCALAPPDATA, so meter files from other tests or runs never
// show up in its listings.
class MetersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and gtest's random seed keep the folder name apart from other concurrent
    // runs. Any leftover from an earlier run is removed first.
    root_ = fs::temp_directory_path() / fmt::format("tarrow-meters-{}-{}", ::getpid(),
                                                    ::testing::UnitTest::GetInstance()->random_seed());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The instance writes its meters under this root, in the meters folder that dir_ names.
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", platform::path_to_utf8(root_)));
    dir_ = root_ / "Ostrel" / "meters";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Every entry of the meters folder, the writer's "<id>.json.tmp" included.
  std::vector<fs::path> entries() const {
    std::vector<fs::path> found;
    std::error_code ec;
    // The error_code form makes a folder that does not exist yet (or no longer exists) give an
    // empty list instead of throwing.
    for (const auto& e : fs::directory_iterator(dir_, ec)) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
  }
  // The finished meter files. The writer renames each new document over its
  // file, so a "<id>.json.tmp" can be seen for a moment beside it.
  std::vector<fs::path> files() const {
    std::vector<fs::path> found = entries();
    // A "<id>.json.tmp" has the extension ".tmp", so only finished files pass this filter.
    std::erase_if(found, [](const fs::path& p) { return p.extension() != ".json"; });
    return found;
  }
  // Polls (bounded) until `count` meter files exist.
  std::vector<fs::path> wait_for_files(std::size_t count, std::chrono::milliseconds limit = 5000ms) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto found = files();
      // Only an exact count ends the wait early. After the limit, the last listing is returned so
      // the caller's size check reports what was there.
      if (found.size() == count) return found;
      std::this_thread::sleep_for(20ms);
    }
    return files();
  }
  // Windows refuses to open a file for the moment the writer renames a new
  // document over it: an open that fails is tried again (bounded).
  static std::string read(const fs::path& p) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      std::ifstream in(p, std::ios::binary);
      // After the deadline the stream is read even if the open failed, so the caller's emptiness
      // or parse check catches it instead of the loop running on.
      if (in || std::chrono::steady_clock::now() >= end) {
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  fs::path root_;
  fs::path dir_;
};

double db(double x) { return x > 1e-12 ? 20.0 * std::log10(x) : -144.0; }

TEST_F(MetersTest, FileHoldsTheLevelsOfTheProcessedAudio) {
  TarrowInstance t;
  ASSERT_TRUE(t.ok());
  t.unmute();
  ASSERT_TRUE(t.activate(48000.0));
  // One slice, so the writer cannot split it across two periods.
  const Stereo in{test_signal(2048)};
  const auto out = t.process(in, 2);

  const auto found = wait_for_files(1);
  ASSERT_EQ(found.size(), 1u);
  const auto name = platform::path_to_utf8(found[0].filename());
  ASSERT_TRUE(name.ends_with(".json")) << name;
  // The file name is the instance id plus ".json", whose five characters are cut off here.
  const auto id = name.substr(0, name.size() - 5);
  const auto text = read(found[0]);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');

  const auto parsed = strict_json::parse_ordered(text);
  ASSERT_TRUE(parsed.has_value() && parsed->is_object()) << text;
  const auto& doc = *parsed;
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  const std::vector<std::string> expected_keys{
      "plugin", "id", "at", "peak_db", "rms_db", "crest_db", "clipped", "samples", "in_peak_db", "in_rms_db",
      "in_crest_db", "gain_db", "crest_delta_db", "params"};
  EXPECT_EQ(keys, expected_keys) << text;
  EXPECT_EQ(doc["plugin"], "Quillon Tarrow");
  EXPECT_EQ(doc["id"], id);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(doc["at"].get<std::int64_t>() - now), 5);
  // 2048 frames on two channels counts as 4096 samples. For that reason the output RMS below
  // divides by 4096, while the input RMS uses the left channel's 2048 values only.
  EXPECT_EQ(doc["samples"], 4096);
  EXPECT_EQ(doc["clipped"], 0);

  double out_peak = 0.0, out_sq = 0.0, in_peak = 0.0, in_sq = 0.0;
  for (std::size_t i = 0; i < 2048; ++i) {
    const double l = out[0][i], r = out[1][i], x = in[0][i];
    out_peak = std::max({out_peak, std::fabs(l), std::fabs(r)});
    out_sq += l * l + r * r;
    in_peak = std::max(in_peak, std::fabs(x));
    in_sq += x * x;
  }
  // The file keeps two decimals, so each value may be off by up to 0.005. Crest and gain are
  // differences of two rounded values, hence the 0.011 tolerance.
  const double peak_db = db(out_peak), rms_db = db(std::sqrt(out_sq / 4096));
  const double in_peak_db = db(in_peak), in_rms_db = db(std::sqrt(in_sq / 2048));
  EXPECT_NEAR(doc["peak_db"].get<double>(), peak_db, 0.006);
  EXPECT_NEAR(doc["rms_db"].get<double>(), rms_db, 0.006);
  EXPECT_NEAR(doc["crest_db"].get<double>(), peak_db - rms_db, 0.011);
  EXPECT_NEAR(doc["in_peak_db"].get<double>(), in_peak_db, 0.006);
  EXPECT_NEAR(doc["in_rms_db"].get<double>(), in_rms_db, 0.006);
  EXPECT_NEAR(doc["gain_db"].get<double>(), rms_db - in_rms_db, 0.011);

  // Numbers with two decimals; params with four, in table order.
  EXPECT_NE(text.find(fmt::format("\"rms_db\":{:.2f},", doc["rms_db"].get<double>())), std::string::npos) << text;
  const auto params_at = text.find("\"params\":{");
  ASSERT_NE(params_at, std::string::npos);
  EXPECT_TRUE(text.substr(params_at).starts_with(R"("params":{"input":0.0000,"gate":-75.5000,"transpose":0.0000,)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"("metro.volume":0.0000,"metro.pan":0.0000}})")) << text;
  EXPECT_EQ(doc["params"].size(), 63u);
  // An exact compare works because "-4.4000" parses to the same double as the literal -4.4.
  EXPECT_EQ(doc["params"]["mic2.level"].get<double>(), -4.4);

  // Gone within a period or two after deactivation.
  t.deactivate();
  // Deactivation removes the file; waiting for zero files bounds how long that may take.
  EXPECT_TRUE(wait_for_files(0).empty());
}

TEST_F(MetersTest, BypassLeavesTheFileAsItWas) {
  TarrowInstance t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.activate(48000.0));
  t.process(Stereo{test_signal(2048)}, 2);
  const auto found = wait_for_files(1);
  ASSERT_EQ(found.size(), 1u);
  std::this_thread::sleep_for(600ms);  // let a period pass with nothing counted
  const auto before = read(found[0]);
  // Parameter 0 is the bypass switch. The 30 blocks over about 1.2 s span more than one writer
  // period, so any rewrite (even just a new "at") would change the text.
  t.set(0, 1.0);
  for (int i = 0; i < 30; ++i) {
    t.process(Stereo{test_signal(1024, 48000.0, 1024u * static_cast<unsigned>(i))}, 2);
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(read(found[0]), before);
  t.deactivate();
}

TEST_F(MetersTest, TwoInstancesTwoFilesAndSilenceReadsMinus144) {
  TarrowInstance a;
  TarrowInstance b;
  ASSERT_TRUE(a.ok() && b.ok());
  for (std::uint32_t id = 64; id < 85; ++id) b.set(id, 0.0);  // every stage off
  b.set(5, 0.0);                                               // output -24 dB
  ASSERT_TRUE(a.activate(48000.0));
  ASSERT_TRUE(b.activate(48000.0));
  a.process(Stereo{test_signal(2048)}, 2);
  const auto silent = b.process(Stereo{std::vector<float>(2048, 0.0f)}, 2);
  const auto found = wait_for_files(2);
  ASSERT_EQ(found.size(), 2u);
  bool saw_silence = false;
  for (const auto& f : found) {
    const auto parsed = strict_json::parse_ordered(read(f));
    ASSERT_TRUE(parsed.has_value());
    const auto& doc = *parsed;
    // B's file is the one whose input peak is the -144 floor, since only b got silent input.
    if (doc["in_peak_db"].get<double>() != -144.0) continue;
    saw_silence = true;
    EXPECT_EQ(doc["in_rms_db"].get<double>(), -144.0);
    // With peak and RMS both at -144, the crest reads 0 and not a difference of floors.
    EXPECT_EQ(doc["in_crest_db"].get<double>(), 0.0);
    // Output levels are checked only when b's processed output really came out all zeros.
    if (silent[0] == std::vector<float>(2048, 0.0f)) {
      EXPECT_EQ(doc["peak_db"].get<double>(), -144.0);
      EXPECT_EQ(doc["crest_db"].get<double>(), 0.0);
    }
  }
  EXPECT_TRUE(saw_silence);
  a.deactivate();
  b.deactivate();
  EXPECT_TRUE(wait_for_files(0).empty());
}

TEST_F(MetersTest, UnloadingAfterDeactivationLeavesNoWriter) {
  // The writer is joined with its processor: unloading the library straight
  // after deactivation must not leave a thread running in unmapped code.
  {
    TarrowInstance t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.activate(48000.0));
    t.process(Stereo{test_signal(2048)}, 2);
    t.deactivate();
  }
  // Waiting past a writer period shows that nothing reappears. entries() also counts ".json.tmp"
  // files, so a half-written document would fail the check too.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace tarrow_host
