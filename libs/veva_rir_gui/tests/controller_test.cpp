/*
 * Tests GuiController by driving host calls through ControllerRig on the test thread. The rig
 * pumps the GUI run loop by hand, replaces the clock and sleep with values it moves itself, and
 * builds runtimes through a factory that records calls and events in a RuntimeJournal. A table
 * test runs host-call sequences and checks whether a runtime is installed, how many were created
 * and are alive, which events reached them, and whether a creation is still queued. The other
 * tests cover queued and deferred creation and destroy, the 500 ms wait before recreating, scale
 * checks, size limits and hints, the Cubase VST3 size resync, reparenting from another thread and
 * factory failure.
 */
#include "veva_rir_gui/controller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "test_runtime.hpp"
#include "veva_log/sink.hpp"

namespace {

using namespace veva_rir_gui_test;
using vca::GuiApi;
using vca::GuiConfig;
using vca::GuiSize;
using vca::ParentWindow;
using vca::PluginError;
using veva_log::Level;

// The log target that the expected debug lines in these tests are matched against.
constexpr std::string_view kTarget = "veva_rir_gui::controller";
// 0x1001 is 4097, the value the journal records as "parent=4097".
const ParentWindow kParent{GuiApi::Win32, 0x1001};

// A controller on this thread with a pumped run loop, a hand-moved clock and
// a sleep that moves it.
class ControllerRig {
 public:
  // Reaper with PluginFormat::Other is the default host, so most tests do not hit the size resync
  // that CubaseVst3ResyncsEverySize checks.
  explicit ControllerRig(vca::HostApplication host = vca::HostApplication::Reaper,
                         vca::PluginFormat format = vca::PluginFormat::Other)
      : journal(std::make_shared<RuntimeJournal>()) {
    vca::HostContext context;
    context.host.kind = host;
    context.format = format;
    // SizesAndHints shows how the bounds act: adjust_size {0,0} gives 1100x720 and set_size
    // {5000,100} gives 2560x720. The four numbers are therefore the minimum width and height, then
    // the maximum width and height.
    std::tie(size_state, scale) = vrg::GuiSizeState::create(1320, 860, {1100, 720, 2560, 1600});
    state = std::make_shared<vrg::ControllerState>();
    vrg::GuiControllerOptions options;
    // now reads rig.clock, and sleep records each duration and moves the clock by it. The
    // recreation wait therefore takes no real time, and RecreationGap can compare exact sleeps.
    options.now = [this] { return clock; };
    options.sleep = [this](std::chrono::nanoseconds d) {
      sleeps.push_back(d);
      clock += d;
    };
    controller = std::make_unique<vrg::GuiController>(context, test_factory(journal), size_state, scale, state,
                                                      std::move(options));
  }
  // The controller is reset before the loop is pumped, so work it leaves queued runs while the
  // journal and state still exist.
  ~ControllerRig() {
    controller.reset();
    pump_gui();
  }

  // Runs one step by name; the result's text ("ok" or the error's display).
  std::string step(const std::string& op) {
    // Steps that return no status (destroy, pump, the clock wait) keep this default, and the table
    // expects "ok" for them.
    vca::Status status;
    if (op == "create") {
      status = controller->create(GuiConfig{GuiApi::Win32, false});
    } else if (op == "create x11") {
      status = controller->create(GuiConfig{GuiApi::X11, false});
    } else if (op == "create cocoa") {
      status = controller->create(GuiConfig{GuiApi::Cocoa, false});
    } else if (op == "create floating") {
      status = controller->create(GuiConfig{GuiApi::Win32, true});
    } else if (op == "parent") {
      status = controller->set_parent(kParent);
    } else if (op == "show") {
      status = controller->show();
    } else if (op == "hide") {
      status = controller->hide();
    } else if (op == "destroy") {
      controller->destroy();
    } else if (op == "pump") {
      pump_gui();
    } else if (op == "wait 600ms") {
      clock += std::chrono::milliseconds(600);
    } else if (op.rfind("scale ", 0) == 0) {
      status = controller->set_scale(std::stod(op.substr(6)));
    } else {
      // An unknown step fails the test but still returns "ok".
      ADD_FAILURE() << "unknown step " << op;
    }
    return status ? "ok" : status.error().to_string();
  }

