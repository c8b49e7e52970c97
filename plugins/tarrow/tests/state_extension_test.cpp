/*
 * Checks how StateExtension saves and restores plugin state: parameter values, the bypass flag and
 * the UI-state string. The extension shares one ParamStore, UiState and GuiSubscriptions with the
 * test. A restore replaces every value, filling gaps with defaults, and an accepted restore queues
 * page messages. Those messages only reach the page when the fixture pumps. Rejected documents
 * must leave the store, the UI state and the page untouched.
 */
#include "tarrow_plugin/state_extension.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "page_test_fixture.hpp"
#include "tarrow_plugin/editor/gui_subscriptions.hpp"
#include "tarrow_plugin/editor/page_messages.hpp"
#include "veva_log/sink.hpp"

namespace tp = tarrow_plugin;
namespace vca = veva_clap_adapter;

namespace {

// Byte-for-byte conversions, so a saved state can be compared with the expected document as text.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// One StateExtension wired to the same three shared objects the test inspects; PageFixture
// supplies the page channels, pump() and take_scripts().
class StateExtensionTest : public tarrow_test::PageFixture {
 protected:
  std::shared_ptr<tp::UiState> ui = std::make_shared<tp::UiState>();
  std::shared_ptr<tp::ParamStore> store = std::make_shared<tp::ParamStore>();
  std::shared_ptr<tp::GuiSubscriptions> subs = std::make_shared<tp::GuiSubscriptions>();
  tp::StateExtension state{ui, store, subs};

  // An instance that is far from its defaults.
  void make_non_default() {
    // These touch the bypass flag, ids 1 and 33 in the continuous range and ids 64 and 70 in the
    // switch range, so later tests can tell a restored default from a leftover value.
    store->set_bypass(true);
    store->set_plain(1, 12.0);
    store->set_plain(33, 0.125);
    store->set_plain(64, 0.0);
    store->set_plain(70, 1.0);
    ui->set("{\"tab\":\"fx\"}");
  }
};

TEST_F(StateExtensionTest, SaveAndRestoreRoundTrip) {
  make_non_default();
  const tp::ParamValues before = tp::snapshot_values(*store);
  auto saved = state.save();
  ASSERT_TRUE(saved.ok());
  // save() is expected to be exactly write_saved_state() applied to the current snapshot and UI
  // string, with no extra fields.
  EXPECT_EQ(text(saved.value()), tp::write_saved_state(before, "{\"tab\":\"fx\"}"));

  tp::ParamStore fresh_store;
  // Resets every parameter to its default by applying a fresh store's snapshot, so the load below
  // has to restore each changed value.
  tp::apply_values(*store, tp::snapshot_values(fresh_store));
  ui->set("other");
  ASSERT_TRUE(state.load(saved.value()).ok());
  const tp::ParamValues after = tp::snapshot_values(*store);
  EXPECT_EQ(after.values, before.values);
  EXPECT_EQ(after.bypass, true);
  EXPECT_EQ(ui->get(), "{\"tab\":\"fx\"}");
  // Saving again gives the same bytes.
  EXPECT_EQ(state.save().value(), saved.value());
}

TEST_F(StateExtensionTest, FreshInstanceRestoresToItselfWithAnEmptyUiState) {
  // Saved while everything is at its defaults and the UI state is still empty.
  auto saved = state.save();
  ASSERT_TRUE(saved.ok());
  make_non_default();
  ASSERT_TRUE(state.load(saved.value()).ok());
  // Loading the fresh save must undo make_non_default(), including clearing the UI state back to
  // "".
  EXPECT_EQ(tp::snapshot_values(*store).values, tp::snapshot_values(tp::ParamStore{}).values);
  EXPECT_FALSE(store->bypass());
  EXPECT_EQ(ui->get(), "");
}

TEST_F(StateExtensionTest, ShortDocumentsFallBackToDefaultsNotToThePreviousValues) {
  make_non_default();
  // Continuous values map to ids 1, 2, 3 and switch values to ids 64 and 65. Every id the document
  // leaves out gets its default, not the value it held before.
  ASSERT_TRUE(state.load(bytes(R"({"params":[1,2,3],"switches":[0.3,0.5]})")).ok());
  EXPECT_EQ(*store->plain(1), 1.0f);
  EXPECT_EQ(*store->plain(2), 0.0f);  // gate is -96..0: 2 is clamped to its top
  EXPECT_EQ(*store->plain(3), 3.0f);
  // Index 32 of the continuous kind is id 33; the switch at index 6 is id 70.
  EXPECT_EQ(*store->plain(33), tp::default_plain(tp::ParamKind::Continuous, 32));
  // Switch values round: 0.3 gives 0 and 0.5 gives 1 on the next line.
  EXPECT_EQ(*store->plain(64), 0.0f);
  EXPECT_EQ(*store->plain(65), 1.0f);
  EXPECT_EQ(*store->plain(70), tp::default_plain(tp::ParamKind::Switch, 6));
  EXPECT_FALSE(store->bypass());
  EXPECT_EQ(ui->get(), "");
}

TEST_F(StateExtensionTest, RejectedDocumentsChangeNothing) {
  make_non_default();
  subs->subscribe(tp::SubscriptionKind::Parameters, channel(1));
  subs->subscribe(tp::SubscriptionKind::UiState, channel(2));
  pump();
  take_scripts();
  const tp::ParamValues before = tp::snapshot_values(*store);
  // 200 levels of nested arrays.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<std::string> documents = {
      "",          R"({"bypass":true,"bypass":false})", R"({"bypass":1})", R"({"ui_state":null})",
      R"({} x)",   R"([true,[],[],"x",5])",              R"({"params":[1,2)", deep,
      "\x00\x01",  R"({"params":[1e999]})",
  };
  for (const auto& doc : documents) {
    SCOPED_TRACE(doc.substr(0, 40));
    auto status = state.load(bytes(doc));
    ASSERT_FALSE(status.ok());
    // Every kind of failure, including parse errors, duplicate keys, wrong types and out-of-range
    // numbers, reports the same invalid_state error.
    EXPECT_EQ(status.error(), vca::PluginError::invalid_state());
    const tp::ParamValues after = tp::snapshot_values(*store);
    EXPECT_EQ(after.values, before.values);
    EXPECT_EQ(after.bypass, before.bypass);
    EXPECT_EQ(ui->get(), "{\"tab\":\"fx\"}");
    // A rejected load must not even queue page messages, so nothing may appear after pumping.
    pump();
    EXPECT_TRUE(take_scripts().empty());
  }
}

