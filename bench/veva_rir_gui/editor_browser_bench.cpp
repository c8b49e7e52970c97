// The editor's webview in a real headless browser, on the GUI thread: time
// from creating the session to the page loaded with the browser cold (first
// editor of the folder) and warm (another editor keeps it running), time to
// tear an editor down, the browser's resident memory with one editor open,
// and what an open, idle editor costs in CPU per second on both sides.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "bench_support/process_usage.hpp"
#include "pellamy_run_loop/posix.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "rir/chromium_host.hpp"
#include "veva_rir_gui/lease.hpp"
#include "veva_rir_gui/session.hpp"
#include "veva_rir_gui_bench_site.hpp"

namespace {

namespace fs = std::filesystem;
namespace vrg = veva_rir_gui;
using Clock = std::chrono::steady_clock;

void pump_for(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    auto loop = pellamy_run_loop::RunLoop::current();
    if (!loop) return;
    auto platform = (*loop)->platform();
    loop = pellamy_run_loop::RunLoopError::NotInitialized;
    pellamy_run_loop::posix::pump(*platform, 5);
  }
}

class Gui {
 public:
  Gui() : lease_(std::move(vrg::GuiThreadLease::acquire()).value()) {
    folder_ = fs::temp_directory_path() / ("veva_rir_gui_bench_" + std::to_string(::getpid()));
  }
  ~Gui() {
    pump_for(std::chrono::milliseconds(20));
    fs::remove_all(folder_);
  }

  std::unique_ptr<vrg::WebViewSession> open() {
    vrg::WebViewSessionConfig config;
    config.frontend = vrg::ZipArchiveFrontend{"rir-plugin", "rir-plugin://localhost/", veva_rir_gui_bench_site()};
    config.parent = 1;
    config.plugin_id = "com.quillon.bench";
    config.width = 1320;
    config.height = 860;
    config.min_width = 1100;
    config.min_height = 720;
    config.max_width = 2560;
    config.max_height = 1600;
    config.data_directory_override = folder_;
    auto created = vrg::create_webview_session(config, rir::CommandRegistry::create());
    if (!created) return nullptr;
    auto session = std::move(created).value();
    // Loaded once the newest page says so; its events are served on this
    // thread, so pump while asking.
    auto* browser = dynamic_cast<rir::ChromiumHost*>(session->web_host().get());
    const std::string page = browser->page_sessions().back();
    for (;;) {
      std::atomic<bool> done{false};
      std::string ready_state;
      std::thread ask([&] {
        auto answer = browser->devtools_call("Runtime.evaluate",
                                             {{"expression", "document.readyState"}, {"returnByValue", true}}, page);
        if (auto* json = std::get_if<nlohmann::json>(&answer)) {
          ready_state = (*json)["result"].value("value", std::string());
        }
        done = true;
      });
      while (!done) pump_for(std::chrono::milliseconds(1));
      ask.join();
      if (ready_state == "complete") return session;
      pump_for(std::chrono::milliseconds(2));
    }
  }

 private:
  vrg::GuiThreadLease lease_;
  fs::path folder_;
};

void BM_EditorLoadCold(benchmark::State& state) {
  Gui gui;
  for (auto _ : state) {
    auto session = gui.open();
    if (!session) state.SkipWithError("no browser");
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EditorLoadCold)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditorLoadWarm(benchmark::State& state) {
  Gui gui;
  auto keeper = gui.open();  // keeps the browser running
  for (auto _ : state) {
    auto session = gui.open();
    if (!session) state.SkipWithError("no browser");
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EditorLoadWarm)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditorDestroyLast(benchmark::State& state) {
  Gui gui;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = gui.open();
    state.ResumeTiming();
    session.reset();  // the last editor: the browser closes too
  }
}
BENCHMARK(BM_EditorDestroyLast)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditorDestroyShared(benchmark::State& state) {
  Gui gui;
  auto keeper = gui.open();  // the browser stays for this one
  for (auto _ : state) {
    state.PauseTiming();
    auto session = gui.open();
    state.ResumeTiming();
    session.reset();
  }
}
BENCHMARK(BM_EditorDestroyShared)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditorIdle(benchmark::State& state) {
  Gui gui;
  auto session = gui.open();
  auto* browser = dynamic_cast<rir::ChromiumHost*>(session->web_host().get());
  const int pgid = browser->browser_pid();
  pump_for(std::chrono::milliseconds(500));  // let the page settle
  double browser_cpu = 0, own_cpu = 0, seconds = 0;
  for (auto _ : state) {
    const double b0 = bench_support::group_cpu_seconds(pgid), o0 = bench_support::own_cpu_seconds();
    const auto t0 = Clock::now();
    pump_for(std::chrono::milliseconds(2000));
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    browser_cpu += bench_support::group_cpu_seconds(pgid) - b0;
    own_cpu += bench_support::own_cpu_seconds() - o0;
  }
  state.counters["browser_rss_MiB"] = bench_support::group_rss_kib(pgid) / 1024.0;
  state.counters["browser_cpu_ms_per_s"] = 1000.0 * browser_cpu / seconds;
  state.counters["plugin_cpu_ms_per_s"] = 1000.0 * own_cpu / seconds;
}
BENCHMARK(BM_EditorIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
