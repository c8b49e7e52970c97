/*
 * Test fixture and helpers that drive a plug-in editor page in a headless browser. SetUp gives
 * each test process its own temporary root, points the per-user folders and the browser setting
 * into it, and fixes the profile path; TearDown drops the driver and removes the root. Every page
 * call goes through request, which starts a node page_input process on first use and exchanges
 * JSON step lists with it; eval, drive, page_loaded and page_ready are built on it. HostParams
 * reads and pushes parameters through the plug-in's params extension.
 */
#include "editor_in_browser.hpp"

#include <unistd.h>

#include <cstdlib>

#include "clap_abi/events.hpp"
#include "clap_test_host/driver.hpp"
namespace editor_browser {

namespace fs = std::filesystem;

void EditorInBrowser::SetUp() {
  // The root is keyed on the process id, and remove_all clears whatever an earlier run with the
  // same id left.
  root_ = fs::temp_directory_path() / ("clap_host_editor_" + std::to_string(::getpid()));
  fs::remove_all(root_);
  fs::create_directories(root_);
  // The per-user folders come from these on every platform.
  ::setenv("APPDATA", (root_ / "roaming").c_str(), 1);
  ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
  // The user's browser choice is read before RIR_CHROMIUM is overwritten with the wrapper; it is
  // passed on as CLAP_HOST_REAL_CHROMIUM, or "chromium" when unset or empty.
  const char* configured = std::getenv("RIR_CHROMIUM");
  ::setenv("CLAP_HOST_REAL_CHROMIUM", configured && *configured ? configured : "chromium", 1);
  ::setenv("RIR_CHROMIUM", CLAP_HOST_CHROMIUM_WRAPPER, 1);
  profile_ = root_ / "roaming" / "quillon" / "tarrow" / "data" / "webview" / "com.quillon.tarrow" /
             ("process-" + std::to_string(::getpid()));
}

void EditorInBrowser::TearDown() {
  // The driver is dropped before its profile folder under the root is removed.
  driver_.reset();
  fs::remove_all(root_);
}

std::string EditorInBrowser::eval(clap_test_host::GuiHost& gui_host, const std::string& expression) {
  const nlohmann::json answer = request(gui_host, nlohmann::json::array({{{"eval", expression}}}));
  if (answer.contains("error")) return "EXCEPTION: " + answer["error"].get<std::string>();
  // The first result is returned as JSON text, so a string keeps its quotes, for example
  // "\"1000x600\"".
  return answer["results"].empty() ? "undefined" : answer["results"][0].dump();
}

bool EditorInBrowser::page_loaded(clap_test_host::GuiHost& gui_host) {
  // Up to 100 checks with 50 ms of pumping between them, about five seconds, so the GUI host keeps
  // handling events while the page loads.
  for (int i = 0; i < 100; ++i) {
    if (eval(gui_host, "document.readyState + ' ' + location.href") == "\"complete http://rir-plugin.localhost/\"") {
      return true;
    }
    gui_host.pump(std::chrono::milliseconds(50));
  }
  return false;
}

bool EditorInBrowser::page_ready(clap_test_host::GuiHost& gui_host) {
  // One wait step with a 40000 ms limit; ready only when exactly one result comes back and it is
  // true.
  const nlohmann::json results =
      drive(gui_host, nlohmann::json::array({{{"wait",
                                               "document.documentElement.dataset.values === 'true' && "
                                               "!document.querySelector('#preset-menu').disabled"},
                                              {"ms", 40000}}}));
  return results.size() == 1 && results[0] == true;
}

bool EditorInBrowser::open_editor(clap_test_host::EditorRig& rig, double scale) {
  return rig.gui != nullptr && rig.open(scale) && page_ready(rig.gui_host);
}

nlohmann::json EditorInBrowser::request(clap_test_host::GuiHost& gui_host, const nlohmann::json& steps) {
  // After a failed exchange driver_ is null, so the process is started again here on the next
  // call.
  if (!driver_) {
    driver_ = std::make_unique<clap_test_host::LineProcess>(std::vector<std::string>{
        CLAP_HOST_NODE, "--experimental-websocket", "--no-warnings", CLAP_HOST_PAGE_INPUT, profile_.string()});
  }
  std::string text;
  if (!driver_->request(gui_host, steps.dump(), std::chrono::seconds(120), text)) {
    driver_.reset();  // the next call starts it again
    // Failures take the answer's shape, with step -1 and an empty results array, so callers can
    // read results without checking first.
    return {{"error", "page_input gave no answer: " + text}, {"step", -1}, {"results", nlohmann::json::array()}};
  }
  nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("results")) {
    return {{"error", "page_input: " + text}, {"step", -1}, {"results", nlohmann::json::array()}};
  }
  return answer;
}

