// An activated Quillon Tarrow instance joins a real room: it registers,
// publishes what it plays, answers the five abilities for a scripted client,
// survives a service restart and a long bypass, and leaves no thread behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "platform/env.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/thread_name.hpp"
#include "platform/utf16.hpp"
#include "lines.hpp"
#include "tarrow_instance.hpp"

namespace {

using namespace service_e2e;
using platform::testing::eventually;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;

// Threads of this process whose name starts like the room client's.
int room_threads() {
  int count = 0;
  for (const auto& name : platform::process_thread_names()) {
    if (name.rfind("ostrel-audio", 0) == 0) ++count;
  }
  return count;
}

void write_tone(const std::filesystem::path& path, std::uint32_t rate, std::size_t frames) {
  std::string b = "RIFF____WAVEfmt ";
  auto u16 = [&b](std::uint32_t v) { b.push_back(static_cast<char>(v & 0xff)), b.push_back(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  b += "data";
  u32(static_cast<std::uint32_t>(frames * 2));
  const auto s = tarrow_host::test_signal<float>(frames, rate);
  for (float x : s) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(x * 20000.0f)));
  std::ofstream(path, std::ios::binary) << b;
}

// A path as a JSON string (Windows paths carry backslashes and the user's
// name, which may be outside ASCII).
std::string json_text(const std::filesystem::path& path) { return Json(platform::path_to_utf8(path)).dump(); }

class RoomE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.emplace(ServiceProcess::on_free_port());
    port_ = service_->port();
    platform::set_env_var("OSTREL_AUDIO_SERVICE_BIND", service_->address());
    dir_ = std::filesystem::temp_directory_path() /
           ("room_e2e_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    tarrow_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Activates a fresh instance and waits until a snapshot lists it. The
  // service prints "registered ..." before it stores the instance, so the
  // line alone says nothing about what a snapshot answers yet; once the
  // instance is listed, the line has been written.
  void join_room() {
    tarrow_.emplace();
    ASSERT_TRUE(tarrow_->ok());
    ASSERT_TRUE(tarrow_->activate(kRate, 4096));
    ASSERT_TRUE(wait_for_listing(one_instance)) << last_listing_.dump();
    id_ = last_listing_[0]["instance"].get<std::string>();
    EXPECT_TRUE(wait_for_console("registered " + id_ + " (quillon-tarrow) track=None abilities=5"))
        << ::testing::PrintToString(console_);
  }

  // Asks for snapshots on one connection until `done` holds for the listed
  // instances (bounded); the last listing stays in `last_listing_`.
  bool wait_for_listing(const std::function<bool(const Json&)>& done, Ms timeout = 10s) {
    Client c(port_);
    return eventually(
        [&] {
          c.send_line(kSnapshot);
          const auto line = c.read_line();
          const Json reply = line ? Json::parse(*line, nullptr, false) : Json();
          last_listing_ = reply.is_object() ? reply["instances"] : Json();
          return last_listing_.is_array() && done(last_listing_);
        },
        timeout);
  }
  static bool one_instance(const Json& instances) { return instances.size() == 1; }
  static bool no_instance(const Json& instances) { return instances.empty(); }

  bool wait_for_console(std::string_view prefix, Ms timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      const auto line = service_->console_line(std::chrono::duration_cast<Ms>(deadline - Clock::now()));
      if (!line) return false;
      console_.push_back(*line);
      if (line->rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  Json snapshot() {
    Client c(port_);
    c.send_line(kSnapshot);
    return Json::parse(line_or_fail(c));
  }
  std::string listed_instance() {
    const Json s = snapshot();
    return s["instances"].size() == 1 ? s["instances"][0]["instance"].get<std::string>() : std::string();
  }

  // One invoke through the service; the reply line.
  std::string invoke(Client& c, std::uint64_t id, const std::string& ability, const std::string& args,
                     Ms timeout = 30s) {
    c.send_line(invoke_line(id, id_, ability, args));
    return line_or_fail(c, timeout);
  }

  void play(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t at = 0; at < frames; at += 4096) {
      const auto n = std::min<std::size_t>(4096, frames - at);
      tarrow_->process<float>({tarrow_host::test_signal<float>(n, kRate, at)}, 2);
    }
  }

  std::optional<ServiceProcess> service_;
  std::uint16_t port_ = 0;
  std::optional<tarrow_host::TarrowInstance> tarrow_;
  std::string id_;
  Json last_listing_;
  std::vector<std::string> console_;
  std::filesystem::path dir_;
};

TEST_F(RoomE2E, RegistersAndPublishesWhatItPlays) {
  join_room();
  const Json listed = snapshot()["instances"][0];
  EXPECT_EQ(listed["context"].dump(), R"({"host":"vst3","product":"quillon-tarrow","project_id":null,"track_name":null})");
  EXPECT_EQ(listed["abilities"].dump(), R"(["describe","suggest","gain_stage","match_reference","signature"])");
  EXPECT_EQ(id_.rfind("quillon-tarrow-" + std::to_string(::getpid()) + "-", 0), 0u) << id_;

  play(1.0);
  wait_for_listing([](const Json& instances) {
    const Json& analysis = instances.size() == 1 ? instances[0]["analysis"] : Json();
    return analysis.is_object() && analysis["lufs"].get<double>() > -100.0;
  });
  ASSERT_EQ(last_listing_.size(), 1u) << last_listing_.dump();
  const Json analysis = last_listing_[0]["analysis"];
  ASSERT_TRUE(analysis.is_object()) << analysis.dump();
  EXPECT_GT(analysis["revision"].get<std::uint64_t>(), 0u);
  EXPECT_GT(analysis["lufs"].get<double>(), -100.0);  // tuner mute is off in a fresh instance
  EXPECT_EQ(analysis["bands_db"].size(), 15u);
}

TEST_F(RoomE2E, AnswersEveryAbility) {
  join_room();
  play(3.0);
  Client c(port_);
  const std::string describe = invoke(c, 1, "describe", "{}");
  EXPECT_EQ(describe.rfind(R"({"reply":"invoked","id":1,"result":{"hears":{"bands_db":[)", 0), 0u) << describe;
  EXPECT_NE(describe.find(R"("summary":"pickup peaks -6.7 dBFS, floor -10.0 dBFS; 3.0 s in hand")"), std::string::npos)
      << describe;

  const Json suggest = Json::parse(invoke(c, 2, "suggest", "[1,2]"))["result"];
  const Json gain = Json::parse(invoke(c, 3, "gain_stage", "null"))["result"];
  EXPECT_EQ(suggest["proposal"], gain);
  EXPECT_EQ(gain["ability"], "gain_stage");

  const Json rig = Json::parse(invoke(c, 4, "signature", "{}"))["result"];
  EXPECT_EQ(rig["names"].size(), 11u);
  EXPECT_EQ(rig["signature"].size(), 11u);

  const auto wav = dir_ / "lead tone.wav";
  write_tone(wav, 44100, 44100 * 2);
  const std::string args = R"({"reference":)" + json_text(wav) + R"(,"evaluations":4,"seed":11})";
  const std::string first = invoke(c, 5, "match_reference", args);
  const std::string second = invoke(c, 6, "match_reference", args);
  ASSERT_EQ(first.rfind(R"({"reply":"invoked","id":5,"result":)", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.find("\"result\"")), second.substr(second.find("\"result\"")));
  EXPECT_NE(first.find(R"(tone distance to lead tone.wav: )"), std::string::npos) << first;
  EXPECT_NE(first.find(R"( in 4 candidates over 3 s of playing, built-in amp path, 6 knobs")"), std::string::npos);

  const Json ref = Json::parse(invoke(c, 7, "signature", R"({"reference":)" + json_text(wav) + "}"))["result"];
  EXPECT_EQ(ref["signature"].size(), 11u);
  EXPECT_NE(ref["signature"], rig["signature"]);

}

TEST_F(RoomE2E, UnsafeReferencesAreAnsweredAtOnce) {
  join_room();
  const auto one_hz = dir_ / "one.wav";
  write_tone(one_hz, 1, 4);
  Client c(port_);
  const std::string dir = platform::path_to_utf8(dir_);
  const std::string one = platform::path_to_utf8(one_hz);
  std::vector<std::pair<std::string, std::string>> cases = {
      {dir, "reading " + dir + ": Is a directory"},
      {one, one + ": unsupported sample rate 1 Hz"},
  };
#ifdef _WIN32
  cases.emplace_back("NUL", "reading NUL: not a regular file");  // a device
#else
  const std::string fifo = platform::path_to_utf8(dir_ / "pipe.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.emplace_back(fifo, "reading " + fifo + ": not a regular file");
#endif
  std::uint64_t id = 10;
  for (const auto& [path, message] : cases) {
    const auto start = Clock::now();
    const std::string reply = invoke(c, ++id, "signature", R"({"reference":)" + Json(path).dump() + "}", 5s);
    EXPECT_EQ(reply, R"({"reply":"error","id":)" + std::to_string(id) + R"(,"message":)" + Json(message).dump() + "}");
    EXPECT_LT(Clock::now() - start, 3s) << path;
  }
}

TEST_F(RoomE2E, RegistersAgainAfterTheServiceRestarts) {
  join_room();
  // Killed once it is idle. Wine can keep a killed process's socket open for
  // good when the kill lands while one of its threads is busy on it (most
  // likely here: answering the register, then reading again), and the
  // instance would never see its connection end.
  std::this_thread::sleep_for(1s);
  service_.reset();  // killed
  service_.emplace(std::vector<std::string>{"127.0.0.1:" + std::to_string(port_)});
  ASSERT_TRUE(wait_for_console("ostrel-audio-service listening on")) << ::testing::PrintToString(console_);
  // The client pauses 5 s after losing the connection, then registers again
  // under the same id.
  ASSERT_TRUE(wait_for_listing(one_instance, 20s)) << last_listing_.dump();
  EXPECT_EQ(last_listing_[0]["instance"], id_);
  EXPECT_TRUE(wait_for_console("registered " + id_ + " (quillon-tarrow) track=None abilities=5"))
      << ::testing::PrintToString(console_);
}

TEST_F(RoomE2E, ABypassedInstanceIsNotEvicted) {
  join_room();
  tarrow_->set(0, 1.0);  // bypass: nothing new to publish
  const auto until = Clock::now() + 13s;
  while (Clock::now() < until) {
    play(0.05);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(listed_instance(), id_);
  while (auto line = service_->console_line(10ms)) console_.push_back(*line);
  for (const auto& line : console_) EXPECT_EQ(line.find("evicted"), std::string::npos) << line;
}

TEST_F(RoomE2E, DeactivationAndUnloadLeaveNoClientThread) {
  join_room();
  EXPECT_GE(room_threads(), 1);  // the client thread (its publisher inherits the name)
  tarrow_->deactivate();
  // Deactivation joined the threads; the system may still list a joined
  // thread for a moment while it finishes it.
  EXPECT_TRUE(eventually([] { return room_threads() == 0; })) << room_threads();
  ASSERT_TRUE(wait_for_listing(no_instance)) << last_listing_.dump();
  EXPECT_TRUE(wait_for_console("instance " + id_ + " disconnected")) << ::testing::PrintToString(console_);
  // Unloading while registered: destroy and dlclose with the client live.
  ASSERT_TRUE(tarrow_->activate(kRate, 4096));
  ASSERT_TRUE(wait_for_listing(one_instance)) << last_listing_.dump();
  tarrow_.reset();
  EXPECT_TRUE(eventually([] { return room_threads() == 0; })) << room_threads();
}

}  // namespace