  // True only when both a session and its runtime exist, read under the state mutex the controller
  // uses.
  bool has_runtime() {
    std::lock_guard lock(state->mutex);
    return state->session && state->session->runtime;
  }

  std::shared_ptr<RuntimeJournal> journal;
  std::shared_ptr<vrg::GuiSizeState> size_state;
  std::shared_ptr<vrg::GuiScaleCell> scale;
  std::shared_ptr<vrg::ControllerState> state;
  std::unique_ptr<vrg::GuiController> controller;
  vrg::ControllerClock::time_point clock{std::chrono::hours(1)};
  std::vector<std::chrono::nanoseconds> sleeps;
};

// result defaults to "ok", so a table step lists an error text only when the call must fail.
struct Step {
  std::string op;
  std::string result = "ok";
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  // These three fields are checked after the last step: whether a runtime is installed,
  // journal->created and journal->alive.
  bool runtime_installed;
  int factory_calls;
  int runtimes_alive;
  std::vector<std::string> events;  // empty: not checked
  bool creation_posted = false;      // a creation is still queued at the end
};

TEST(GuiController, SequencesOfHostCalls) {
  // Each case runs on a fresh rig. "create, parent" without a pump shows the factory never runs
  // inside a host call. Refused configurations leave the earlier session usable. A second create,
  // or a second parent on the GUI thread, makes two factory calls but leaves one runtime alive. A
  // scale set before create reaches the next runtime as set_scale 1.5.
  const SequenceCase cases[] = {
      {"create, parent, pump",
       {{"create"}, {"parent"}, {"pump"}},
       true, 1, 1,
       {"create 1320x860 parent=4097", "set_scale 1", "set_size 1320x860", "set_scale 1"}},
      {"the creation runs later, never inside the host call",
       {{"create"}, {"parent"}},
       false, 0, 0, {}, true},
      {"wrong API or floating refused; the session stays",
       {{"create"}, {"create x11", "unsupported GUI configuration"}, {"create cocoa", "unsupported GUI configuration"},
        {"create floating", "unsupported GUI configuration"}, {"parent"}, {"pump"}},
       true, 1, 1, {}},
      {"set_parent before create", {{"parent", "invalid state"}}, false, 0, 0, {}},
      {"show before set_parent fails, hide does not",
       {{"create"}, {"show", "invalid state"}, {"hide"}},
       false, 0, 0, {}},
      {"hidden before the creation ran: installed hidden",
       {{"create"}, {"parent"}, {"hide"}, {"pump"}},
       true, 1, 1,
       {"create 1320x860 parent=4097", "set_scale 1", "set_size 1320x860", "set_scale 1", "hide"}},
      {"show while the creation is posted: one runtime",
       {{"create"}, {"parent"}, {"show"}, {"pump"}, {"pump"}},
       true, 1, 1, {}},
      {"show on a live runtime shows it",
       {{"create"}, {"parent"}, {"pump"}, {"show"}},
       true, 1, 1,
       {"create 1320x860 parent=4097", "set_scale 1", "set_size 1320x860", "set_scale 1", "show"}},
      {"destroy before the creation ran; a new editor still opens",
       {{"create"}, {"parent"}, {"destroy"}, {"pump"}, {"create"}, {"parent"}, {"pump"}},
       true, 1, 1, {}},
      {"destroy a live editor",
       {{"create"}, {"parent"}, {"pump"}, {"destroy"}},
       false, 1, 0, {}},
      {"create again replaces the live editor",
       {{"create"}, {"parent"}, {"pump"}, {"create"}, {"parent"}, {"pump"}},
       true, 2, 1, {}},
      {"second set_parent on the GUI thread rebuilds",
       {{"create"}, {"parent"}, {"pump"}, {"parent"}, {"pump"}},
       true, 2, 1, {}},
      {"scale before create goes to the next session",
       {{"scale 1.5"}, {"create"}, {"parent"}, {"pump"}},
       true, 1, 1,
       {"create 1320x860 parent=4097", "set_scale 1.5", "set_size 1320x860", "set_scale 1.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig rig;
    for (const Step& step : c.steps) EXPECT_EQ(rig.step(step.op), step.result) << step.op;
    EXPECT_EQ(rig.has_runtime(), c.runtime_installed);
    EXPECT_EQ(rig.journal->created, c.factory_calls);
    EXPECT_EQ(rig.journal->alive, c.runtimes_alive);
    if (!c.events.empty()) {
      EXPECT_EQ(rig.journal->events, c.events);
    }
    {
      std::lock_guard lock(rig.state->mutex);
      // A queued creation must show in both creating and in_progress_generation; neither may
      // outlive the other.
      EXPECT_EQ(rig.state->creating, c.creation_posted);
      EXPECT_EQ(rig.state->in_progress_generation.has_value(), c.creation_posted);
    }
  }
  // Once every rig is gone, the GUI thread lease count must be back to zero.
  EXPECT_EQ(vrg::lease_state().ref_count, 0u);
}

// show while generation 1 is still queued records it as pending. The pump then drops that pending
// request because the creation already running serves it, so the factory runs only once.
TEST(GuiController, ShowDuringPostedCreationIsDroppedAsRedundant) {
  ControllerRig rig;
  veva_log::ScopedLogCapture capture;
  rig.step("create");
  rig.step("parent");
  rig.step("show");
  {
    std::lock_guard lock(rig.state->mutex);
    EXPECT_EQ(rig.state->pending_generation, std::optional<std::uint64_t>(1));
  }
  rig.step("pump");
  EXPECT_EQ(rig.journal->created, 1);
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "rir controller: runtime creation pending while another creation is in progress: "
                               "generation=1"));
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "rir controller: dropping redundant pending runtime creation: generation=1"));
}

