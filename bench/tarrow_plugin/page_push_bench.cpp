// The editor's 33 ms parameter poll on the GUI thread: building the 85
// parameter messages, and pushing them to one subscribed page channel through
// the run loop (fake webview host, so the page's own cost is left out).
#include <benchmark/benchmark.h>

#include <memory>
#include <variant>

#include "pellamy_run_loop/posix.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "rir/builder.hpp"
#include "rir/testing/fake_host.hpp"
#include "tarrow_plugin/editor/gui_subscriptions.hpp"
#include "tarrow_plugin/editor/page_messages.hpp"
#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/state_extension.hpp"

namespace tp = tarrow_plugin;

namespace {

void BM_ParameterValueMessages(benchmark::State& state) {
  const tp::ParamStore store;
  for (auto _ : state) {
    for (std::uint32_t id = 0; id < tp::PARAM_COUNT; ++id) {
      rir::Json message = tp::parameter_value_message(id, store.plain(id).value_or(0.0f));
      benchmark::DoNotOptimize(message);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * tp::PARAM_COUNT);
}
BENCHMARK(BM_ParameterValueMessages);

// Each iteration queues the parameter notifications and then pumps the run loop until it is idle,
// so the measured time covers both building the messages and delivering them to the channel.
void BM_NotifyAllParamsOneChannel(benchmark::State& state) {
  auto loop = pellamy_run_loop::RunLoop::init();
  if (!loop) {
    state.SkipWithError("no run loop");
    return;
  }
  auto host = std::make_shared<rir::FakeWebViewHost>();
  // A fake webview host with a trivial page stands in for a browser, so only the plug-in's side of
  // a push is timed.
  auto built = rir::WebViewBuilder(rir::WebContext{host, "/tmp/tarrow-plugin-bench"}).with_html("<p>x</p>").build(1);
  auto owner = std::get<rir::WebViewOwner>(std::move(built));
  const tp::ParamStore store;
  tp::GuiSubscriptions subs;
  // A single Parameters subscription on the view's handle, so each notify_all_params call targets
  // exactly one channel.
  subs.subscribe(tp::SubscriptionKind::Parameters, rir::Channel(owner.handle(), 1));
  for (auto _ : state) {
    tp::notify_all_params(store, subs);
    // A wait of 0 never blocks; the loop repeats until a pump returns zero, so everything queued
    // by this iteration is delivered before the next iteration starts.
    while (pellamy_run_loop::posix::pump(*(*loop)->platform(), 0) > 0) {
    }
    // Clears the scripts the fake view recorded, which would otherwise keep growing across
    // millions of iterations.
    host->views.back()->scripts.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * tp::PARAM_COUNT);
  // Teardown runs in reverse of setup: subscriptions go before the view, and one last pump runs
  // whatever releasing them posted before the loop is reset and deinitialized.
  subs.clear();
  owner.reset();
  pellamy_run_loop::posix::pump(*(*loop)->platform(), 0);
  loop->reset();
  pellamy_run_loop::RunLoop::deinit();
}
BENCHMARK(BM_NotifyAllParamsOneChannel);

}  // namespace
