/*
 * Drives the resize and cursor commands through a real webview session on the fake host. Page
 * messages are posted to the fake view, the GUI loop is pumped, and the script the session answers
 * with is compared with the expected callback call. A shared GuiSizeState and scale cell link the
 * commands to the test. A scripted host handle records each resize request and can refuse it or
 * store a size while answering. Checks cover the host pixels asked for, the logical bounds given
 * to the webview, the stored size and its change counter.
 */
#include "veva_rir_gui/resize_commands.hpp"

#include <gtest/gtest.h>

#include "gui_rig.hpp"
#include "rir/builder.hpp"
#include "veva_log/sink.hpp"

namespace {

using namespace veva_rir_gui_test;
using veva_log::Level;

// A host whose answer to a resize request a test scripts.
class ScriptedHostGui final : public vca::HostGuiHandle {
 public:
  // The during hook runs before the refusal is decided, so a size it stores stays stored even when
  // the request is then refused.
  vca::Status request_resize(std::uint32_t w, std::uint32_t h) override {
    asked.push_back({w, h});
    if (during) during(w, h);
    if (refuse) return vca::PluginError::message("host rejected GUI resize request");
    return {};
  }
  std::vector<vrg::GuiSize> asked;
  bool refuse = false;
  std::function<void(std::uint32_t, std::uint32_t)> during;
};

class ResizeCommandsTest : public GuiRig {
 protected:
  void SetUp() override {
    GuiRig::SetUp();
    // create returns the size state together with the scale cell it shares; the limits are minimum
    // width, minimum height, maximum width, maximum height, as the clamped cases below show.
    std::tie(size_state_, scale_) = vrg::GuiSizeState::create(1320, 860, {1100, 720, 2560, 1600});
    host_gui_ = std::make_shared<ScriptedHostGui>();
    auto registry = rir::CommandRegistry::create();
    // Both commands are registered before the session is created, because the session is built on
    // this registry.
    vrg::register_resize_commands(*registry, {size_state_, scale_, host_gui_});
    vrg::register_cursor_command(*registry);
    auto session = vrg::create_webview_session(config(), registry);
    ASSERT_TRUE(session);
    session_ = std::move(session).value();
  }
  void TearDown() override {
    // The session is dropped while the rig still holds the GUI lease; the rig's teardown then
    // pumps the loop and releases the lease.
    session_.reset();
    GuiRig::TearDown();
  }

  // Invokes a command as the page would; the script that answered it.
  std::string invoke(const std::string& command, const std::string& inner) {
    // Scripts are cleared first so that the last one left afterwards is this command's answer;
    // callback 1 and error 2 are the ids that ok and failed call back into.
    view().scripts.clear();
    view().post_message(R"({"cmd":")" + command + R"(","callback":1,"error":2,"inner":)" + inner + "}");
    pump_gui();
    return view().scripts.empty() ? std::string("(no answer)") : view().scripts.back();
  }
  static std::string ok(const std::string& json) { return "window.__RIR_INTERNALS__.invoke[1](" + json + ")"; }
  static std::string failed(const std::string& text) {
    // The error text is dumped as a JSON string, so any quotes in it come out escaped inside the
    // Error constructor.
    return "window.__RIR_INTERNALS__.invoke[2](new Error(" + rir::Json(text).dump() + "))";
  }

