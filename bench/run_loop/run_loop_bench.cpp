// Costs of the GUI-thread loop's paths: a posted call from queue to run, a
// blocking call's round trip from another thread, a task wake and poll, and
// scheduling a timer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "pellamy_run_loop/blocking.hpp"
#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/run_loop.hpp"

namespace {

using namespace pellamy_run_loop;

struct LoopSession {
  LoopSession() {
    auto result = RunLoop::init();
    if (!result) std::abort();
    loop = *result;
  }
  ~LoopSession() { RunLoop::deinit(); }
  std::shared_ptr<RunLoop> loop;
};

// Posting `batch` calls, then one drain on the GUI thread.
void BM_PostAndDrain(benchmark::State& state) {
  LoopSession session;
  RunLoopSender sender = session.loop->new_sender();
  PlatformRunLoop& platform = *session.loop->platform();
  const auto batch = state.range(0);
  std::uint64_t ran = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < batch; ++i) sender.post([&ran] { ++ran; });
    pump(platform, 0);
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndDrain)->Arg(1)->Arg(64);

// One blocking call from a worker thread while this (GUI) thread pumps.
void BM_BlockingCallRoundTrip(benchmark::State& state) {
  LoopSession session;
  PlatformRunLoop& platform = *session.loop->platform();
  constexpr int kCalls = 200;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(run_on_gui_thread_and_wait([i] { return i; }));
      done.store(true);
    });
    while (!done.load()) pump(platform, 1);
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_BlockingCallRoundTrip)->UseRealTime();

// A pending task woken once and polled once.
void BM_TaskWakeAndPoll(benchmark::State& state) {
  LoopSession session;
  PlatformRunLoop& platform = *session.loop->platform();
  std::unique_ptr<Waker> waker;
  std::uint64_t polls = 0;
  session.loop->spawn([&](const Waker& w) {
    if (!waker) waker = std::make_unique<Waker>(w);
    ++polls;
    return Poll::Pending;
  });
  pump(platform, 0);
  for (auto _ : state) {
    waker->wake();
    pump(platform, 0);
  }
  benchmark::DoNotOptimize(polls);
  state.SetItemsProcessed(state.iterations());
  waker.reset();
}
BENCHMARK(BM_TaskWakeAndPoll);

// Scheduling and unscheduling one timer (each re-arms the timerfd).
void BM_ScheduleAndUnschedule(benchmark::State& state) {
  LoopSession session;
  for (auto _ : state) {
    TimerHandle handle = session.loop->schedule(std::chrono::milliseconds(33), [] {});
    benchmark::DoNotOptimize(handle.id());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScheduleAndUnschedule);

}  // namespace

BENCHMARK_MAIN();
