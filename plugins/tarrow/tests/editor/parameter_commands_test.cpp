/*
 * Drives each parameter command through CommandFixture::run and checks both the outcome the page
 * sees and the text log of the host's edit queue. Table rows give the command, its JSON arguments,
 * the expected reply or error, and the edits expected at the host. The host log carries normalized
 * values while replies carry plain ones: input at 24 dB is sent to the host as 1. Store reads
 * after each table confirm what the successful rows wrote. Later tests cover subscriber
 * announcements and raw messages posted through the page bridge.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_test_support.hpp"
#include "tarrow_plugin/params.hpp"

namespace tp = tarrow_plugin;
using rir::Json;
using tarrow_test::failure;
using tarrow_test::PageOutcome;
using tarrow_test::reply;

namespace {

// Builds the expected reply with keys in the order the dumped JSON uses. text and value are pasted
// in raw, so value must already be JSON number text such as 1.0.
std::string value_message(std::uint32_t id, const std::string& text, const std::string& value) {
  return R"({"parameterId":)" + std::to_string(id) + R"(,"text":")" + text + R"(","type":"parameter-value","value":)" +
         value + "}";
}

// Deserialize and missing-argument errors arrive wrapped in literal double quotes, so the expected
// strings carry them too.
std::string deserialize(const std::string& key, const std::string& reason) {
  return "\"Failed to deserialize " + key + ": " + reason + "\"";
}

std::string missing(const std::string& key, const std::string& command) {
  return "\"Missing argument '" + key + "' for command '" + command + "'\"";
}

// Reply of commands that return no value.
const std::string kAck = R"({"ok":true})";
const std::string kInvalid = "invalid parameter";

struct Case {
  std::string name;
  std::string command;
  Json arguments;
  PageOutcome outcome;
  std::vector<std::string> host;  // what reached the host's edit queue
};

class ParameterCommandsTest : public tarrow_test::CommandFixture {
 protected:
  // The log is cleared before each row, so a row's host list holds only what that row caused.
  // Failing rows expect an empty list, meaning nothing reached the host.
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      edits->log.clear();
      EXPECT_EQ(run(c.command, c.arguments), c.outcome);
      EXPECT_EQ(edits->log, c.host);
    }
  }
};

TEST_F(ParameterCommandsTest, SetParameterValueStoresClampsAnnouncesAndReportsToTheHost) {
  // Bypass at 0.5 is On and at 0.49 is Off. Input 100 clamps to 24 dB, sent as 1. Id 3 keeps 2.4
  // unrounded while its text shows 2 st, and the host gets (2.4 + 12) / 24. The id must be a whole
  // number within u32, so 3.0, -1 and 4294967296 fail. Null, array or scalar arguments report
  // parameterId as missing. These edits are a bare set, with no gesture around them.
  check({
      {"bypass on at 0.5", "set_parameter_value", {{"parameterId", 0}, {"value", 0.5}},
       reply(value_message(0, "On", "1.0")), {"set 0 1"}},
      {"bypass off below 0.5", "set_parameter_value", {{"parameterId", 0}, {"value", 0.49}},
       reply(value_message(0, "Off", "0.0")), {"set 0 0"}},
      {"input clamped to its range", "set_parameter_value", {{"parameterId", 1}, {"value", 100}},
       reply(value_message(1, "24.0 dB", "24.0")), {"set 1 1"}},
      {"switch on", "set_parameter_value", {{"parameterId", 64}, {"value", 0.7}},
       reply(value_message(64, "On", "1.0")), {"set 64 1"}},
      {"switch off", "set_parameter_value", {{"parameterId", 64}, {"value", -3}},
       reply(value_message(64, "Off", "0.0")), {"set 64 0"}},
      {"stepped row kept unrounded", "set_parameter_value", {{"parameterId", 3}, {"value", 2.4}},
       reply(value_message(3, "2 st", "2.4000000953674316")), {fmt::format("set 3 {}", double((2.4f + 12.0f) / 24.0f))}},
      {"extra members ignored", "set_parameter_value", {{"parameterId", 5}, {"value", 0}, {"x", "y"}},
       reply(value_message(5, "0.0 dB", "0.0")), {"set 5 0.5"}},
      {"id past the last parameter", "set_parameter_value", {{"parameterId", 85}, {"value", 1}}, failure(kInvalid), {}},
      {"id as fraction", "set_parameter_value", {{"parameterId", 3.0}, {"value", 1}},
       failure(deserialize("parameterId", "invalid value: number, expected u32")), {}},
      {"negative id", "set_parameter_value", {{"parameterId", -1}, {"value", 1}},
       failure(deserialize("parameterId", "invalid value: number, expected u32")), {}},
      {"id past u32", "set_parameter_value", {{"parameterId", 4294967296}, {"value", 1}},
       failure(deserialize("parameterId", "invalid value: number, expected u32")), {}},
      {"id as text", "set_parameter_value", {{"parameterId", "3"}, {"value", 1}},
       failure(deserialize("parameterId", "invalid value: string, expected u32")), {}},
      {"value as text", "set_parameter_value", {{"parameterId", 3}, {"value", "1"}},
       failure(deserialize("value", "invalid type: string, expected f64")), {}},
      {"no arguments", "set_parameter_value", Json(nullptr), failure(missing("parameterId", "set_parameter_value")), {}},
      {"arguments as array", "set_parameter_value", Json::array({1, 2}),
       failure(missing("parameterId", "set_parameter_value")), {}},
      {"arguments as scalar", "set_parameter_value", Json(3), failure(missing("parameterId", "set_parameter_value")),
       {}},
      {"value missing", "set_parameter_value", {{"parameterId", 3}}, failure(missing("value", "set_parameter_value")),
       {}},
  });
  // As these reads show, the store's value index is one less than the id: value(0) is id 1 clamped
  // to 24, and value(2) is id 3's unrounded 2.4.
  EXPECT_FLOAT_EQ(store->value(0), 24.0f);
  EXPECT_FLOAT_EQ(store->value(2), 2.4f);
  // Bypass ends off because the 0.49 row ran after the 0.5 row.
  EXPECT_FALSE(store->bypass());
}

TEST_F(ParameterCommandsTest, SetParameterValuesAppliesFlatPairsInOrder) {
  auto values = [](Json data) { return Json{{"data", std::move(data)}}; };
  // data is flat id/value pairs. Ids are truncated (3.9 becomes 3), and a negative id lands on
  // bypass id 0. Ids past the last are skipped while the reply stays ok. An odd length fails with
  // nothing sent. Id 5 written twice sends -3 as (-3 + 24) / 48 = 0.4375 and then 2, in order.
  check({
      {"fractional id truncated", "set_parameter_values", values({3.9, 0.5}), reply(kAck),
       {fmt::format("set 3 {}", double((0.5f + 12.0f) / 24.0f))}},
      {"negative id is the bypass", "set_parameter_values", values({-2, 1}), reply(kAck), {"set 0 1"}},
      {"ids past the last skipped", "set_parameter_values", values({100, 1, 1e12, 1}), reply(kAck), {}},
      {"odd length", "set_parameter_values", values({1}), failure("data must be flat id/value pairs"), {}},
      {"empty", "set_parameter_values", values(Json::array()), reply(kAck), {}},
      {"same id twice in order", "set_parameter_values", values({5, -3, 5, 2}), reply(kAck),
       {"set 5 0.4375", fmt::format("set 5 {}", double((2.0f + 24.0f) / 48.0f))}},
      {"not an array", "set_parameter_values", values("x"),
       failure(deserialize("data", "invalid type: string, expected a sequence")), {}},
      {"element not a number", "set_parameter_values", values({1, "a"}),
       failure(deserialize("data", "invalid type: string, expected f64")), {}},
      {"missing", "set_parameter_values", Json::object(), failure(missing("data", "set_parameter_values")), {}},
  });
  // Bypass is on from the -2 row, and value(4) holds id 5's last write of 2.
  EXPECT_TRUE(store->bypass());
  EXPECT_FLOAT_EQ(store->value(4), 2.0f);
}

TEST_F(ParameterCommandsTest, TextAndResetEditInsideOneGesture) {
  // Unlike set_parameter_value, text and reset wrap their single set in begin and end for the same
  // id. Text is trimmed and matched to labels, so " On " becomes On and "squash" becomes Squash at
  // 2.0, sent as 1. A dB suffix is accepted. Unreadable text fails with nothing sent. The gate
  // default -75.5 is sent as (-75.5 + 96) / 96.
  check({
      {"switch by text", "set_parameter_text", {{"parameterId", 64}, {"text", " On "}},
       reply(value_message(64, "On", "1.0")), {"begin 64", "set 64 1", "end 64"}},
      {"number with unit", "set_parameter_text", {{"parameterId", 1}, {"text", "12 dB"}},
       reply(value_message(1, "12.0 dB", "12.0")), {"begin 1", "set 1 0.75", "end 1"}},
      {"label", "set_parameter_text", {{"parameterId", 7}, {"text", "squash"}},
       reply(value_message(7, "Squash", "2.0")), {"begin 7", "set 7 1", "end 7"}},
      {"unreadable text", "set_parameter_text", {{"parameterId", 1}, {"text", "loud"}}, failure(kInvalid), {}},
      {"id past the last", "set_parameter_text", {{"parameterId", 85}, {"text", "1"}}, failure(kInvalid), {}},
      {"text not a string", "set_parameter_text", {{"parameterId", 1}, {"text", 1}},
       failure(deserialize("text", "invalid type: number, expected a string")), {}},
      {"gate default", "reset_parameter_to_default", {{"parameterId", 2}},
       reply(value_message(2, "-75.5 dB", "-75.5")),
       {"begin 2", fmt::format("set 2 {}", double((-75.5f + 96.0f) / 96.0f)), "end 2"}},
      {"ping-pong default off", "reset_parameter_to_default", {{"parameterId", 81}},
       reply(value_message(81, "Off", "0.0")), {"begin 81", "set 81 0", "end 81"}},
      {"sync default on", "reset_parameter_to_default", {{"parameterId", 82}}, reply(value_message(82, "On", "1.0")),
       {"begin 82", "set 82 1", "end 82"}},
      {"bypass default off", "reset_parameter_to_default", {{"parameterId", 0}},
       reply(value_message(0, "Off", "0.0")), {"begin 0", "set 0 0", "end 0"}},
      {"reset past the last", "reset_parameter_to_default", {{"parameterId", 85}}, failure(kInvalid), {}},
  });
}

TEST_F(ParameterCommandsTest, GesturesReachTheHostOnlyForParameters) {
  // Gesture commands go to the host without pairing checks, so an end with no begin still goes
  // out. Ids 85 and up fail.
  check({
      {"begin", "begin_parameter_gesture", {{"parameterId", 22}}, reply(kAck), {"begin 22"}},
      {"end", "end_parameter_gesture", {{"parameterId", 22}}, reply(kAck), {"end 22"}},
      {"end without begin goes through", "end_parameter_gesture", {{"parameterId", 0}}, reply(kAck), {"end 0"}},
      {"begin past the last", "begin_parameter_gesture", {{"parameterId", 1000}}, failure(kInvalid), {}},
      {"end past the last", "end_parameter_gesture", {{"parameterId", 85}}, failure(kInvalid), {}},
      {"begin without id", "begin_parameter_gesture", Json::object(),
       failure(missing("parameterId", "begin_parameter_gesture")), {}},
  });
  // Every begin in the table was ended, so nothing is left open.
  EXPECT_TRUE(open_gestures->empty());
  run("begin_parameter_gesture", {{"parameterId", 84}});
  run("begin_parameter_gesture", {{"parameterId", 3}});
  // Left open as 84 then 3, the gestures come back from take() as 3, 84.
  EXPECT_EQ(open_gestures->take(), (std::vector<std::uint32_t>{3, 84}));
}

TEST_F(ParameterCommandsTest, ReadsChangeNothing) {
  // The audio context is set first so get_audio_context has values to report. None of these reads
  // send anything to the host.
  store->set_audio_context(48000.0f, 512, true);
  check({
      {"switch never written has its default", "get_parameter_state", {{"parameterId", 64}},
       reply(value_message(64, "On", "1.0")), {}},
      {"bypass", "get_parameter_state", {{"parameterId", 0}}, reply(value_message(0, "Off", "0.0")), {}},
      {"past the last", "get_parameter_state", {{"parameterId", 85}}, failure(kInvalid), {}},
      {"audio context", "get_audio_context", Json(nullptr),
       reply(R"({"active":true,"blockSize":512,"sampleRate":48000.0})"), {}},
  });
  store->set_audio_context(0.0f, 0, false);
  // After resetting the context to zero and inactive, an empty object as arguments is accepted
  // just like null.
  EXPECT_EQ(run("get_audio_context", Json::object()), reply(R"({"active":false,"blockSize":0,"sampleRate":0.0})"));
}

TEST_F(ParameterCommandsTest, ControlMapNamesEveryParameterByItsKey) {
  const PageOutcome outcome = run("get_control_map", Json(nullptr));
  ASSERT_TRUE(outcome.ok) << outcome;
  const Json map = Json::parse(outcome.text);
  // Exactly two members: 63 continuous keys and 21 switch keys. The switch ids checked run from 64
  // to 84.
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map["params"].size(), 63u);
  EXPECT_EQ(map["switches"].size(), 21u);
  const std::vector<std::pair<std::string, int>> params = {{"input", 1}, {"amp.gain", 22}, {"metro.pan", 63}};
  for (const auto& [key, id] : params) EXPECT_EQ(map["params"][key], id) << key;
  const std::vector<std::pair<std::string, int>> switches = {
      {"gate.on", 64}, {"dly.pingpong", 81}, {"dly.sync", 82}, {"metro.on", 83}, {"tuner.mute", 84}};
  for (const auto& [key, id] : switches) EXPECT_EQ(map["switches"][key], id) << key;
  EXPECT_FALSE(map["switches"].contains("tuner.live"));
}

TEST_F(ParameterCommandsTest, EditsAreAnnouncedToParameterSubscribersOnly) {
  subscriptions->subscribe(tp::SubscriptionKind::Parameters, rir::Channel(handle(), 7));
  subscriptions->subscribe(tp::SubscriptionKind::UiState, rir::Channel(handle(), 8));
  // Of the three pairs, id 99 is skipped, and the read and the failed write announce nothing. That
  // leaves two announcements for id 5, all on parameter channel 7 and none on UI-state channel 8.
  run("set_parameter_values", {{"data", {5, -3, 5, 2, 99, 1}}});
  run("get_parameter_state", {{"parameterId", 5}});
  run("set_parameter_value", {{"parameterId", 85}, {"value", 1}});
  EXPECT_TRUE(take_scripts().empty()) << "delivered inside the command";
  pump();
  const auto scripts = take_scripts();
  const auto message = [](const std::string& m, int index) {
    return "window.__RIR_INTERNALS__.runCallback(7, {\"message\":" + m + ",\"index\":" + std::to_string(index) + "})";
  };
  const auto end = [](int index) {
    return "window.__RIR_INTERNALS__.runCallback(7, {\"end\":true,\"index\":" + std::to_string(index) + "})";
  };
  // Each announcement is a message followed by an end marker, with indexes 0 and 1, then 1 and 2.
  EXPECT_EQ(scripts, (std::vector<std::string>{message(value_message(5, "-3.0 dB", "-3.0"), 0), end(1),
                                               message(value_message(5, "2.0 dB", "2.0"), 1), end(2)}));
}

TEST_F(ParameterCommandsTest, PageMessagesGetTheirRepliesThroughTheBridge) {
  struct BridgeCase {
    std::string body;
    std::string script;
  };
  // The object form names the command, the callback and error slots, and the arguments under
  // inner. Success calls invoke[callback] with the reply, and failure calls invoke[error] with an
  // Error that keeps the quoted message. The array form with an unknown command reports to slot 4,
  // its last element.
  const std::vector<BridgeCase> cases = {
      {R"({"cmd":"get_parameter_state","callback":1,"error":2,"inner":{"parameterId":1}})",
       "window.__RIR_INTERNALS__.invoke[1](" + value_message(1, "0.0 dB", "0.0") + ")"},
      {R"({"cmd":"get_parameter_state","callback":1,"error":2,"inner":{"parameterId":85}})",
       R"(window.__RIR_INTERNALS__.invoke[2](new Error("invalid parameter")))"},
      {R"({"cmd":"get_parameter_state","callback":1,"error":2})",
       R"(window.__RIR_INTERNALS__.invoke[2](new Error("\"Missing argument 'parameterId' for command 'get_parameter_state'\"")))"},
      {R"(["nope",3,4])", R"(window.__RIR_INTERNALS__.invoke[4](new Error("Command not found: nope")))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    view().post_message(c.body);
    pump();
    // Scripts are taken after each pump, so each body must produce exactly one script.
    EXPECT_EQ(take_scripts(), std::vector<std::string>{c.script});
  }
}

}  // namespace
