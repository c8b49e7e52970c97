/*
 * Tests the handles the adapter gives the core for talking back to the host: the parameter edit
 * queue, the GUI resize request and the state dirty mark. Edits the core queues make the adapter
 * ask the host for a flush; they leave during process or params flush into the host's output list,
 * and whatever the host list refuses stays queued for the next call. ParameterEditQueue is also
 * tested alone for its capacity limits. Other tests show that handles the core keeps stop reaching
 * the host after destroy, and that missing host extensions give errors or Debug logs, not calls.
 */
#include <cmath>

#include "instance_fixture.hpp"

namespace veva_clap_adapter_testing {
namespace {

using namespace clap_abi;
using vca::params::EditKind;
using vca::params::ParameterEdit;
using veva_log::Level;
constexpr std::string_view kParams = "veva_clap_adapter::params";

// What a drained output list holds, as edits again.
std::vector<ParameterEdit> edits_in(const OutputList& out) {
  // Each value event must use -1 in every note field and a null cookie, which is how the adapter
  // marks an edit that applies to the whole parameter.
  std::vector<ParameterEdit> edits;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& h = out.header(i);
    if (h.type == CLAP_EVENT_PARAM_VALUE) {
      const auto v = out.as<clap_event_param_value>(i);
      EXPECT_EQ(h.size, 56u);
      EXPECT_EQ(h.time, 0u);
      EXPECT_EQ(v.note_id, -1);
      EXPECT_EQ(v.port_index, -1);
      EXPECT_EQ(v.channel, -1);
      EXPECT_EQ(v.key, -1);
      EXPECT_EQ(v.cookie, nullptr);
      edits.push_back({EditKind::Value, v.param_id, v.value});
    } else {
      const auto g = out.as<clap_event_param_gesture>(i);
      EXPECT_EQ(h.size, 20u);
      // Gesture records carry no value, so 0.0 stands in for it in the comparison.
      edits.push_back({h.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? EditKind::GestureBegin : EditKind::GestureEnd,
                       g.param_id, 0.0});
    }
  }
  return edits;
}

// Only out_events is set; with no audio buffers, process does nothing but drain the edits.
clap_process empty_process(const clap_output_events* out) {
  clap_process p{};
  p.out_events = out;
  return p;
}

TEST_F(AdapterTest, EditsReachTheHostInGestureOrderAndRefusedOnesWaitForTheNextCall) {
  ASSERT_NE(create(), nullptr);
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));
  auto& edits = *record->parameter_edits;
  edits.begin_gesture(kGainParamId);
  edits.set_value(kGainParamId, 0.25);
  edits.end_gesture(kGainParamId);
  edits.set_value(kMixParamId, 1.0);  // a value without a gesture stays a plain value
  // Each of the four edits asks the host for a flush.
  EXPECT_EQ(host.flush_requests.load(), 4);

  // A list that takes two events accepts the first two edits and refuses the rest, which stay
  // queued in order.
  OutputList two(2);
  auto p = empty_process(two.get());
  // Nothing to run (no buffers), but the edits leave first all the same.
  plugin->process(plugin, &p);
  EXPECT_EQ(edits_in(two), (std::vector<ParameterEdit>{{EditKind::GestureBegin, kGainParamId, 0.0},
                                                        {EditKind::Value, kGainParamId, 0.25}}));

  // A null output list leaves the queue as it is.
  auto null_out = empty_process(nullptr);
  plugin->process(plugin, &null_out);

  OutputList rest;
  const auto* params = extension<clap_plugin_params>("clap.params");
  // The flush drains what the earlier process left, in the order it was queued.
  params->flush(plugin, nullptr, rest.get());
  EXPECT_EQ(edits_in(rest), (std::vector<ParameterEdit>{{EditKind::GestureEnd, kGainParamId, 0.0},
                                                         {EditKind::Value, kMixParamId, 1.0}}));
}

TEST_F(AdapterTest, AHostWithoutParamsStillGetsTheEditsAtItsNextFlush) {
  // Without the host params extension no flush can be requested; the edit still waits in the queue
  // and leaves at the next params flush.
  host.offer_params = false;
  ASSERT_NE(create(), nullptr);
  record->parameter_edits->set_value(kGainParamId, 0.5);
  EXPECT_EQ(host.flush_requests.load(), 0);
  EXPECT_TRUE(logs.facade(Level::Debug, kParams, "parameter_edits.request_flush: host params extension unavailable"));
  OutputList out;
  extension<clap_plugin_params>("clap.params")->flush(plugin, nullptr, out.get());
  EXPECT_EQ(edits_in(out), (std::vector<ParameterEdit>{{EditKind::Value, kGainParamId, 0.5}}));

  host.offer_params = true;
  // The params extension is offered but without callbacks, so this request fails with a different
  // Debug message.
  host.params_ext.request_flush = nullptr;
  host.params_ext.rescan = nullptr;
  destroy();
  // A fresh record is needed because the previous instance's record was marked destroyed.
  record = std::make_shared<CoreRecord>();
  ASSERT_NE(create(), nullptr);
  record->parameter_edits->begin_gesture(1);
  EXPECT_TRUE(
      logs.facade(Level::Debug, kParams, "parameter_edits.request_flush: host request_flush callback unavailable"));
}

