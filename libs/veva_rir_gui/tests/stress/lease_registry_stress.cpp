// Lease and runtime registry from several threads at once: one GUI thread
// creating and destroying runtimes while other threads operate on them, ask
// for leases and release leases the GUI thread handed them. Run under
// ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "../test_runtime.hpp"
#include "veva_rir_gui/lease.hpp"

namespace {

using namespace veva_rir_gui_test;

TEST(LeaseRegistryStress, GuiThreadServesOtherThreads) {
  auto journal = std::make_shared<RuntimeJournal>();
  // The journal is touched only on the GUI thread (the runtimes live there).
  auto factory = test_factory(journal);
  auto base = vrg::GuiThreadLease::acquire();
  ASSERT_TRUE(base);
  auto loop = pellamy_run_loop::RunLoop::current().value();

  std::atomic<vrg::RuntimeHandle> latest{0};
  std::atomic<int> workers_left{3};
  std::atomic<int> refused{0};
  std::atomic<int> answered{0};
  std::mutex handed_mutex;
  std::vector<vrg::GuiThreadLease> handed;  // leases for workers to release

  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w));
      for (int i = 0; i < 300; ++i) {
        const vrg::RuntimeHandle id = latest.load() - (random() % 3);
        switch (random() % 5) {
          case 0: (void)vrg::runtime_set_size(id, 1100 + i, 720); break;
          case 1: (void)vrg::runtime_show(id); break;
          case 2: (void)vrg::runtime_post_set_size(id, 1200, 800); break;
          case 3: {
            auto lease = vrg::GuiThreadLease::acquire();
            if (!lease) ++refused;
            break;
          }
          case 4: {
            std::optional<vrg::GuiThreadLease> lease;
            {
              std::lock_guard lock(handed_mutex);
              if (!handed.empty()) {
                lease.emplace(std::move(handed.back()));
                handed.pop_back();
              }
            }
            if (lease) lease->release();  // dispatched to the GUI thread
            break;
          }
        }
        ++answered;
      }
      --workers_left;
    });
  }

  std::vector<vrg::RuntimeHandle> live;
  while (workers_left.load() > 0) {
    auto created = vrg::runtime_create({vca::GuiApi::Win32, 9}, *factory, {}, 1320, 860, loop);
    ASSERT_TRUE(created);
    live.push_back(created.value());
    latest = created.value();
    if (live.size() > 3) {
      vrg::runtime_destroy(live.front());
      live.erase(live.begin());
    }
    if (auto lease = vrg::GuiThreadLease::acquire()) {
      std::lock_guard lock(handed_mutex);
      handed.push_back(std::move(lease).value());
    }
    pump_gui();
  }
  for (auto& worker : workers) worker.join();
  for (auto id : live) vrg::runtime_destroy(id);
  {
    std::lock_guard lock(handed_mutex);
    handed.clear();
  }
  pump_gui();
  EXPECT_EQ(journal->alive, 0);
  EXPECT_EQ(refused.load() > 0, true);
  EXPECT_EQ(answered.load(), 900);
  EXPECT_EQ(vrg::lease_state().ref_count, 1u);
  loop.reset();
  base.value().release();
  EXPECT_EQ(vrg::lease_state().ref_count, 0u);
}

}  // namespace
