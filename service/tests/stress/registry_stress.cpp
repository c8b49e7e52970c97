#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "ostrel_service/state.hpp"
#include "service_proto/coding.hpp"

namespace sp = service_proto;
using namespace ostrel_service;
using namespace std::chrono_literals;

namespace {

// Many callers using the same ids at once against one target that answers
// out of order, while other threads register, publish, snapshot, unregister
// and sweep: every caller gets exactly its own answer and nothing stays
// pending.
TEST(RegistryStress, CollidingInvokesUnderChurn) {
  ServiceState state;
  auto queue = make_line_queue(nullptr);
  state.instances["target"] =
      InstanceRecord{make_registration("target", {"p", std::nullopt, std::nullopt, std::nullopt}, {"echo"}), std::nullopt, Clock::now() + 1h};
  state.connections.emplace("target", ConnectionEntry{queue.sender});
  const void* target_queue = queue.sender.queue();
  queue.sender = LineSender();

  std::atomic<bool> done{false};
  // The target: one thread reads the forwarded lines, four answer them after
  // random short delays, picking at random, so answers overtake each other.
  std::mutex held_mutex;
  std::vector<sp::request::Invoke> held;
  std::atomic<bool> reader_done{false};
  std::thread reader([&] {
    while (auto line = queue.receiver->next()) {
      auto invoke = std::get<sp::request::Invoke>(*sp::parse_request(*line));
      const std::lock_guard lock(held_mutex);
      held.push_back(std::move(invoke));
    }
    reader_done = true;
  });
  std::vector<std::thread> answerers;
  for (int w = 0; w < 4; ++w) {
    answerers.emplace_back([&, w] {
      std::mt19937 rng(static_cast<unsigned>(w));
      for (;;) {
        std::optional<sp::request::Invoke> invoke;
        {
          const std::lock_guard lock(held_mutex);
          if (!held.empty()) {
            const auto pick = rng() % held.size();
            invoke = std::move(held[pick]);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(pick));
          }
        }
        if (!invoke) {
          if (reader_done) return;
          std::this_thread::sleep_for(100us);
          continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500));
        route_answer(state, sp::response::Invoked{invoke->id, invoke->args}, target_queue);
      }
    });
  }

  std::thread churn([&] {
    auto other = make_line_queue(nullptr);
    int round = 0;
    while (!done) {
      const std::string name = "churn" + std::to_string(round++ % 16);
      {
        const std::lock_guard lock(state.connections_mutex);
        state.connections.insert_or_assign(name, ConnectionEntry{other.sender});
      }
      {
        const std::lock_guard lock(state.instances_mutex);
        sp::TrackAnalysis a;
        a.lufs = -10.0f;
        a.revision = 1;
        state.instances.insert_or_assign(name, InstanceRecord{make_registration(name, {"p", {}, {}, {}}, {}), a, Clock::now() - 20s});
      }
      write_snapshot(*take_snapshot(state));
      sweep_stale(state, Clock::now());
    }
  });

  constexpr int kCallers = 8;
  constexpr int kPerCaller = 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 1; i <= kPerCaller; ++i) {
        const sp::Value args = {{"caller", c}, {"i", i}};
        // Some callers share every id.
        const auto reply = forward_invoke(state, {static_cast<std::uint64_t>(i), "target", "echo", args}, 10s);
        const auto* invoked = std::get_if<sp::response::Invoked>(&reply);
        if (invoked == nullptr || invoked->id != static_cast<std::uint64_t>(i) || invoked->result != args) ++wrong;
      }
    });
  }
  for (auto& t : callers) t.join();
  done = true;
  {
    // Wake the responder if it waits for a line.
    const std::lock_guard lock(state.connections_mutex);
    state.connections.clear();
  }
  reader.join();
  for (auto& t : answerers) t.join();
  churn.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(state.pending.empty());
}

}  // namespace