TEST(GuiController, DroppedCreationNeverLeavesTheControllerCreating) {
  // The only lease of the process is the session's: destroying it shuts the
  // loop down with the creation still queued, so the task never runs.
  ControllerRig rig;
  rig.step("create");
  rig.step("parent");
  {
    std::lock_guard lock(rig.state->mutex);
    ASSERT_TRUE(rig.state->creating);
  }
  rig.step("destroy");
  // A zero lease count means the loop was shut down with the creation task unrun.
  EXPECT_EQ(vrg::lease_state().ref_count, 0u);
  {
    std::lock_guard lock(rig.state->mutex);
    EXPECT_FALSE(rig.state->creating);
    EXPECT_FALSE(rig.state->in_progress_generation);
  }
  // Because destroy cleared creating, a new create and parent install a runtime on the next pump
  // instead of waiting on the dropped task.
  EXPECT_EQ(rig.step("create"), "ok");
  EXPECT_EQ(rig.step("parent"), "ok");
  rig.step("pump");
  EXPECT_TRUE(rig.has_runtime());
}

// The factory calls destroy itself. The extra lease keeps the GUI thread alive, so destroy is
// deferred, and the runtime that just came out of the factory is destroyed at once. destroy also
// moves the generation from 1 to 2.
TEST(GuiController, DestroyWhileTheFactoryRunsIsDeferred) {
  ControllerRig rig;
  veva_log::ScopedLogCapture capture;
  // Another session keeps the GUI thread held, as a second instance would.
  auto held = vrg::GuiThreadLease::acquire();
  ASSERT_TRUE(held);
  rig.journal->during_factory = [&] { rig.controller->destroy(); };
  rig.step("create");
  rig.step("parent");
  rig.step("pump");
  EXPECT_FALSE(rig.has_runtime());
  EXPECT_EQ(rig.journal->created, 1);
  EXPECT_EQ(rig.journal->alive, 0);
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "rir controller: destroy_gui_session deferred during runtime creation"));
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "rir controller: destroying newly created runtime after stale/deferred destroy"));
  {
    std::lock_guard lock(rig.state->mutex);
    EXPECT_FALSE(rig.state->creating);
    EXPECT_FALSE(rig.state->destroy_deferred);
    EXPECT_EQ(rig.state->generation, 2u);
  }
  // The next editor waits out the gap after the stale one.
  rig.step("create");
  rig.step("parent");
  rig.step("pump");
  EXPECT_TRUE(rig.has_runtime());
  EXPECT_EQ(rig.sleeps.size(), 1u);
}

