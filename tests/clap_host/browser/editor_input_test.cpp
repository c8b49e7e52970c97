// The editor end to end as a user works it: the real .clap in the test host,
// the page in a real headless browser, and real mouse and key events sent
// through the DevTools protocol (tools/page_input.mjs). What the host sees
// comes from the plug-in's parameter flush, as a DAW reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clap_test_host/editor_rig.hpp"
#include "editor_in_browser.hpp"

namespace {

using clap_test_host::EditorRig;
using editor_browser::EditorInBrowser;
using editor_browser::HostParams;
using Json = nlohmann::json;
using Events = std::vector<std::string>;

constexpr std::uint32_t kAmpGain = 22;

std::string control(std::uint32_t id) { return "[data-param-id=\"" + std::to_string(id) + "\"]"; }
std::string value_text(std::uint32_t id) { return "[data-value-for=\"" + std::to_string(id) + "\"]"; }
std::string text_of(std::uint32_t id) {
  return "document.querySelector('" + value_text(id) + "').textContent";
}

// Ids whose host value differs between two snapshots.
std::vector<std::uint32_t> changed(const std::vector<double>& before, const std::vector<double>& after) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = 0; id < before.size() && id < after.size(); ++id) {
    if (before[id] != after[id]) ids.push_back(id);
  }
  return ids;
}

// The page's edits reach the plug-in as the host's GUI thread runs: pumps and
// flushes until `done` holds for what the host has read so far.
Events host_events_until(EditorRig& rig, const HostParams& host, const std::function<bool(const Events&)>& done) {
  Events events;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done(events) && std::chrono::steady_clock::now() < until) {
    rig.gui_host.pump(std::chrono::milliseconds(20));
    for (auto& e : host.flush_events()) events.push_back(std::move(e));
  }
  return events;
}

bool ends_with(const Events& events, const std::string& last) { return !events.empty() && events.back() == last; }

// Keeps the host's GUI thread running for `ms` (to let time pass, never as
// what a test asserts).
void keep_pumping(EditorRig& rig, int ms) {
  rig.gui_host.pump_until([] { return false; }, std::chrono::milliseconds(ms));
}

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Wraps the page's channel receivers so that every value message for
// `id` is recorded with the value text the page shows right after handling
// it and the wall-clock time; marks the document so that a reload shows.
// Records, for parameter `id`, each value message that arrives and each text
// the page draws for it, with the time; answers the number of channels.
std::string record_value_messages(std::uint32_t id) {
  return "(() => { window.__marker = 'first load'; const seen = window.__seen = [];"
         "  const drawn = window.__drawn = [];"
         "  const node = document.querySelector('" + value_text(id) + "');"
         "  new MutationObserver(() => drawn.push({text: node.textContent, at: Date.now()}))"
         "    .observe(node, {childList: true, characterData: true, subtree: true});"
         "  for (const c of window.__RIR_INTERNALS__.channels.values()) {"
         "    const handle = c._onmessage;"
         "    c._onmessage = (m) => { handle(m);"
         "      if (m && m.parameterId === " + std::to_string(id) + ") seen.push({value: m.value, at: Date.now()}); };"
         "  }"
         "  return window.__RIR_INTERNALS__.channels.size; })()";
}

// How many channel messages the page has received so far.
constexpr const char* kMessagesReceived =
    "[...window.__RIR_INTERNALS__.channels.values()].reduce((n, c) => n + c._nextMessageIndex, 0)";
// The same once no message has come for half a second.
const std::string kMessagesWhenQuiet = std::string("new Promise((ok) => { const count = () => ") + kMessagesReceived +
                                       "; let last = count(), since = Date.now();"
                                       "  const t = setInterval(() => { const n = count();"
                                       "    if (n !== last) { last = n; since = Date.now(); }"
                                       "    else if (Date.now() - since >= 500) { clearInterval(t); ok(n); } }, 25); })";