  std::shared_ptr<vrg::GuiSizeState> size_state_;
  std::shared_ptr<vrg::GuiScaleCell> scale_;
  std::shared_ptr<ScriptedHostGui> host_gui_;
  std::unique_ptr<vrg::WebViewSession> session_;
};

TEST_F(ResizeCommandsTest, RequestsBecomeHostPixelsWithinLimits) {
  struct Case {
    double scale;
    bool unscaled;
    std::string request;
    vrg::GuiSize asked;
    std::string reply;
    double bounds_width, bounds_height;
  };
  // The logical request times the scale gives host pixels, clamped per axis and rounded; the reply
  // and the bounds are those pixels divided by the scale. Trace: 600x400 at 1.5 is 900x600, raised
  // to the minimum 1100x720, so the reply is 733.33x480. With unscaled sizes the scale of 2.0 is
  // ignored, and 1200.4x800.6 rounds to 1200x801. A three-element array is read positionally, and
  // a whole dragId is accepted and ignored. Reply keys come out in alphabetical order as
  // floating-point numbers.
  const Case cases[] = {
      {1.5, false, R"({"width":1000,"height":600})", {1500, 900}, R"({"height":600.0,"ok":true,"width":1000.0})", 1000,
       600},
      {1.5, false, R"({"width":600,"height":400})", {1100, 720},
       R"({"height":480.0,"ok":true,"width":733.3333333333334})", 1100 / 1.5, 480},
      {1.0, false, R"({"width":5000,"height":100})", {2560, 720}, R"({"height":720.0,"ok":true,"width":2560.0})", 2560,
       720},
      {1.0, false, R"({"width":-20,"height":0})", {1100, 720}, R"({"height":720.0,"ok":true,"width":1100.0})", 1100,
       720},
      {2.0, true, R"({"width":1200.4,"height":800.6})", {1200, 801}, R"({"height":801.0,"ok":true,"width":1200.0})",
       1200, 801},
      {1.0, false, R"([1400,900,null])", {1400, 900}, R"({"height":900.0,"ok":true,"width":1400.0})", 1400, 900},
      {1.0, false, R"({"width":1400,"height":900,"dragId":7})", {1400, 900},
       R"({"height":900.0,"ok":true,"width":1400.0})", 1400, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    scale_->set(c.scale);
    size_state_->set_unscaled_sizes(c.unscaled);
    host_gui_->asked.clear();
    view().bounds.clear();
    const auto counter = size_state_->change_counter();
    EXPECT_EQ(invoke("request_gui_resize", R"({"request":)" + c.request + "}"), ok(c.reply));
    EXPECT_EQ(host_gui_->asked, (std::vector<vrg::GuiSize>{c.asked}));
    ASSERT_EQ(view().bounds.size(), 1u);
    EXPECT_DOUBLE_EQ(view().bounds[0].size.width, c.bounds_width);
    EXPECT_DOUBLE_EQ(view().bounds[0].size.height, c.bounds_height);
    EXPECT_EQ(view().bounds[0].size.unit, rir::Unit::Logical);
    EXPECT_EQ(size_state_->size(), c.asked);
    // Each accepted request counts as exactly one store.
    EXPECT_EQ(size_state_->change_counter(), counter + 1);
  }
}

TEST_F(ResizeCommandsTest, HostAnswers) {
  // Refused without resizing: the error, nothing stored.
  host_gui_->refuse = true;
  // A refusal carries the host's message back to the page and leaves both the size and the counter
  // as they were created.
  EXPECT_EQ(invoke("request_gui_resize", R"({"request":{"width":1400,"height":900}})"),
            failed("host rejected GUI resize request"));
  EXPECT_EQ(size_state_->size(), (vrg::GuiSize{1320, 860}));
  EXPECT_EQ(size_state_->change_counter(), 0u);

  // The host sets its own size from inside its answer: that size stands,
  // even with a refusal, and the webview is not touched here.
  host_gui_->during = [&](std::uint32_t, std::uint32_t) { size_state_->set_size({1400, 900}); };
  view().bounds.clear();
  // refuse is still set here, yet the reply is ok and reports the size the hook stored rather than
  // the one asked for.
  EXPECT_EQ(invoke("request_gui_resize", R"({"request":{"width":1200,"height":800}})"),
            ok(R"({"height":900.0,"ok":true,"width":1400.0})"));
  EXPECT_TRUE(view().bounds.empty());

  // A scale the cell should never hold is refused before the host is asked.
  host_gui_->during = nullptr;
  host_gui_->refuse = false;
  host_gui_->asked.clear();
  scale_->set(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(invoke("request_gui_resize", R"({"request":{"width":1200,"height":800}})"), failed("invalid state"));
  EXPECT_TRUE(host_gui_->asked.empty());
}

TEST_F(ResizeCommandsTest, ArgumentsAndFixedReplies) {
  struct Case {
    const char* command;
    const char* inner;
    std::string answer;
  };
  const std::string missing_request = "\"Missing argument 'request' for command '";
  // begin_gui_resize_drag always answers ok:false; end_gui_resize_drag answers ok:true and takes
  // an object or a one-element array. dragId must be a non-negative whole number and the sizes
  // must be numbers. A missing request argument is reported with the command name, and the quoted
  // texts are the JSON strings the command layer returns. The cursor command answers applied:false
  // whatever the intent and accepts a reason of any type.
  const Case cases[] = {
      {"begin_gui_resize_drag", R"({"request":{"dragId":1,"width":10,"height":20}})", ok(R"({"ok":false})")},
      {"begin_gui_resize_drag", R"({})", failed(missing_request + "begin_gui_resize_drag'\"")},
      {"end_gui_resize_drag", R"({"request":{"dragId":3}})", ok(R"({"ok":true})")},
      {"end_gui_resize_drag", R"({"request":[3]})", ok(R"({"ok":true})")},
      {"end_gui_resize_drag", R"({"request":[3,4]})",
       failed("\"Failed to deserialize request: invalid length 2, expected struct EndGuiResizeDragRequest with 1 element\"")},
      {"request_gui_resize", R"({"request":{"width":1400,"height":900,"dragId":1.5}})",
       failed("\"Failed to deserialize request: invalid value: number, expected u64\"")},
      {"request_gui_resize", R"({"request":{"width":1400,"height":900,"dragId":-1}})",
       failed("\"Failed to deserialize request: invalid value: number, expected u64\"")},
      {"request_gui_resize", R"({"request":{"width":1400}})",
       failed("\"Failed to deserialize request: missing field `height`\"")},
      {"request_gui_resize", R"({"request":{"width":"1400","height":900}})",
       failed("\"Failed to deserialize request: invalid type: string, expected f64\"")},
      {"apply_native_cursor", R"({"cursorIntent":"ew-resize"})", ok(R"({"applied":false,"ok":true})")},
      {"apply_native_cursor", R"({"cursorIntent":"grab","reason":7})", ok(R"({"applied":false,"ok":true})")},
      {"apply_native_cursor", R"({"reason":"drag"})",
       failed("\"Missing argument 'cursorIntent' for command 'apply_native_cursor'\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.inner);
    EXPECT_EQ(invoke(c.command, c.inner), c.answer);
  }
  // None of these replies, the failed resizes included, stored a size.
  EXPECT_EQ(size_state_->change_counter(), 0u);
}

TEST_F(ResizeCommandsTest, CursorRequestIsLogged) {
  veva_log::ScopedLogCapture capture;
  invoke("apply_native_cursor", R"({"cursorIntent":"ns-resize"})");
  invoke("apply_native_cursor", R"({"cursorIntent":"grab","reason":"knob drag"})");
  // A missing reason is logged as an empty value after reason=.
  EXPECT_EQ(capture.messages("veva_rir_gui::commands::cursor"),
            (std::vector<std::string>{
                "native cursor bridge: skipped unsupported platform reason= cursor_intent=ns-resize",
                "native cursor bridge: skipped unsupported platform reason=knob drag cursor_intent=grab"}));
}

}  // namespace
