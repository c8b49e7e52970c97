/*
 * Checks the meter pipeline. accumulate_meters folds input and output blocks into
 * MeterAccumulators, take_meter_reading turns one side into peak, RMS and crest levels and empties
 * it, and meter_document renders readings plus the parameter store as JSON. MeterWriter works over
 * the shared accumulators while the test thread feeds audio, writing that document to a per-id
 * file in a given folder once output arrives and removing the file when destroyed. A second writer
 * on the same accumulators does not start.
 */
#include "tarrow_plugin/meters.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/utf16.hpp"

namespace tp = tarrow_plugin;
namespace fs = std::filesystem;

namespace {

// Builds n samples of a 1 kHz sine at a 48 kHz sample rate, scaled to amp.
std::vector<float> sine(std::size_t n, float amp) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = amp * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0));
  return out;
}

// A scratch folder per instance, named from the process id and a counter so that instances in one
// process and parallel processes do not collide; it is removed with its contents on destruction,
// and any errors are ignored.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("tarrow-meters-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Meters, FullScaleSineAndSilenceReadings) {
  tp::MeterAccumulators m;
  auto s = sine(48000, 1.0f);
  s[12] = 1.0f;  // a sample that reaches full scale exactly counts as clipped
  const std::vector<float> silence(48000, 0.0f);
  // The silent block goes in as input and the sine as both output channels, so the output side
  // counts twice the block, 96000 samples.
  tp::accumulate_meters(m, silence, s, s, s.size());
  const auto out = tp::take_meter_reading(m.output);
  ASSERT_TRUE(out);
  EXPECT_NEAR(out->peak_db, 0.0, 0.005);
  // A full-scale sine has an RMS of 1/sqrt(2), about -3.01 dB, against a 0 dB peak, so the crest,
  // peak minus RMS, is +3.01 dB.
  EXPECT_NEAR(out->rms_db, -3.01, 0.01);
  EXPECT_NEAR(out->crest_db, 3.01, 0.01);
  EXPECT_EQ(out->samples, 96000u);
  std::size_t at_full = 0;
  // Counts the samples at or beyond full scale, which must match the clipped count exactly; the
  // forced sample at index 12 guarantees at least one.
  for (float x : s) at_full += std::fabs(x) >= 1.0f;
  EXPECT_EQ(out->clipped, at_full);
  const auto in = tp::take_meter_reading(m.input);
  ASSERT_TRUE(in);
  // Silence reads at the -144 dB floor instead of negative infinity, and its crest is 0.
  EXPECT_EQ(in->peak_db, -144.0);
  EXPECT_EQ(in->rms_db, -144.0);
  EXPECT_EQ(in->crest_db, 0.0);
  // Emptied: the next period has nothing.
  EXPECT_FALSE(tp::take_meter_reading(m.output));
}

TEST(Meters, DocumentShapeAndValidity) {
  tp::ParamStore store;
  // The fields in order are peak, RMS, crest, clipped count and sample count.
  tp::MeterReading out{-6.0206, -18.31, 12.2894, 3, 48000};
  tp::MeterReading in{-12.0, -20.0, 8.0, 0, 24000};
  // gain_db and crest_delta_db are derived from the readings: output RMS minus input RMS, -18.31 -
  // (-20.00) = 1.69, and output crest minus input crest, 12.2894 - 8 = 4.29 after rounding. Levels
  // print with two decimals and parameters with four.
  const std::string doc = tp::meter_document("Quillon Tarrow", "abc-00000001", 1700000000, out, in, store);
  EXPECT_TRUE(doc.starts_with(
      R"({"plugin":"Quillon Tarrow","id":"abc-00000001","at":1700000000,"peak_db":-6.02,"rms_db":-18.31,)"
      R"("crest_db":12.29,"clipped":3,"samples":48000,"in_peak_db":-12.00,"in_rms_db":-20.00,)"
      R"("in_crest_db":8.00,"gain_db":1.69,"crest_delta_db":4.29,"params":{"input":0.0000,"gate":-75.5000,)"))
      << doc;
  // params lists values by key and ends with metro.pan; its 63 entries match the 63 continuous
  // rows.
  EXPECT_TRUE(doc.ends_with(R"("metro.volume":0.0000,"metro.pan":0.0000}})")) << doc;
  const auto parsed = nlohmann::json::parse(doc);
  EXPECT_EQ(parsed["params"].size(), 63u);

  // Without an input reading, the input fields are left out, which is checked here through
  // in_peak_db.
  const std::string no_input = tp::meter_document("Quillon Tarrow", "x", 0, out, std::nullopt, store);
  EXPECT_EQ(no_input.find("in_peak_db"), std::string::npos);
  // A level that is not finite still gives valid JSON.
  tp::MeterReading broken{NAN, INFINITY, NAN, 0, 2};
  EXPECT_TRUE(nlohmann::json::accept(tp::meter_document("Quillon Tarrow", "x", 0, broken, broken, store)));
}