// A knob dragged with the mouse is one gesture whose values the host reads
// in order; a double-click, a switch click, a list choice, a typed value and
// a wheel notch each change their own parameter and nothing else; and an editor closed in
// the middle of a drag still ends the drag's gesture.
TEST_F(EditorInBrowser, MouseAndKeysEditTheHostsParameters) {
  EditorRig rig(QUILLON_TARROW_CLAP_PATH);
  const HostParams host(rig.plugin);
  ASSERT_TRUE(host.ok() && open_editor(rig, 1.0));

  // Amp gain (0..10, default 6.2): 200 px is the whole range, so 50 px up
  // in small steps adds 2.5.
  std::vector<double> before = host.values();
  Json drag = Json::array({{{"mouse", "move"}, {"at", control(kAmpGain)}}, {{"mouse", "press"}}});
  for (int dy = -10; dy >= -50; dy -= 10) {
    drag.push_back({{"mouse", "move"}, {"dy", dy}});
    drag.push_back({{"pause", 40}});
  }
  drag.push_back({{"mouse", "release"}, {"dy", -50}});
  drag.push_back({{"wait", text_of(kAmpGain) + " === '8.7'"}});
  drive(rig.gui_host, drag);
  Events events = host_events_until(rig, host, [](const Events& e) { return ends_with(e, "end 22"); });
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "begin 22");
  EXPECT_EQ(events.back(), "end 22");
  double last = 0.62;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].rfind("value 22 ", 0), 0u) << events[i];
    const double v = std::stod(events[i].substr(9));
    EXPECT_GT(v, last) << "values in the drag's order";
    last = v;
  }
  EXPECT_NEAR(last, 0.87, 1e-6);
  EXPECT_EQ(host.text(kAmpGain), "8.7");
  EXPECT_EQ(drive(rig.gui_host, Json::array({{{"wait", text_of(kAmpGain) + " === '8.7'"}}})), Json::array({true}));
  EXPECT_EQ(changed(before, host.values()), std::vector<std::uint32_t>{kAmpGain});

  // A double-click resets to the default. Each press of it is an (empty)
  // gesture of its own before the reset's.
  before = host.values();
  drive(rig.gui_host, Json::array({{{"click", control(kAmpGain)}, {"count", 2}},
                                   {{"wait", text_of(kAmpGain) + " === '6.2'"}}}));
  events = host_events_until(rig, host, [](const Events& e) {
    return !e.empty() && e.back() == "end 22" && e.size() >= 2 && e[e.size() - 2].rfind("value 22 ", 0) == 0;
  });
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(Events(events.end() - 3, events.end()), (Events{"begin 22", "value 22 0.620000", "end 22"}));
  for (std::size_t i = 0; i + 3 < events.size(); ++i) EXPECT_EQ(events[i], i % 2 == 0 ? "begin 22" : "end 22");
  EXPECT_DOUBLE_EQ(host.value(kAmpGain), host.default_value(kAmpGain));
  EXPECT_EQ(changed(before, host.values()), std::vector<std::uint32_t>{kAmpGain});

  // One click on a footswitch, a list choice with the keyboard, a value
  // typed into a value text and a wheel notch: each is one whole gesture on
  // its parameter.
  struct Edit {
    const char* what;
    Json steps;
    std::uint32_t id;
    Events expected;
    std::string page;  // what the page shows for it afterwards
  };
  const std::vector<Edit> edits = {
      {"overdrive footswitch",
       Json::array({{{"click", control(70)}}}),
       70,
       {"begin 70", "value 70 1.000000", "end 70"},
       "document.querySelector('" + control(70) + "').getAttribute('aria-checked') === 'true' ? 'On' : 'Off'"},
      {"mic 1 model, second entry",
       Json::array({{{"click", control(29)}}, {{"key", "ArrowDown"}}, {{"key", "Enter"}}}),
       29,
       {"begin 29", "value 29 0.200000", "end 29"},
       "document.querySelector('" + control(29) + "').selectedOptions[0].textContent"},
      {"amp bass typed",
       Json::array({{{"click", value_text(23)}},
                    {{"wait", "document.activeElement && document.activeElement.classList.contains('value-edit')"}},
                    {{"text", "7.5"}},
                    {{"key", "Enter"}}}),
       23,
       {"begin 23", "value 23 0.750000", "end 23"},
       text_of(23)},
      {"amp bass, one wheel notch up: a hundredth of the range",
       Json::array({{{"wheel", control(23)}, {"deltaY", -100}}}),
       23,
       {"begin 23", "value 23 0.760000", "end 23"},
       text_of(23)},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    before = host.values();
    drive(rig.gui_host, edit.steps);
    events = host_events_until(rig, host, [&](const Events& e) { return e.size() >= edit.expected.size(); });
    EXPECT_EQ(events, edit.expected);
    EXPECT_EQ(changed(before, host.values()), std::vector<std::uint32_t>{edit.id});
    // The page settles on what the host holds (values the plug-in sent
    // before the edit may still be on their way on a busy machine).
    EXPECT_EQ(drive(rig.gui_host, Json::array({{{"wait", "(" + edit.page + ") === " + Json(host.text(edit.id)).dump()}}})),
              Json::array({true}));
  }

  // The editor closes while the mouse still holds the knob: the host gets
  // the gesture's end all the same.
  drive(rig.gui_host, Json::array({{{"mouse", "press"}, {"at", control(kAmpGain)}},
                                   {{"mouse", "move"}, {"dy", -20}}}));
  events = host_events_until(rig, host, [](const Events& e) { return e.size() >= 2; });
  EXPECT_EQ(events, (Events{"begin 22", "value 22 0.720000"}));
  rig.gui->destroy(rig.plugin);
  EXPECT_EQ(host.flush_events(), Events{"end 22"});
  EXPECT_NEAR(host.value(kAmpGain), 0.72, 1e-6);
  rig.close();
}

