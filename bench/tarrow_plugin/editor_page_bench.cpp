// The plug-in's editor with the real page in a real headless browser, on the
// GUI thread as a host runs it: the time from show to the page having drawn
// its first complete set of values (it then sets data-values on <html>), and
// the CPU an open editor costs per second on both sides, idle and with the
// host automating all 85 parameters every poll tick. Also the size of the
// page's archive.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support/process_usage.hpp"
#include "pellamy_run_loop/posix.hpp"
#include "rir/chromium_host.hpp"
#include "tarrow_frontend_archive.hpp"
#include "tarrow_plugin/editor/editor_runtime.hpp"
#include "tarrow_plugin/editor/page_notify.hpp"
#include "tarrow_plugin/entry.hpp"
#include "tarrow_plugin/params.hpp"
#include "veva_rir_gui/lease.hpp"

namespace {

namespace fs = std::filesystem;
namespace tp = tarrow_plugin;
namespace vca = veva_clap_adapter;
namespace vrg = veva_rir_gui;
using Clock = std::chrono::steady_clock;

class NoEdits : public vca::ParameterEdits {
 public:
  void begin_gesture(std::uint32_t) override {}
  void set_value(std::uint32_t, double) override {}
  void end_gesture(std::uint32_t) override {}
};

// Runs the GUI thread's loop for `span`, calling `each` between waits. A
// wait ends as soon as the loop has work, so `wait_ms` only sets how often
// `each` runs when nothing happens (and the cost of waking for nothing).
void pump_for(std::chrono::milliseconds span, const std::function<void()>& each = {}, int wait_ms = 2) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    if (each) each();
    auto loop = pellamy_run_loop::RunLoop::current();
    if (!loop) return;
    auto platform = (*loop)->platform();
    loop = pellamy_run_loop::RunLoopError::NotInitialized;
    pellamy_run_loop::posix::pump(*platform, wait_ms);
  }
}

class Editor {
 public:
  Editor() : lease_(std::move(vrg::GuiThreadLease::acquire()).value()) {
    folder_ = fs::temp_directory_path() / ("tarrow_editor_bench_" + std::to_string(::getpid()));
  }
  ~Editor() {
    runtime_.reset();
    pump_for(std::chrono::milliseconds(50));
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Creates and shows the editor; false when it cannot be built.
  bool open() {
    const auto& d = tp::plugin_descriptor();
    tp::EditorRuntimeContext c;
    c.commands.host_context.os = "windows";
    c.commands.ui_state_store = std::make_shared<tp::UiState>();
    c.commands.param_store = store;
    c.commands.subscriptions = subscriptions_;
    c.commands.descriptor = {std::string(d.id), std::string(d.name), std::string(d.vendor), std::string(d.version)};
    c.commands.parameter_edits = std::make_shared<NoEdits>();
    c.plugin_id = std::string(d.id);
    c.size_state = vrg::GuiSizeState::create(1320, 860, {1100, 720, 2560, 1600}).first;
    c.archive = tarrow_frontend_archive();
    c.data_directory_override = folder_;
    auto loop = pellamy_run_loop::RunLoop::current();
    if (!loop) return false;
    auto made = tp::PluginGuiRuntime::create(std::move(c), *loop, {vca::GuiApi::Win32, false}, 1320, 860,
                                             {vca::GuiApi::Win32, 0x77});
    if (!made.ok()) return false;
    runtime_ = std::move(made.value());
    return runtime_->show().ok();
  }
  void close() {
    runtime_.reset();
    pump_for(std::chrono::milliseconds(20));
  }

  rir::ChromiumHost* browser() {
    auto& runtime = static_cast<tp::PluginGuiRuntime&>(*runtime_);
    return dynamic_cast<rir::ChromiumHost*>(runtime.session().web_host().get());
  }

  // A DevTools call on the page's session while the GUI thread keeps
  // running; the reply, or null on failure.
  nlohmann::json page_call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    rir::ChromiumHost* host = browser();
    const std::vector<std::string> pages = host->page_sessions();
    if (pages.empty()) return nullptr;
    std::atomic<bool> done{false};
    nlohmann::json reply;
    std::thread ask([&] {
      auto answer = host->devtools_call(method, params, pages.back());
      if (auto* json = std::get_if<nlohmann::json>(&answer)) reply = std::move(*json);
      done = true;
    });
    while (!done) pump_for(std::chrono::milliseconds(1));
    ask.join();
    return reply;
  }