// The gap is 500 ms from the last destroy, and the sleep is what is left of it: 120 ms after
// destroy gives 380 ms. At exactly 500 ms a 0ms wait is still logged and slept, and only at 501 ms
// is there no wait.
TEST(GuiController, RecreationGap) {
  struct Case {
    std::chrono::milliseconds since_destroy;
    std::optional<std::string> logged_wait;  // nothing: no wait
  };
  const Case cases[] = {
      {std::chrono::milliseconds(0), "500ms"},
      {std::chrono::milliseconds(120), "380ms"},
      {std::chrono::milliseconds(500), "0ms"},
      {std::chrono::milliseconds(501), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since_destroy.count());
    ControllerRig rig;
    rig.step("create");
    rig.step("parent");
    rig.step("pump");
    rig.step("destroy");
    rig.clock += c.since_destroy;
    veva_log::ScopedLogCapture capture;
    rig.step("create");
    rig.step("parent");
    rig.step("pump");
    EXPECT_TRUE(rig.has_runtime());
    if (c.logged_wait.has_value()) {
      EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                                   "rir controller: waiting before WebView recreate: " + *c.logged_wait));
      ASSERT_EQ(rig.sleeps.size(), 1u);
      EXPECT_EQ(rig.sleeps[0], std::chrono::milliseconds(500) - c.since_destroy);
    } else {
      EXPECT_TRUE(rig.sleeps.empty());
    }
  }
}