nlohmann::json EditorInBrowser::drive(clap_test_host::GuiHost& gui_host, const nlohmann::json& steps) {
  const nlohmann::json answer = request(gui_host, steps);
  if (answer.contains("error")) {
    const int step = answer.value("step", -1);
    // The failing step is printed only when its index lies inside steps.
    ADD_FAILURE() << "page_input step " << step << " "
                  << (step >= 0 && static_cast<std::size_t>(step) < steps.size() ? steps[step].dump() : "") << ": "
                  << answer["error"].get<std::string>();
  }
  return answer["results"];
}

void EditorInBrowser::stop_driving() { driver_.reset(); }

HostParams::HostParams(const clap_abi::clap_plugin* plugin) : plugin_(plugin) {
  if (plugin_ != nullptr) {
    params_ = static_cast<const clap_abi::clap_plugin_params*>(plugin_->get_extension(plugin_, clap_abi::CLAP_EXT_PARAMS));
  }
}

std::vector<double> HostParams::values() const {
  // Values are indexed by parameter id; an id at or above the count is skipped and its slot stays
  // 0.0.
  std::vector<double> out(params_->count(plugin_), 0.0);
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    clap_abi::clap_param_info info{};
    if (params_->get_info(plugin_, i, &info) && info.id < out.size()) params_->get_value(plugin_, info.id, &out[info.id]);
  }
  return out;
}

double HostParams::value(std::uint32_t id) const {
  // Stays -1.0 when get_value fails.
  double v = -1.0;
  params_->get_value(plugin_, id, &v);
  return v;
}

double HostParams::default_value(std::uint32_t id) const {
  for (std::uint32_t i = 0; i < params_->count(plugin_); ++i) {
    clap_abi::clap_param_info info{};
    if (params_->get_info(plugin_, i, &info) && info.id == id) return info.default_value;
  }
  // -1.0 when no parameter has this id.
  return -1.0;
}

std::string HostParams::text(std::uint32_t id) const {
  char buffer[256] = {};
  if (!params_->value_to_text(plugin_, id, value(id), buffer, sizeof buffer)) return "(no text)";
  return buffer;
}

void HostParams::automate(std::uint32_t id, double normalised) const {
  clap_test_host::InputEventList in;
  in.param_value(0, id, normalised);
  clap_test_host::OutputEventList out;
  params_->flush(plugin_, in.list(), out.list());
}

std::vector<std::string> HostParams::flush_events() const {
  clap_test_host::InputEventList none;
  clap_test_host::OutputEventList out;
  // An empty input list still collects what the plug-in has queued, such as the gesture that
  // closing the editor ends.
  params_->flush(plugin_, none.list(), out.list());
  std::vector<std::string> events;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& header = out.header(i);
    const auto id = reinterpret_cast<const clap_abi::clap_event_param_gesture&>(header).param_id;
    if (header.type == clap_abi::CLAP_EVENT_PARAM_GESTURE_BEGIN) events.push_back("begin " + std::to_string(id));
    if (header.type == clap_abi::CLAP_EVENT_PARAM_GESTURE_END) events.push_back("end " + std::to_string(id));
    if (header.type == clap_abi::CLAP_EVENT_PARAM_VALUE) {
      const auto& value = reinterpret_cast<const clap_abi::clap_event_param_value&>(header);
      // std::to_string gives six decimals, so 0.4 reads "value 22 0.400000".
      events.push_back("value " + std::to_string(value.param_id) + " " + std::to_string(value.value));
    }
  }
  return events;
}

}  // namespace editor_browser