  // The page's own counters (layouts, style passes, time its main thread
  // spent in tasks and scripts) by name.
  std::map<std::string, double> page_metrics() {
    std::map<std::string, double> out;
    const nlohmann::json reply = page_call("Performance.getMetrics");
    if (!reply.is_object() || !reply.contains("metrics")) return out;
    for (const auto& m : reply["metrics"]) out[m.value("name", "")] = m.value("value", 0.0);
    return out;
  }

  // Evaluates in the page while the GUI thread keeps running; the string
  // value, or empty on failure.
  std::string eval(const std::string& expression) {
    const nlohmann::json reply = page_call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
    if (!reply.is_object() || !reply.contains("result")) return {};
    const auto& result = reply["result"];
    if (result.contains("value") && result["value"].is_string()) return result["value"].get<std::string>();
    return {};
  }

  // Waits until the page has drawn a complete set of values.
  bool wait_for_values(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (!eval("document.documentElement.dataset.values || ''").empty()) return true;
      pump_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::shared_ptr<tp::ParamStore> store = std::make_shared<tp::ParamStore>();

 private:
  vrg::GuiThreadLease lease_;
  fs::path folder_;
  std::shared_ptr<tp::GuiSubscriptions> subscriptions_ = tp::create_gui_subscriptions();
  std::unique_ptr<vrg::GuiRuntime> runtime_;
};

// Show to values with the browser cold: the first editor of the process.
void BM_EditorShowToValues(benchmark::State& state) {
  Editor editor;
  for (auto _ : state) {
    if (!editor.open()) {
      state.SkipWithError("no editor (no browser?)");
      break;
    }
    if (!editor.wait_for_values()) {
      state.SkipWithError("the page never drew its values");
      break;
    }
    state.PauseTiming();
    editor.close();
    state.ResumeTiming();
  }
  state.counters["archive_bytes"] = static_cast<double>(tarrow_frontend_archive().size());
}
BENCHMARK(BM_EditorShowToValues)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU per second of wall time with the editor open: the plug-in's process
// (the GUI thread's poll and deliveries, the DevTools reader) and the
// browser's processes. Argument 0: idle; 1: every value changes every tick.
void BM_EditorOpenCpu(benchmark::State& state) {
  const bool busy = state.range(0) == 1;
  Editor editor;
  if (!editor.open() || !editor.wait_for_values()) {
    state.SkipWithError("no editor (no browser?)");
    return;
  }
  const int pgid = editor.browser()->browser_pid();
  pump_for(std::chrono::milliseconds(1000));  // let the page settle
  auto last_change = Clock::now();
  bool high = false;
  auto automate = [&] {
    if (!busy || Clock::now() - last_change < tp::kParameterPollInterval) return;
    last_change = Clock::now();
    high = !high;
    // Out of range on purpose: the store clamps to each row's ends, so every
    // value (switches included) changes every tick.
    for (std::uint32_t id = 0; id < tp::PARAM_COUNT; ++id) editor.store->set_plain(id, high ? 1e9 : -1e9);
  };
  editor.page_call("Performance.enable");
  double browser_cpu = 0, own_cpu = 0, seconds = 0;
  std::map<std::string, double> page;
  for (auto _ : state) {
    const auto m0 = editor.page_metrics();
    const double b0 = bench_support::group_cpu_seconds(pgid), o0 = bench_support::own_cpu_seconds();
    const auto t0 = Clock::now();
    pump_for(std::chrono::milliseconds(10000), automate, 10);
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    browser_cpu += bench_support::group_cpu_seconds(pgid) - b0;
    own_cpu += bench_support::own_cpu_seconds() - o0;
    for (const auto& [name, value] : editor.page_metrics()) {
      if (auto before = m0.find(name); before != m0.end()) page[name] += value - before->second;
    }
  }
  state.counters["browser_cpu_ms_per_s"] = 1000.0 * browser_cpu / seconds;
  state.counters["plugin_cpu_ms_per_s"] = 1000.0 * own_cpu / seconds;
  // Where the page's main thread went: layouts and style passes a second
  // (about one per frame the page draws with changes), and the milliseconds
  // a second of its tasks and of script in them.
  state.counters["page_layouts_per_s"] = page["LayoutCount"] / seconds;
  state.counters["page_styles_per_s"] = page["RecalcStyleCount"] / seconds;
  state.counters["page_task_ms_per_s"] = 1000.0 * page["TaskDuration"] / seconds;
  state.counters["page_script_ms_per_s"] = 1000.0 * page["ScriptDuration"] / seconds;
  // CPU time for the same work grows steeply on a busy machine (shared cores,
  // caches and clocks): the browser's figure for the idle page reads about
  // three times higher at a load of 10 on 8 cores than on a quiet one. The
  // load next to it says which kind of run a figure came from.
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load_avg_1m"] = load[0];
}
BENCHMARK(BM_EditorOpenCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
