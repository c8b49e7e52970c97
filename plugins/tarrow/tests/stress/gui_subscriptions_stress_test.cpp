#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../page_test_fixture.hpp"
#include "tarrow_plugin/editor/gui_subscriptions.hpp"

namespace tp = tarrow_plugin;

namespace {

struct PageCall {
  std::uint32_t channel;
  rir::Json envelope;
};

// "window.__RIR_INTERNALS__.runCallback(<id>, <envelope>)" back into its parts.
PageCall parse_call(const std::string& script) {
  const std::string head = "window.__RIR_INTERNALS__.runCallback(";
  EXPECT_EQ(script.compare(0, head.size(), head), 0) << script;
  const std::size_t comma = script.find(", ", head.size());
  const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(script.substr(head.size(), comma - head.size())));
  const std::string envelope = script.substr(comma + 2, script.size() - comma - 3);
  return PageCall{id, rir::Json::parse(envelope)};
}

class GuiSubscriptionsStress : public tarrow_test::PageFixture {};

// The host thread broadcasts while the GUI thread subscribes, unsubscribes,
// clears and delivers. Every page channel must see its messages numbered
// without gaps and in broadcast order, and end up ended.
TEST_F(GuiSubscriptionsStress, BroadcastWhileTheGuiThreadChangesSubscriptions) {
  tp::GuiSubscriptions subs;
  constexpr int kRounds = 250;
  std::atomic<int> broadcasts{0};
  std::atomic<bool> gui_done{false};
  std::atomic<int> rounds_done{0};
  std::thread host([&] {
    for (int i = 0; !gui_done.load(); ++i) {
      // Keep within a few broadcasts of the GUI thread so the queue stays small.
      while (i >= (rounds_done.load() + 1) * 8 && !gui_done.load()) std::this_thread::yield();
      subs.broadcast(i % 3 ? tp::SubscriptionKind::Parameters : tp::SubscriptionKind::UiState, rir::Json(i));
      broadcasts.store(i + 1);
    }
  });

  std::vector<std::uint64_t> ids;
  std::uint32_t next_page_channel = 1;
  for (int round = 0; round < kRounds; ++round) {
    const auto kind = round % 2 ? tp::SubscriptionKind::Parameters : tp::SubscriptionKind::UiState;
    ids.push_back(subs.subscribe(kind, channel(next_page_channel++)));
    if (round % 5 == 4) subs.unsubscribe(ids[ids.size() / 2]);
    if (round % 60 == 59) subs.clear();
    // Let the host get some broadcasts in between every change.
    while (broadcasts.load() < round * 8 + 3) std::this_thread::yield();
    pump();
    rounds_done.store(round + 1);
  }
  gui_done = true;
  host.join();
  subs.clear();
  pump();

  // Subscription ids stay unique and increasing.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);

  struct Seen {
    std::uint32_t next_index = 0;
    int last_payload = -1;
    bool ended = false;
  };
  std::map<std::uint32_t, Seen> pages;
  int bad = 0;
  for (const std::string& script : take_scripts()) {
    const PageCall call = parse_call(script);
    Seen& seen = pages[call.channel];
    if (call.envelope.contains("end")) {
      // Each delivery ends its copy with the count so far.
      bad += call.envelope["index"].get<std::uint32_t>() != seen.next_index;
      seen.ended = true;
      continue;
    }
    bad += call.envelope["index"].get<std::uint32_t>() != seen.next_index;
    const int payload = call.envelope["message"].get<int>();
    bad += payload <= seen.last_payload;
    seen.last_payload = payload;
    ++seen.next_index;
  }
  EXPECT_EQ(bad, 0);
  std::size_t delivered = 0;
  for (const auto& [id, seen] : pages) delivered += seen.next_index;
  // The two threads did overlap: messages reached channels subscribed meanwhile.
  EXPECT_GT(delivered, 0u);
  EXPECT_EQ(pages.size(), next_page_channel - 1);
  for (const auto& [id, seen] : pages) EXPECT_TRUE(seen.ended) << id;
}

}  // namespace