// Host automation shows on the page through the parameter subscription,
// drawn by the first message that carries it; a hidden editor receives no
// values and a shown one catches up.
TEST_F(EditorInBrowser, HostAutomationShowsLiveAndHidingPausesIt) {
  EditorRig rig(QUILLON_TARROW_CLAP_PATH);
  const HostParams host(rig.plugin);
  ASSERT_TRUE(host.ok() && open_editor(rig, 1.0));
  ASSERT_EQ(drive(rig.gui_host, Json::array({{{"eval", record_value_messages(kAmpGain)}}})), Json::array({1}));

  // The runtime pushes a changed value on its next 33 ms poll and the page
  // draws it with its next frame. The times are printed for the record only:
  // a busy machine stretches them, and the figures belong to the benchmarks
  // (the poll's period is checked in the runtime's own tests).
  struct Automation {
    double normalised;
    double plain;
    const char* text;
  };
  for (const Automation& a : {Automation{0.75, 7.5, "7.5"}, Automation{0.25, 2.5, "2.5"}, Automation{0.5, 5.0, "5.0"}}) {
    SCOPED_TRACE(a.text);
    host.automate(kAmpGain, a.normalised);
    const std::int64_t sent = wall_clock_ms();
    const Json first = drive(
        rig.gui_host,
        Json::array({{{"wait", "window.__seen.find((s) => s.value === " + Json(a.plain).dump() + ") || null"}},
                     {{"wait", "window.__drawn.find((d) => d.text === " + Json(a.text).dump() + ") || null"}}}));
    ASSERT_EQ(first.size(), 2u);
    std::cout << "host automation " << a.text << ": message after " << first[0]["at"].get<std::int64_t>() - sent
              << " ms, drawn after " << first[1]["at"].get<std::int64_t>() - sent << " ms\n";
  }

  // Hidden: once what was on its way has arrived, nothing more comes,
  // automation included.
  ASSERT_TRUE(rig.gui->hide(rig.plugin));
  const Json hidden = drive(rig.gui_host, Json::array({{{"eval", kMessagesWhenQuiet}}}));
  host.automate(kAmpGain, 0.9);
  keep_pumping(rig, 400);
  EXPECT_EQ(drive(rig.gui_host, Json::array({{{"eval", kMessagesReceived}}, {{"eval", text_of(kAmpGain)}}})),
            Json::array({hidden.at(0), "5.0"}));

  // Shown again: the current value arrives, in the same document.
  ASSERT_TRUE(rig.gui->show(rig.plugin));
  const Json shown = drive(rig.gui_host, Json::array({{{"wait", text_of(kAmpGain) + " === '9.0'"}},
                                                      {{"eval", kMessagesReceived}},
                                                      {{"eval", "window.__marker"}}}));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_GT(shown[1].get<std::int64_t>(), hidden.at(0).get<std::int64_t>());
  EXPECT_EQ(shown[2], "first load");
  rig.gui->destroy(rig.plugin);
  rig.close();
}