TEST(ParameterEditQueue, IsBoundedAndKeepsTheLatestValueWhenTheHostNeverDrains) {
  LogSpy logs;
  using Queue = vca::params::ParameterEditQueue;
  auto link = std::make_shared<vca::HostLink>(nullptr);
  Queue queue(link, nullptr);
  // The last kEndReserve slots are kept for gesture ends, so a gesture that has begun can still be
  // closed when the queue is full; the log below shows kCapacity is 4096.
  const std::size_t open = Queue::kCapacity - Queue::kEndReserve;
  queue.begin_gesture(1);
  // One begin plus open - 1 values fill the open part exactly.
  for (std::size_t i = 1; i < open; ++i) queue.set_value(1, static_cast<double>(i));
  ASSERT_EQ(queue.pending().size(), open);

  // Full for anything but gesture ends: a further value replaces the newest
  // queued value of its parameter, a begin is dropped, an end still fits.
  queue.set_value(1, -5.0);
  queue.begin_gesture(2);
  queue.set_value(2, 3.0);  // nothing of id 2 queued: dropped
  queue.end_gesture(1);
  auto pending = queue.pending();
  ASSERT_EQ(pending.size(), open + 1);
  EXPECT_EQ(pending[open - 1], (ParameterEdit{EditKind::Value, 1, -5.0}));
  EXPECT_EQ(pending[open], (ParameterEdit{EditKind::GestureEnd, 1, 0.0}));
  EXPECT_TRUE(logs.facade(Level::Warn, kParams,
                          "parameter_edits.queue: queue full, dropping edits until the host drains it "
                          "kind=gesture_begin param_id=2 capacity=4096"));

  // After an end the newest edit of id 1 is no longer a value: no merge.
  queue.set_value(1, 9.0);
  EXPECT_EQ(queue.pending().size(), open + 1);

  // One reserve slot went to the end of gesture 1, so only kEndReserve - 1 of these fit and the
  // last is dropped, which stops the count at kCapacity.
  for (std::size_t i = 0; i < Queue::kEndReserve; ++i) queue.end_gesture(3);
  EXPECT_EQ(queue.pending().size(), Queue::kCapacity);

  OutputList out(Queue::kCapacity);
  queue.drain(vca::OutputEvents(out.get()));
  EXPECT_EQ(out.size(), Queue::kCapacity);
  EXPECT_TRUE(queue.pending().empty());
  // Room again once drained.
  queue.begin_gesture(4);
  EXPECT_EQ(queue.pending().size(), 1u);
}

TEST_F(AdapterTest, HandlesKeptByTheCoreNeverCallAHostAfterDestroy) {
  ASSERT_NE(create(), nullptr);
  // Copies of the handles outlive the instance, as if the core had kept them.
  auto edits = record->parameter_edits;
  auto gui = record->host_gui;
  auto state = record->host_state;
  ASSERT_TRUE(gui->request_resize(800, 600).ok());
  state->mark_dirty();
  EXPECT_EQ(host.dirty_marks.load(), 1);
  edits->set_value(kGainParamId, 0.5);
  EXPECT_EQ(host.flush_requests.load(), 1);

  destroy();
  // After destroy, each handle does nothing on the host: the counters stay as they were and the
  // resize returns an error.
  edits->set_value(kGainParamId, 0.75);
  state->mark_dirty();
  auto resize = gui->request_resize(900, 700);
  EXPECT_EQ(host.flush_requests.load(), 1);
  EXPECT_EQ(host.dirty_marks.load(), 1);
  EXPECT_EQ(host.resize_requests.size(), 1u);
  ASSERT_FALSE(resize.ok());
  EXPECT_EQ(resize.error().to_string(), "plugin instance was destroyed");
}

TEST_F(AdapterTest, ResizeRequestsReportWhatTheHostSaid) {
  host.offer_gui = false;
  ASSERT_NE(create(), nullptr);
  auto missing = record->host_gui->request_resize(1, 2);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "host does not expose CLAP GUI extension");
  // mark_dirty with the state extension present runs before destroy; the check with it missing
  // comes after the second create.
  record->host_state->mark_dirty();
  destroy();

  host.offer_gui = true;
  host.offer_state = false;
  host.accept_resize = false;
  record = std::make_shared<CoreRecord>();
  ASSERT_NE(create(), nullptr);
  auto refused = record->host_gui->request_resize(1320, 860);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "host rejected GUI resize request");
  EXPECT_EQ(host.resize_requests.back(), (std::pair<std::uint32_t, std::uint32_t>{1320, 860}));
  record->host_state->mark_dirty();
  EXPECT_TRUE(logs.facade(Level::Debug, "veva_clap_adapter::host_state",
                          "host_state.mark_dirty: host state extension unavailable"));
}

}  // namespace
}  // namespace veva_clap_adapter_testing