// Saves LOCALAPPDATA and HOME and puts them back at the end, because the test rewrites both.
TEST(Meters, FolderFromTheEnvironment) {
  const auto saved_local = platform::env_var("LOCALAPPDATA");
  const auto saved_home = platform::env_var("HOME");
  platform::set_env_var("LOCALAPPDATA", "/tmp/local");
  platform::set_env_var("HOME", "/tmp/home");
  // LOCALAPPDATA wins when it is set; without it HOME is used; with neither, the folder is
  // relative to the working directory.
  EXPECT_EQ(tp::meters_dir(), fs::path("/tmp/local/Ostrel/meters"));
  platform::unset_env_var("LOCALAPPDATA");
  EXPECT_EQ(tp::meters_dir(), fs::path("/tmp/home/Ostrel/meters"));
  platform::unset_env_var("HOME");
  EXPECT_EQ(tp::meters_dir(), fs::path("./Ostrel/meters"));
  // A user name outside ASCII stays exactly that in the folder.
  platform::set_env_var("LOCALAPPDATA", "/users/Zo\xC3\xAB \xE6\x9D\xB1/AppData/Local");
  // Two parent_path steps strip the last two folders, leaving the environment value; comparing as
  // UTF-8 shows the non-ASCII bytes survive the path conversion.
  EXPECT_EQ(platform::path_to_utf8(tp::meters_dir().parent_path().parent_path()),
            "/users/Zo\xC3\xAB \xE6\x9D\xB1/AppData/Local");
  platform::unset_env_var("LOCALAPPDATA");
  if (saved_local) platform::set_env_var("LOCALAPPDATA", *saved_local);
  if (saved_home) platform::set_env_var("HOME", *saved_home);
}

TEST(Meters, IdsDifferBetweenAccumulators) {
  tp::MeterAccumulators a, b;
  // Two accumulator sets must get different ids, and each id has exactly eight characters after
  // its first dash.
  const std::string ia = tp::make_meter_id(a), ib = tp::make_meter_id(b);
  EXPECT_NE(ia, ib);
  const auto dash = ia.find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(ia.size() - dash - 1, 8u);
}

// Polls cond every 5 ms until it holds or the limit passes, then checks once more, so a condition
// that becomes true right at the deadline still counts.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

TEST(MeterWriter, WritesWhileAudioFlowsAndRemovesTheFileWhenStopped) {
  TempDir dir;
  auto meters = std::make_shared<tp::MeterAccumulators>();
  auto store = std::make_shared<tp::ParamStore>();
  fs::path file;
  {
    // Writes every 20 ms into the scratch folder, so file_path lies inside it.
    tp::MeterWriter writer(meters, "m1", "Quillon Tarrow", store, std::chrono::milliseconds(20), dir.path());
    file = writer.file_path();
    // Construction marks the accumulators as having a writer, and that mark is what stops the
    // second writer in the next test.
    EXPECT_TRUE(meters->writer_started.load());
    // No output yet: no file.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(fs::exists(file));
    const auto s = sine(480, 0.5f);
    // Feeds 480 samples of input and 480 per output channel.
    tp::accumulate_meters(*meters, s, s, s, s.size());
    ASSERT_TRUE(wait_for([&] { return fs::exists(file); }, std::chrono::seconds(5)));
    const auto doc = nlohmann::json::parse(read_file(file));
    EXPECT_EQ(doc["plugin"], "Quillon Tarrow");
    EXPECT_EQ(doc["id"], "m1");
    // The output count is two channels of 480 samples each.
    EXPECT_EQ(doc["samples"], 960);
    EXPECT_TRUE(doc.contains("in_rms_db"));
    // The temporary name used while writing must not be left behind once the final file exists.
    EXPECT_FALSE(fs::exists(dir.path() / "m1.json.tmp"));
  }
  // Leaving the scope destroys the writer, which removes its file.
  EXPECT_FALSE(fs::exists(file));
}

TEST(MeterWriter, SecondWriterForTheSameMetersDoesNotStart) {
  TempDir dir;
  auto meters = std::make_shared<tp::MeterAccumulators>();
  auto store = std::make_shared<tp::ParamStore>();
  // Both writers share one accumulator set, and only the first starts.
  tp::MeterWriter first(meters, "a", "Quillon Tarrow", store, std::chrono::milliseconds(20), dir.path());
  tp::MeterWriter second(meters, "b", "Quillon Tarrow", store, std::chrono::milliseconds(20), dir.path());
  const auto s = sine(480, 0.5f);
  tp::accumulate_meters(*meters, s, s, s, s.size());
  ASSERT_TRUE(wait_for([&] { return fs::exists(first.file_path()); }, std::chrono::seconds(5)));
  // The second writer's file never appears, even after the first writer has written its own.
  EXPECT_FALSE(fs::exists(second.file_path()));
}

}  // namespace