TEST(GuiController, InvalidScalesAreRefusedAndChangeNothing) {
  // Zero, negative zero, a negative value, the smallest denormal, NaN and both infinities must all
  // be refused.
  const double invalid[] = {0.0, -0.0, -1.5, std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  ControllerRig rig;
  rig.step("create");
  rig.step("parent");
  rig.step("pump");
  ASSERT_EQ(rig.step("scale 1.25"), "ok");
  const auto events_before = rig.journal->events;
  for (double scale : invalid) {
    SCOPED_TRACE(scale);
    EXPECT_FALSE(rig.controller->set_scale(scale));
    // A refused scale leaves both the shared scale cell and the session's scale at 1.25, and no
    // runtime event is recorded.
    EXPECT_EQ(rig.scale->get(), 1.25);
    std::lock_guard lock(rig.state->mutex);
    EXPECT_EQ(rig.state->session->scale, 1.25);
  }
  EXPECT_EQ(rig.journal->events, events_before);
}

TEST(GuiController, FailedRuntimeScaleKeepsTheCell) {
  ControllerRig rig;
  rig.step("create");
  rig.step("parent");
  rig.step("pump");
  rig.journal->fail_scale = PluginError::message("no");
  // The runtime's error text goes back to the host as the step's result.
  EXPECT_EQ(rig.step("scale 2"), "no");
  // The shared cell keeps 1.0 while the session records 2.0, so the session holds the requested
  // scale even when the runtime refused it.
  EXPECT_EQ(rig.scale->get(), 1.0);
  std::lock_guard lock(rig.state->mutex);
  EXPECT_EQ(rig.state->session->scale, 2.0);
}

TEST(GuiController, SizesAndHints) {
  ControllerRig rig;
  // Size queries and hints work before create, straight from the size state.
  EXPECT_EQ(rig.controller->get_size().value(), (GuiSize{1320, 860}));
  EXPECT_EQ(rig.controller->adjust_size({0, 0}).value(), (GuiSize{1100, 720}));
  const auto hints = rig.controller->get_resize_hints();
  ASSERT_TRUE(hints);
  EXPECT_TRUE(hints->can_resize_horizontally && hints->can_resize_vertically);
  EXPECT_FALSE(hints->preserve_aspect_ratio);
  EXPECT_TRUE(rig.controller->set_size({5000, 100}));
  EXPECT_EQ(rig.size_state->size(), (GuiSize{2560, 720}));
  EXPECT_TRUE(rig.controller->is_api_supported({GuiApi::Win32, false}));
  // Floating windows and any API but Win32 are refused, matching the table's "unsupported GUI
  // configuration" cases.
  EXPECT_FALSE(rig.controller->is_api_supported({GuiApi::Win32, true}));
  EXPECT_FALSE(rig.controller->is_api_supported({GuiApi::X11, false}));
  EXPECT_EQ(rig.controller->get_preferred_api(), (GuiConfig{GuiApi::Win32, false}));

  rig.step("create");
  rig.step("parent");
  rig.step("pump");
  rig.journal->events.clear();
  EXPECT_TRUE(rig.controller->set_size({1500, 900}));
  EXPECT_TRUE(rig.controller->set_size({1500, 900}));  // unchanged: the runtime is not asked again
  EXPECT_EQ(rig.journal->events, (std::vector<std::string>{"set_size 1500x900"}));
  EXPECT_EQ(rig.size_state->change_counter(), 3u);
}

TEST(GuiController, CubaseVst3ResyncsEverySize) {
  ControllerRig rig(vca::HostApplication::SteinbergCubase, vca::PluginFormat::Vst3);
  rig.step("create");
  rig.step("parent");
  rig.step("pump");
  rig.journal->events.clear();
  // The same size changes nothing right away, but for Cubase VST3 a resync is queued and reaches
  // the runtime only after the pump.
  EXPECT_TRUE(rig.controller->set_size({1320, 860}));  // same size: only the posted resync
  rig.step("pump");
  EXPECT_EQ(rig.journal->events, (std::vector<std::string>{"set_size 1320x860"}));
}

TEST(GuiController, ReparentFromAnotherThreadIsRefused) {
  ControllerRig rig;
  rig.step("create");
  rig.step("parent");
  rig.step("pump");
  // Starts as a different failure, so the check on the threading error shows the call really ran
  // and returned it.
  vca::Status from_other = vca::PluginError::invalid_state();
  std::thread([&] { from_other = rig.controller->set_parent(kParent); }).join();
  ASSERT_FALSE(from_other);
  EXPECT_EQ(from_other.error(), PluginError::unsupported_host_gui_threading_model());
  // The refused reparent leaves the existing runtime installed.
  EXPECT_TRUE(rig.has_runtime());
}

TEST(GuiController, FactoryFailureLeavesTheSessionForALaterTry) {
  ControllerRig rig;
  // The factory failing leaves the session without a runtime, but show after the failure is
  // cleared queues a new creation that succeeds on the next pump.
  rig.journal->fail_factory = PluginError::message("no browser");
  rig.step("create");
  rig.step("parent");
  rig.step("pump");
  EXPECT_FALSE(rig.has_runtime());
  rig.journal->fail_factory.reset();
  EXPECT_EQ(rig.step("show"), "ok");
  rig.step("pump");
  EXPECT_TRUE(rig.has_runtime());
}

}  // namespace