TEST_F(StateExtensionTest, RestoreLogsItsSize) {
  // Captures log records so the restore messages can be checked.
  veva_log::ScopedLogCapture capture;
  (void)state.load(bytes("{}"));
  (void)state.load(bytes("nonsense"));
  // The size is logged before parsing, so the rejected "nonsense" (8 bytes) is logged as well as
  // "{}" (2 bytes).
  EXPECT_EQ(capture.messages("tarrow_plugin::plugin::state"),
            (std::vector<std::string>{"restoring plugin state: byte_count=2", "restoring plugin state: byte_count=8"}));
  EXPECT_TRUE(capture.contains(veva_log::Level::Debug, "tarrow_plugin::plugin::state",
                               "restoring plugin state: byte_count=2"));
}

TEST_F(StateExtensionTest, RestoreTellsThePageEveryParameterThenTheUiState) {
  subs->subscribe(tp::SubscriptionKind::Parameters, channel(1));
  subs->subscribe(tp::SubscriptionKind::UiState, channel(2));
  take_scripts();
  // The array form holds bypass, continuous values, switch values and UI state in that order. Here
  // bypass is true and the three switches are off.
  ASSERT_TRUE(state.load(bytes(R"([true,[],[0,0,0],"x"])")).ok());
  // Messages stay queued until the GUI side pumps; load() itself writes nothing to the page.
  EXPECT_TRUE(page().scripts.empty());
  pump();

  std::vector<std::string> expected;
  // Each parameter gets one message and one end call on channel 1, indexed by id. So the message
  // for id n sits at 2*n, all before the single UI-state message on channel 2.
  for (std::uint32_t id = 0; id < tp::PARAM_COUNT; ++id) {
    expected.push_back(message_script(1, tp::parameter_value_message(id, *store->plain(id)).dump(), id));
    expected.push_back(end_script(1, id + 1));
  }
  expected.push_back(message_script(2, R"({"type":"ui-state","uiState":"x"})", 0));
  expected.push_back(end_script(2, 1));
  const auto scripts = take_scripts();
  EXPECT_EQ(scripts, expected);
  // Spot-check the content the page sees.
  EXPECT_EQ(scripts[0], message_script(1, R"({"parameterId":0,"text":"On","type":"parameter-value","value":1.0})", 0));
  // Id 64 is the first switch, set to 0 by the document, so its text reads "Off".
  EXPECT_EQ(scripts[2 * 64],
            message_script(1, R"({"parameterId":64,"text":"Off","type":"parameter-value","value":0.0})", 64));
}

// With nobody subscribed, a restore still builds the whole state: the
// document's values where it has them, the defaults elsewhere, its UI state;
// only the page messages are left out.
TEST_F(StateExtensionTest, RestoreWithoutSubscribersBuildsTheStateAndSendsNothing) {
  make_non_default();
  take_scripts();
  ASSERT_TRUE(state.load(bytes(R"({"bypass":false,"params":[1.5,-40.0],"switches":[0,1],"ui_state":"{\"tab\":\"amp\"}"})")).ok());
  pump();
  EXPECT_TRUE(take_scripts().empty());

  // A fresh store gives the default for each id, to compare against.
  const tp::ParamStore defaults;
  struct Expect {
    std::uint32_t id;
    double plain;
  };
  const Expect listed[] = {
      {0, 0.0},    // bypass from the document
      {1, 1.5},    // input
      {2, -40.0},  // gate
      {33, *defaults.plain(33)},  // was 0.125, not in the document: default
      {64, 0.0},   // gate.on from the document
      {65, 1.0},   // doubler.on from the document
      {70, *defaults.plain(70)},  // was 1.0: default again
  };
  for (const Expect& e : listed) EXPECT_EQ(*store->plain(e.id), e.plain) << e.id;
  // Ids 0 to 2 and the two switches are covered by the list above; every other id must be back at
  // its default.
  for (std::uint32_t id = 3; id < tp::PARAM_COUNT; ++id) {
    if (id == 64 || id == 65) continue;
    EXPECT_EQ(*store->plain(id), *defaults.plain(id)) << id;
  }
  EXPECT_FALSE(store->bypass());
  EXPECT_EQ(ui->get(), "{\"tab\":\"amp\"}");
}

// Broadcasting every parameter with no subscriber queues nothing for the page.
TEST_F(StateExtensionTest, NotifyAllParamsWithoutSubscribersSendsNothing) {
  tp::notify_all_params(*store, *subs);
  pump();
  EXPECT_TRUE(take_scripts().empty());
}

}  // namespace
