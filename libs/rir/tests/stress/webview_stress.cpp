// Handles and channels used from many threads while the GUI thread drains
// and the view goes away underneath them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rir/testing/gui_fixture.hpp"
#include "rir/channel.hpp"
#include "rir/channel_data.hpp"

namespace {

class WebViewStress : public rir_test::GuiFixture {};

TEST_F(WebViewStress, PostsFromManyThreadsKeepPerThreadOrderAndSurviveTheViewGoing) {
  build(rir::CommandRegistry::create());
  auto record = host_->views.back();
  rir::WebView view = handle();
  constexpr int kThreads = 6;
  constexpr int kPerThread = 400;
  std::atomic<int> started{0};
  std::atomic<bool> stop_sending{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++started;
      rir::Channel channel(view, static_cast<std::uint32_t>(100 + t));
      for (int i = 0; i < kPerThread && !stop_sending; ++i) {
        (void)view.evaluate_script("t" + std::to_string(t) + ":" + std::to_string(i));
        // Every few messages a large one goes through the store.
        (void)channel.send(rir::Json(std::string(i % 50 == 0 ? 9000 : 8, 'x')));
      }
    });
  }
  // Drain while they post, then drop the view while some may still be posting.
  while (started < kThreads) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) pump();
  owner_.reset();
  stop_sending = true;
  for (auto& thread : threads) thread.join();
  pump();

  EXPECT_FALSE(record->alive);
  // What did arrive from each thread arrived in that thread's order.
  std::vector<int> next(kThreads, 0);
  for (const std::string& script : record->scripts) {
    if (script.size() < 2 || script[0] != 't') continue;
    const auto colon = script.find(':');
    const int t = std::stoi(script.substr(1, colon - 1));
    const int i = std::stoi(script.substr(colon + 1));
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]) << "thread " << t;
    next[static_cast<std::size_t>(t)] = i + 1;
  }
}

}  // namespace
