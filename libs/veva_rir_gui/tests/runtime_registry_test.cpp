/*
 * Tests the GUI thread lease and the runtime registry that runs operations on the lease owner's
 * thread. The first lease on a thread starts the run loop there and makes it the GUI thread.
 * Further leases on that thread only raise a shared ref count, and leases from other threads are
 * refused until the count is back to zero. Runtimes come from a factory, each holding a lease, and
 * are addressed by numeric id; calls made from other threads wait until the test pumps the GUI
 * loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pellamy_run_loop/run_loop.hpp"
#include "test_runtime.hpp"
#include "veva_log/sink.hpp"
#include "veva_rir_gui/lease.hpp"

namespace {

using namespace veva_rir_gui_test;
using veva_log::Level;

constexpr std::string_view kTarget = "veva_rir_gui::runtime";

// Formats a thread number the way the lease log lines print it.
std::string thread_id(std::uint64_t n) { return "ThreadId(" + std::to_string(n) + ")"; }

TEST(GuiThreadLease, OneGuiThreadAtATime) {
  veva_log::ScopedLogCapture capture;
  const std::uint64_t a = vrg::current_thread_number();
  auto first = vrg::GuiThreadLease::acquire();
  ASSERT_TRUE(first);
  auto loop = pellamy_run_loop::RunLoop::current();
  ASSERT_TRUE(loop);
  auto second = vrg::GuiThreadLease::acquire();
  ASSERT_TRUE(second);
  // The second lease reuses the loop the first one started.
  EXPECT_EQ(pellamy_run_loop::RunLoop::current().value(), loop.value());  // no second loop
  EXPECT_EQ(vrg::lease_state().ref_count, 2u);

  std::uint64_t b = 0;
  bool refused = false;
  std::thread([&] {
    b = vrg::current_thread_number();
    auto other = vrg::GuiThreadLease::acquire();
    // A refusal from another thread comes back as an error value, and the log names both the
    // rejected thread and the owner.
    refused = !other && other.error() == vca::PluginError::unsupported_host_gui_threading_model();
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "rir GUI thread lease: rejecting thread " + thread_id(b) + "; owner is " + thread_id(a)));
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "rir GUI thread lease: acquired on thread " + thread_id(a) + "; ref_count=1"));
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "rir GUI thread lease: acquired on thread " + thread_id(a) + "; ref_count=2"));

  // Assigning an error drops the test's own handle to the run loop before the leases are released.
  loop = pellamy_run_loop::RunLoopError::NotInitialized;
  first.value().release();
  // The thread stays the GUI thread until the last of its leases is released.
  EXPECT_TRUE(pellamy_run_loop::RunLoop::is_gui_thread());
  second.value().release();
  EXPECT_FALSE(pellamy_run_loop::RunLoop::is_gui_thread());
  EXPECT_EQ(vrg::lease_state().ref_count, 0u);
  EXPECT_FALSE(vrg::lease_state().owner);
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget, "rir GUI thread lease: owner cleared"));

  // Free again: any thread may now become the GUI thread.
  bool b_got_it = false;
  std::thread([&] {
    auto lease = vrg::GuiThreadLease::acquire();
    b_got_it = lease && pellamy_run_loop::RunLoop::is_gui_thread();
  }).join();
  EXPECT_TRUE(b_got_it);
  // The lease taken on that thread ended with the lambda, so the count is back to zero.
  EXPECT_EQ(vrg::lease_state().ref_count, 0u);
}

TEST(GuiThreadLease, ReleaseFromAnotherThreadRunsOnTheOwner) {
  auto lease = vrg::GuiThreadLease::acquire();
  ASSERT_TRUE(lease);
  auto keep = vrg::GuiThreadLease::acquire();  // so the loop stays up to answer
  ASSERT_TRUE(keep);
  std::atomic<bool> released{false};
  std::thread other([&, moved = std::move(lease).value()]() mutable {
    moved.release();  // waits for the GUI thread
    released = true;
  });
  while (!released) pump_gui();
  other.join();
  EXPECT_EQ(vrg::lease_state().ref_count, 1u);
  keep.value().release();
  EXPECT_EQ(vrg::lease_state().ref_count, 0u);
}

TEST(RuntimeRegistry, CreateOperateDestroy) {
  auto journal = std::make_shared<RuntimeJournal>();
  auto factory = test_factory(journal);
  auto session_lease = vrg::GuiThreadLease::acquire();
  ASSERT_TRUE(session_lease);
  auto loop = pellamy_run_loop::RunLoop::current().value();
  veva_log::ScopedLogCapture capture;

  // A factory error costs no id and keeps the lease count.
  journal->fail_factory = vca::PluginError::message("nope");
  // 1320 by 860 is the runtime's initial size; on failure the session lease stays the only holder.
  auto failed = vrg::runtime_create({vca::GuiApi::Win32, 7}, *factory, {}, 1320, 860, loop);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), vca::PluginError::message("nope"));
  EXPECT_EQ(vrg::lease_state().ref_count, 1u);
  EXPECT_TRUE(capture.contains(Level::Warn, kTarget, "rir runtime: factory failed: Message(\"nope\")"));
  journal->fail_factory.reset();

  auto first = vrg::runtime_create({vca::GuiApi::Win32, 7}, *factory, {}, 1320, 860, loop);
  auto second = vrg::runtime_create({vca::GuiApi::Win32, 7}, *factory, {}, 1320, 860, loop);
  ASSERT_TRUE(first && second);
  // Ids are consecutive, and each live runtime holds a lease: the session lease plus two runtimes
  // gives 3.
  EXPECT_EQ(second.value(), first.value() + 1);
  EXPECT_EQ(vrg::lease_state().ref_count, 3u);
  EXPECT_EQ(vrg::runtime_count_on_this_thread(), 2u);
  const auto id = first.value();

  struct Op {
    const char* name;
    std::function<vca::Status()> call;
    std::string event;
  };
  const Op ops[] = {
      {"set_scale", [&] { return vrg::runtime_set_scale(id, 1.5); }, "set_scale 1.5"},
      {"set_size", [&] { return vrg::runtime_set_size(id, 1400, 900); }, "set_size 1400x900"},
      {"show", [&] { return vrg::runtime_show(id); }, "show"},
      {"hide", [&] { return vrg::runtime_hide(id); }, "hide"},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    journal->events.clear();
    // From the GUI thread it runs at once; from another it waits for the pump.
    EXPECT_TRUE(op.call());
    std::atomic<bool> done{false};
    vca::Status from_other;
    std::thread other([&] {
      from_other = op.call();
      done = true;
    });
    while (!done) pump_gui();
    other.join();
    EXPECT_TRUE(from_other);
    // Each op reaches the runtime twice, once per caller, in call order.
    EXPECT_EQ(journal->events, (std::vector<std::string>{op.event, op.event}));
  }
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "rir runtime " + std::to_string(id) + ": set_scale completed: result=Ok(())"));

  // After destroy, direct calls fail with invalid_state and log no completion line. post_set_size
  // still reports success and only logs, once the loop runs, that it skipped the missing runtime.
  vrg::runtime_destroy(id);
  vrg::runtime_destroy(id);  // a second time: nothing to do
  const vca::Status shown = vrg::runtime_show(id);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), vca::PluginError::invalid_state());
  EXPECT_FALSE(capture.contains(Level::Debug, kTarget, "rir runtime " + std::to_string(id) + ": show completed: result=Err(InvalidState)"));
  EXPECT_TRUE(vrg::runtime_post_set_size(id, 1200, 800));
  pump_gui();
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "rir runtime " + std::to_string(id) + ": post_set_size skipped missing runtime"));
  // Destroying the first runtime released its lease, so 3 becomes 2.
  EXPECT_EQ(vrg::lease_state().ref_count, 2u);

  vrg::runtime_destroy(second.value());
  EXPECT_EQ(vrg::runtime_count_on_this_thread(), 0u);
  // After both runtimes are destroyed, the journal counts none alive.
  EXPECT_EQ(journal->alive, 0);
  loop.reset();
  session_lease.value().release();
  EXPECT_EQ(vrg::lease_state().ref_count, 0u);
  // Without a GUI thread nothing can be reached.
  EXPECT_FALSE(vrg::runtime_set_scale(id, 1.0));
  EXPECT_FALSE(vrg::runtime_post_set_size(id, 1, 1));
}

}  // namespace
