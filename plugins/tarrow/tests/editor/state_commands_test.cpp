/*
 * Drives the editor's page commands through the fixture's run helper and checks each reply or
 * failure against the exact JSON text the page receives. It covers metadata and runtime context,
 * the stored UI state with its broadcast to subscribers and its size cap, log entries sent from
 * the page, subscription bookkeeping, host-window focus, and the full set of registered commands.
 * Tests that look at what subscribers were sent call pump before reading the page's scripts with
 * take_scripts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_test_support.hpp"
#include "platform/os_info.hpp"
#include "veva_clap_adapter/ffi.hpp"
#include "tarrow_plugin/saved_state.hpp"
#include "veva_log/sink.hpp"

namespace tp = tarrow_plugin;
namespace vca = veva_clap_adapter;
using rir::Json;
using tarrow_test::failure;
using tarrow_test::PageOutcome;
using tarrow_test::reply;

namespace {

// The reply body for commands that report plain success and carry no other data, such as
// write_to_log, unsubscribing and focusing.
const std::string kAck = R"({"ok":true})";

// An empty subclass, so every TEST_F here shares CommandFixture's registry, subscriptions,
// ui_state and fake page under one suite name.
class StateCommandsTest : public tarrow_test::CommandFixture {};

TEST_F(StateCommandsTest, MetadataAndRuntimeContext) {
  // Metadata takes no arguments, so a JSON null is passed, and the reply is the plug-in's fixed
  // identity.
  EXPECT_EQ(run("get_plugin_metadata", Json(nullptr)),
            reply(R"({"companyName":"Quillon","pluginId":"com.quillon.tarrow","pluginName":"Quillon Tarrow",)"
                  R"("version":"0.1.0"})"));
  // With the fixture's default host context nothing is recognised, so family, name and format fall
  // back to unknown values while os and processName still come through.
  EXPECT_EQ(run("get_frontend_runtime_context", Json::object()),
            reply(R"({"hostFamily":"unknown","hostName":"Unknown","os":"linux","pluginFormat":"unknown",)"
                  R"("processName":"tarrow_host"})"));
}

// Calls frontend_runtime_context directly with a hand-built HostContext, so each host kind and
// plugin format can be checked without going through the command layer.
TEST(FrontendRuntimeContext, NamesTheHostAndTheSystem) {
  struct Case {
    vca::HostApplication host;
    vca::PluginFormat format;
    std::string family;
    std::string format_text;
  };
  // Each row pairs a host kind with the family text it must map to, and a format with its text;
  // PluginFormat::Other maps to "unknown", as does an unrecognised host.
  const std::vector<Case> cases = {
      {vca::HostApplication::AbletonLive, vca::PluginFormat::Au, "ableton-live", "au"},
      {vca::HostApplication::SteinbergCubase, vca::PluginFormat::Vst3, "steinberg-cubase", "vst3"},
      {vca::HostApplication::Reaper, vca::PluginFormat::Aax, "reaper", "aax"},
      {vca::HostApplication::Waveburner, vca::PluginFormat::Other, "waveburner", "unknown"},
      {vca::HostApplication::Unrecognised, vca::PluginFormat::Other, "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    vca::HostContext host;
    // The os is taken from the running platform, so the expected text below matches on any build
    // machine.
    host.os = platform::os_name();
    host.host.kind = c.host;
    // display_name and executable_name must come out unchanged as hostName and processName,
    // whatever the host kind.
    host.host.display_name = "Some Host";
    host.host.executable_name = "host.exe";
    host.format = c.format;
    // Comparing dump() text also fixes the key order, which is alphabetical here.
    EXPECT_EQ(tp::frontend_runtime_context(host).dump(),
              R"({"hostFamily":")" + c.family + R"(","hostName":"Some Host","os":")" +
                  std::string(platform::os_name()) + R"(","pluginFormat":")" + c.format_text +
                  R"(","processName":"host.exe"})");
  }
}

// Channel 3 subscribes to UI state and channel 4 to parameters, so the broadcast check below can
// show that UI-state changes reach only the UI-state subscriber.
TEST_F(StateCommandsTest, UiStateIsStoredBroadcastAndCapped) {
  subscriptions->subscribe(tp::SubscriptionKind::UiState, rir::Channel(handle(), 3));
  subscriptions->subscribe(tp::SubscriptionKind::Parameters, rir::Channel(handle(), 4));
  // Before any set, the stored UI state is empty text.
  EXPECT_EQ(run("get_ui_state", Json(nullptr)), reply(R"({"type":"ui-state","uiState":""})"));
  // The text mixes a quote, a closing script tag and U+2028 to show that all three are stored and
  // echoed unchanged; the reply carries U+2028 as raw UTF-8, not as an escape.
  EXPECT_EQ(run("set_ui_state", {{"uiState", "a\"b</script>\u2028"}}),
            reply(R"({"type":"ui-state","uiState":"a\"b</script>)" "\u2028" R"("})"));
  EXPECT_EQ(ui_state->get(), "a\"b</script>\u2028");
  // Setting empty text is accepted and replaces the previous value; this is the second broadcast
  // counted below.
  EXPECT_EQ(run("set_ui_state", {{"uiState", ""}}), reply(R"({"type":"ui-state","uiState":""})"));
  pump();
  const auto scripts = take_scripts();
  ASSERT_EQ(scripts.size(), 4u);  // two messages, each with its end marker, to channel 3 only
  // rfind with position 0 is a prefix test, so every script must start with the callback for
  // channel 3.
  for (const auto& s : scripts) EXPECT_EQ(s.rfind("window.__RIR_INTERNALS__.runCallback(3, ", 0), 0u) << s;

  // Seeds a known value so the refused oversize set can be shown to leave the store untouched.
  ui_state->set("kept");
  // One byte over kMaxUiStateBytes; the message gives both the length and the cap, 8388609 and
  // 8388608.
  EXPECT_EQ(run("set_ui_state", {{"uiState", std::string(tp::kMaxUiStateBytes + 1, 'x')}}),
            failure("uiState is too long: 8388609 bytes, at most 8388608 bytes can be saved"));
  EXPECT_EQ(ui_state->get(), "kept");

  // A number where a string is expected fails deserialisation, and the error text is itself a JSON
  // string, hence the inner quotes.
  EXPECT_EQ(run("set_ui_state", {{"uiState", 5}}),
            failure(R"("Failed to deserialize uiState: invalid type: number, expected a string")"));
  // An empty object lacks the argument entirely, which gets its own missing-argument message
  // naming the command.
  EXPECT_EQ(run("set_ui_state", Json::object()),
            failure(R"("Missing argument 'uiState' for command 'set_ui_state'")"));
}

// The cap exists so that whatever the page stores can be loaded again: the
// cap is set so that six saved bytes per stored byte, plus the values, stay
// within the host-state load limit. Here the widest bytes are checked to save
// to at most six bytes each.
TEST(UiStateCap, SavedTextTakesAtMostSixBytesPerByte) {
  // Each unit is repeated until the text reaches at least 64 KiB; a multi-byte unit may go
  // slightly past that, which the bound still covers because it uses text.size().
  const std::size_t n = 64 * 1024;
  // The empty document's size is subtracted below, so only the growth caused by the text is
  // compared against six bytes per byte.
  const std::string empty_document = tp::write_saved_state(tp::ParamValues{}, "");
  // The units are two control bytes, the quote, the backslash, a lone 0xFF byte that is not valid
  // UTF-8, the three-byte U+2028 and '<', each of which the writer may escape.
  for (const std::string unit : {"\x01", "\x1f", "\"", "\\", "\xff", "\xe2\x80\xa8", "<"}) {
    std::string text;
    while (text.size() < n) text += unit;
    const std::size_t saved = tp::write_saved_state(tp::ParamValues{}, text).size() - empty_document.size();
    EXPECT_LE(saved, 6 * text.size()) << testing::PrintToString(unit);
  }
  // Fails if either constant changes so that a UI state at the full cap could no longer be loaded.
  EXPECT_LE(6 * tp::kMaxUiStateBytes + empty_document.size(), veva_clap_adapter::ffi::kMaxStateBytes);
}

// Each case gives the entry argument, the expected reply or failure, and the records the frontend
// target must receive; failing cases expect no record at all.
TEST_F(StateCommandsTest, WriteToLogReadsObjectsAndArrays) {
  struct Case {
    Json entry;
    PageOutcome outcome;
    std::vector<veva_log::CapturedRecord> records;
  };
  using L = veva_log::Level;
  // Every deserialisation failure shares this prefix and is a JSON-quoted string.
  const auto bad = [](const std::string& reason) {
    return failure("\"Failed to deserialize entry: " + reason + "\"");
  };
  // Entries are either objects with level, message and optional data, or arrays of two or three
  // elements in that order. A null data adds nothing, any other data is appended as " data=" plus
  // its JSON with object keys sorted, and unknown object keys are ignored. Levels must be one of
  // the four lowercase names.
  const std::vector<Case> cases = {
      {{{"level", "info"}, {"message", "x"}}, reply(kAck), {{L::Info, "frontend", "x"}}},
      {{{"level", "info"}, {"message", "x"}, {"data", nullptr}}, reply(kAck), {{L::Info, "frontend", "x"}}},
      {{{"level", "debug"}, {"message", "x"}, {"data", {1, 2}}}, reply(kAck), {{L::Debug, "frontend", "x data=[1,2]"}}},
      {{{"level", "error"}, {"message", "x"}, {"other", 1}}, reply(kAck), {{L::Error, "frontend", "x"}}},
      {Json::array({"warn", "y"}), reply(kAck), {{L::Warn, "frontend", "y"}}},
      {Json::array({"error", "z", {{"b", 1}, {"a", "\""}}}), reply(kAck),
       {{L::Error, "frontend", R"(z data={"a":"\"","b":1})"}}},
      {{{"level", "INFO"}, {"message", "x"}},
       bad("unknown variant `INFO`, expected one of `debug`, `info`, `warn`, `error`"), {}},
      {Json::array({"trace", "x"}), bad("unknown variant `trace`, expected one of `debug`, `info`, `warn`, `error`"),
       {}},
      {{{"message", "x"}}, bad("missing field `level`"), {}},
      {{{"level", "info"}}, bad("missing field `message`"), {}},
      {{{"level", "info"}, {"message", 5}}, bad("invalid type: number, expected a string"), {}},
      {{{"level", 1}, {"message", "x"}}, bad("invalid type: number, expected a level string"), {}},
      {Json::array({"info"}), bad("invalid length 1, expected 2 or 3 elements"), {}},
      {Json::array({"info", "x", 1, 2}), bad("trailing elements: invalid length 4, expected 2 or 3 elements"), {}},
      {Json("info"), bad("invalid type: string, expected struct FrontendLogEntry"), {}},
  };
  // Each case gets a fresh capture, so records from one case cannot leak into the next.
  for (const auto& c : cases) {
    // SCOPED_TRACE labels any failure with the entry's JSON, so a failing row can be identified.
    SCOPED_TRACE(c.entry.dump());
    veva_log::ScopedLogCapture capture;
    EXPECT_EQ(run("write_to_log", {{"entry", c.entry}}), c.outcome);
    std::vector<veva_log::CapturedRecord> frontend;
    // Only records for the frontend target are compared, so anything the command layer logs under
    // other targets does not disturb the check.
    for (const auto& r : capture.records()) {
      if (r.target == "frontend") frontend.push_back(r);
    }
    EXPECT_EQ(frontend, c.records);
  }
  // With no entry argument at all, the failure is the missing-argument message, not a
  // deserialisation error.
  EXPECT_EQ(run("write_to_log", Json::object()), failure(R"("Missing argument 'entry' for command 'write_to_log'")"));
}

TEST_F(StateCommandsTest, LongLogMessagesAreCutAtACharacterBoundary) {
  veva_log::ScopedLogCapture capture;
  // A two-byte character straddles the limit.
  std::string message(tp::kMaxFrontendLogBytes - 1, 'a');
  // The é starts on the last byte inside the limit, so keeping it whole would overrun by one byte;
  // the cut falls before it and keeps only the a's.
  message += "\xC3\xA9" + std::string(100, 'b');
  // The entry is sent in array form, level first and then the message.
  ASSERT_EQ(run("write_to_log", {{"entry", {"info", message}}}), reply(kAck));
  const auto lines = capture.messages("frontend");
  ASSERT_EQ(lines.size(), 1u);
  // The kept part is exactly the a's, with no half character, followed by the cut marker.
  EXPECT_EQ(lines[0], std::string(tp::kMaxFrontendLogBytes - 1, 'a') + " [cut: 8293 bytes]");
}

// Subscription ids start at 1 and count up across both kinds; both subscriptions here share page
// channel 9.
TEST_F(StateCommandsTest, SubscriptionsCountUpAndEnd) {
  EXPECT_EQ(run("subscribe_parameters", {{"channel", "__CHANNEL__:9"}}), reply(R"({"ok":true,"subscriptionId":1})"));
  EXPECT_EQ(run("subscribe_ui_state", {{"channel", "__CHANNEL__:9"}}), reply(R"({"ok":true,"subscriptionId":2})"));
  EXPECT_EQ(subscriptions->size(), 2u);
  pump();
  EXPECT_TRUE(take_scripts().empty()) << "nothing is sent on subscribing";

  // Unsubscribing always acknowledges. Repeating id 1 and using an id that was never issued both
  // succeed, and only the first call removes anything.
  EXPECT_EQ(run("unsubscribe_gui_subscription", {{"subscriptionId", 1}}), reply(kAck));
  EXPECT_EQ(run("unsubscribe_gui_subscription", {{"subscriptionId", 1}}), reply(kAck));
  EXPECT_EQ(run("unsubscribe_gui_subscription", {{"subscriptionId", 77}}), reply(kAck));
  EXPECT_EQ(subscriptions->size(), 1u);
  pump();
  // Ending subscription 1 sends channel 9 a single end marker at index 0.
  EXPECT_EQ(take_scripts(),
            std::vector<std::string>{R"(window.__RIR_INTERNALS__.runCallback(9, {"end":true,"index":0}))"});

  // A channel argument is refused when it is absent, when it is not a string, or when it is not in
  // the __CHANNEL__:ID form, and each case has its own message.
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json::object(), R"("Missing channel argument 'channel'")"},
      {{{"channel", 5}}, R"("Failed to deserialize channel ID: invalid type: number, expected a string")"},
      {{{"channel", "abc"}}, R"("Invalid channel value 'abc', expected a string in the '__CHANNEL__:ID' format")"},
  };
  for (const auto& [args, text] : refused) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(run("subscribe_parameters", args), failure(text));
  }
  // A non-numeric id after the prefix fails with a parse error; only the opening of its text is
  // checked.
  const PageOutcome bad_id = run("subscribe_ui_state", {{"channel", "__CHANNEL__:x"}});
  EXPECT_FALSE(bad_id.ok);
  EXPECT_EQ(bad_id.text.rfind("\"Failed to parse channel ID: ", 0), 0u) << bad_id;
  // A negative id fails to deserialise as an unsigned 64-bit value.
  EXPECT_EQ(run("unsubscribe_gui_subscription", {{"subscriptionId", -1}}),
            failure(R"("Failed to deserialize subscriptionId: invalid value: number, expected u64")"));
  // None of the refused calls changed the subscription count.
  EXPECT_EQ(subscriptions->size(), 1u);
}

TEST_F(StateCommandsTest, FocusGoesBackToTheHostWindow) {
  // focus_host_window takes no arguments and records one focus request on the fake view.
  EXPECT_EQ(run("focus_host_window", Json(nullptr)), reply(kAck));
  EXPECT_EQ(view().focus_requests, 1);
  // A failing native request is the webview layer's to log; the page sees success.
  view().fail_next = "no focus";
  // fail_next makes the next native request fail, yet the reply is still the plain
  // acknowledgement.
  EXPECT_EQ(run("focus_host_window", Json(nullptr)), reply(kAck));

  // The handle is copied before the owning view is reset, so the command can be invoked against a
  // page that no longer exists.
  const rir::WebView closed = handle();
  owner_.reset();
  // The handler is called directly instead of through run and polled once with a null waker, so it
  // must finish on that first poll.
  auto handler = registry->find("focus_host_window");
  const Json none;
  auto outcome = handler->call(rir::CommandInvocation{"focus_host_window", none, closed})
                     ->poll(pellamy_run_loop::Waker(nullptr));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok);
  // With the view closed, the failure is reported to the page, unlike the failing native request
  // above.
  EXPECT_EQ(outcome->value, Json("focus_parent failed: WebView is closed"));
}

// One registry gets the page commands and another gets only the resize and cursor commands, to
// show that the page set is 18 commands plus exactly the window ones.
TEST_F(StateCommandsTest, TheWindowCommandsComeWithThePageCommands) {
  auto all = rir::CommandRegistry::create();
  tp::register_frontend_commands(all, context());
  auto window_only = rir::CommandRegistry::create();
  veva_rir_gui::register_resize_commands(*window_only, {});
  veva_rir_gui::register_cursor_command(*window_only);
  // Adding or removing a page command means changing both the 18 here and the name list below.
  EXPECT_EQ(all->size(), 18u + window_only->size());
  for (const char* name :
       {"get_plugin_metadata", "write_to_log", "get_frontend_runtime_context", "get_ui_state", "set_ui_state",
        "get_parameter_state", "get_audio_context", "get_control_map", "set_parameter_values", "set_parameter_text",
        "reset_parameter_to_default", "begin_parameter_gesture", "set_parameter_value", "end_parameter_gesture",
        "subscribe_parameters", "subscribe_ui_state", "unsubscribe_gui_subscription", "focus_host_window"}) {
    // Each of the 18 page command names must be registered and found.
    EXPECT_NE(all->find(name), nullptr) << name;
  }
}

}  // namespace