// A factory preset chosen from the preset menu with the mouse and keyboard
// sets exactly the parameters its file names, to its values, and no other.
TEST_F(EditorInBrowser, PresetFromTheMenuSetsExactlyItsParameters) {
  std::ifstream file(std::string(CLAP_HOST_FRONTEND_DIR) + "/rigs/quillon.qrig/presets/plexi-crunch.json");
  const Json preset = Json::parse(file, nullptr, false);
  ASSERT_TRUE(preset.is_object() && preset["values"].is_object());
  ASSERT_EQ(preset["name"], "Plexi Crunch");

  EditorRig rig(QUILLON_TARROW_CLAP_PATH);
  const HostParams host(rig.plugin);
  ASSERT_TRUE(host.ok() && open_editor(rig, 1.0));
  // The page's parameter table, as the archive holds it: keys and ranges.
  const Json table = drive(rig.gui_host, Json::array({{{"eval", "fetch('params.json').then((r) => r.json())"}}}));
  ASSERT_EQ(table.size(), 1u);
  const Json& rows = table[0]["params"];
  const std::vector<double> before = host.values();
  ASSERT_EQ(before.size(), 85u);
  ASSERT_EQ(rows.size(), before.size());

  // What the host should hold: the values before, with the preset's written
  // over them (normalised as the plug-in does, in single precision).
  std::vector<double> expected = before;
  for (const auto& [key, v] : preset["values"].items()) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const Json& r) { return r["key"] == key; });
    ASSERT_NE(row, rows.end()) << key;
    const std::uint32_t id = (*row)["id"];
    if ((*row)["kind"] == "continuous") {
      const float min = (*row)["min"], max = (*row)["max"];
      expected[id] = static_cast<double>((v.get<float>() - min) / (max - min));
    } else {
      expected[id] = (v.is_boolean() ? v.get<bool>() : v.get<double>() >= 0.5) ? 1.0 : 0.0;
    }
  }

  // Clicked open, the first preset starting with "P" picked by typing, and
  // taken with Enter.
  drive(rig.gui_host, Json::array({{{"click", "#preset-menu"}}, {{"key", "P"}}, {{"key", "Enter"}},
                                   {{"wait", "document.querySelector('#preset-menu').value === 'Plexi Crunch'"}}}));
  const std::size_t count = preset["values"].size();
  const Events events = host_events_until(rig, host, [&](const Events& e) { return e.size() >= count; });
  EXPECT_EQ(events.size(), count);
  const std::vector<double> after = host.values();
  for (std::uint32_t id = 0; id < after.size(); ++id) {
    EXPECT_NEAR(after[id], expected[id], 1e-6) << "id " << id;
  }
  // The page shows what the host holds.
  EXPECT_EQ(drive(rig.gui_host, Json::array({{{"wait", text_of(kAmpGain) + " === " + Json(host.text(kAmpGain)).dump()}}})),
            Json::array({true}));
  rig.gui->destroy(rig.plugin);
  rig.close();
}

// At scale 1.5, dragging the resize handle asks the host for the scaled
// size, following the pointer without a jump, and the page follows in
// logical pixels. The editor opens at 1320 x 860 host pixels, which is
// 880 x 573 logical at this scale.
TEST_F(EditorInBrowser, ResizeHandleDraggedAtScaleOneAndAHalf) {
  EditorRig rig(QUILLON_TARROW_CLAP_PATH);
  ASSERT_TRUE(open_editor(rig, 1.5));
  std::uint32_t width = 0, height = 0;
  ASSERT_TRUE(rig.gui->get_size(rig.plugin, &width, &height));
  ASSERT_EQ(width, 1320u);
  ASSERT_EQ(height, 860u);
  EXPECT_EQ(drive(rig.gui_host, Json::array({{{"eval", "innerWidth + 'x' + innerHeight"}}})), Json::array({"880x573"}));
  rig.gui_host.resize_requests.clear();

  // 100 x 67 logical pixels bigger: 980 x 640, which is 1470 x 960 host.
  drive(rig.gui_host, Json::array({{{"mouse", "press"}, {"at", "#resize-handle"}},
                                   {{"mouse", "move"}, {"dx", 40}, {"dy", 20}},
                                   {{"pause", 50}},
                                   {{"mouse", "move"}, {"dx", 100}, {"dy", 67}},
                                   {{"pause", 50}},
                                   {{"mouse", "release"}, {"dx", 100}, {"dy", 67}},
                                   {{"wait", "innerWidth === 980 && innerHeight === 640"}}}));
  ASSERT_FALSE(rig.gui_host.resize_requests.empty());
  const auto& last = rig.gui_host.resize_requests.back();
  EXPECT_EQ(std::to_string(last.width) + " x " + std::to_string(last.height), "1470 x 960");
  for (const auto& r : rig.gui_host.resize_requests) {
    EXPECT_TRUE(r.width >= 1320 && r.width <= 1470 && r.height >= 860 && r.height <= 960)
        << r.width << " x " << r.height << " is not on the pointer's way";
  }
  ASSERT_TRUE(rig.gui->get_size(rig.plugin, &width, &height));
  EXPECT_EQ(width, 1470u);
  EXPECT_EQ(height, 960u);
  rig.gui->destroy(rig.plugin);
  rig.close();
}

}  // namespace
