/*
 * Drives the adapter's CLAP GUI extension table against the fake product's GUI object. GuiTest
 * creates an instance through ExtensionTest and keeps the fake GUI so tests can read what reached
 * it (created config, parent, call log) and install a during_show hook that runs inside show.
 * Through that hook the tests check the guard around GUI entries: a reentrant call or one from
 * another thread is refused at once with an Error log, queries run without the guard, and a
 * destroy issued during a GUI callback is put off until that callback returns.
 */
#include <atomic>
#include <thread>

#include "instance_fixture.hpp"

namespace veva_clap_adapter_testing {
namespace {

using namespace clap_abi;
using veva_log::Level;
constexpr std::string_view kGui = "veva_clap_adapter::abi::gui_extension";
constexpr std::string_view kAbi = "veva_clap_adapter::abi";

// The fake GUI pointer is taken after the base SetUp has created the instance; it stays null if no
// core was produced.
class GuiTest : public ExtensionTest<clap_plugin_gui> {
 protected:
  GuiTest() : ExtensionTest("clap.gui") {}
  void SetUp() override {
    ExtensionTest::SetUp();
    if (core != nullptr) fake = core->gui_object.get();
  }
  FakeGui* fake = nullptr;
};

TEST_F(GuiTest, ApiTextsAreMatchedExactly) {
  // API names are compared exactly, so only the lower-case "win32" is accepted.
  EXPECT_TRUE(table->is_api_supported(plugin, "win32", false));
  EXPECT_FALSE(table->is_api_supported(plugin, "win32", true));  // the core decides
  EXPECT_FALSE(table->is_api_supported(plugin, "WIN32", false));
  EXPECT_TRUE(logs.facade(Level::Warn, kGui, "gui.is_api_supported: invalid API pointer"));

  // An unmatched name is reported the same way as a null pointer, as an invalid API pointer.
  EXPECT_FALSE(table->create(plugin, "WIN32", false));
  EXPECT_TRUE(logs.facade(Level::Warn, kGui, "gui.create: invalid API pointer"));
  EXPECT_FALSE(table->create(plugin, nullptr, false));
  // A floating win32 window passes the adapter, but the fake refuses that configuration, so the
  // failure comes back from the plugin.
  EXPECT_FALSE(table->create(plugin, "win32", true));
  EXPECT_TRUE(logs.facade(Level::Warn, kGui, "gui.create: plugin create failed: unsupported GUI configuration"));
  EXPECT_TRUE(table->create(plugin, "x11", false));
  EXPECT_EQ(fake->created, (vca::GuiConfig{vca::GuiApi::X11, false}));
  EXPECT_EQ(vca::gui_config_debug(*fake->created), "GuiConfig { api: X11, is_floating: false }");

  // Both output pointers are required; with floating null the call fails and the log records which
  // pointer was missing.
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(table->get_preferred_api(plugin, &api, &floating));
  EXPECT_STREQ(api, "win32");
  EXPECT_FALSE(floating);
  EXPECT_FALSE(table->get_preferred_api(plugin, &api, nullptr));
  EXPECT_TRUE(logs.facade(Level::Warn, kGui,
                          "gui.get_preferred_api: invalid output pointers api_is_null=false floating_is_null=true"));
}

TEST_F(GuiTest, ParentWindows) {
  int anchor = 0;
  struct Case {
    const char* api;
    void* handle;
    unsigned long x11;
    bool accepted;
  } cases[] = {
      {"win32", &anchor, 0, true},
      {"win32", nullptr, 0, false},
      {"cocoa", &anchor, 0, true},
      {"x11", nullptr, 0x1'0000'0000ul, false},  // the id is 32 bits wide: this one is 0
      {"x11", nullptr, 0x2a, true},
      {"wayland", &anchor, 0, false},
      {nullptr, &anchor, 0, false},
  };
  // Logs are cleared per case so each refusal's warning is checked on its own.
  for (const auto& c : cases) {
    logs.clear();
    clap_window window{};
    window.api = c.api;
    // The x11 id and ptr share storage in clap_window, so only one of them is written per case.
    if (c.x11 != 0) {
      window.x11 = c.x11;
    } else {
      window.ptr = c.handle;
    }
    EXPECT_EQ(table->set_parent(plugin, &window), c.accepted) << (c.api ? c.api : "null");
    if (!c.accepted) {
      EXPECT_TRUE(logs.facade(Level::Warn, kGui, "gui.set_parent: unsupported or invalid window API"));
    }
  }
  // Accepted cases each replace the stored parent, so the last accepted one, x11 id 0x2a, is what
  // the fake holds.
  ASSERT_TRUE(fake->parent.has_value());
  EXPECT_EQ(fake->parent->api, vca::GuiApi::X11);
  EXPECT_EQ(fake->parent->handle, 0x2au);
  EXPECT_FALSE(table->set_parent(plugin, nullptr));
  EXPECT_TRUE(logs.facade(Level::Warn, kGui, "gui.set_parent: null window pointer"));
}

TEST_F(GuiTest, SizesHintsAndTheEntriesWithoutCounterpart) {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  ASSERT_TRUE(table->get_size(plugin, &w, &h));
  // 1320 by 860 is the size the fake GUI reports.
  EXPECT_EQ(w, 1320u);
  EXPECT_EQ(h, 860u);
  w = 10;
  h = 2000;
  // The fake raises the 10-pixel width to 1100 and leaves the 2000-pixel height as it is.
  ASSERT_TRUE(table->adjust_size(plugin, &w, &h));
  EXPECT_EQ(w, 1100u);
  EXPECT_EQ(h, 2000u);
  EXPECT_FALSE(table->adjust_size(plugin, nullptr, &h));
  EXPECT_TRUE(logs.facade(Level::Warn, kGui,
                          "gui.adjust_size: invalid size pointers width_is_null=true height_is_null=false"));
  clap_gui_resize_hints hints{};
  ASSERT_TRUE(table->get_resize_hints(plugin, &hints));
  EXPECT_TRUE(hints.can_resize_horizontally);
  EXPECT_FALSE(hints.preserve_aspect_ratio);
  EXPECT_TRUE(table->can_resize(plugin));
  EXPECT_TRUE(table->set_size(plugin, 1200, 800));
  EXPECT_TRUE(table->set_scale(plugin, 1.5));
  EXPECT_FALSE(table->set_scale(plugin, 0.0));
  EXPECT_TRUE(logs.facade(Level::Warn, kGui, "gui.set_scale: plugin set_scale failed: invalid parameter"));
  // hide fails because the fake returns an error, which the adapter logs with the plugin's
  // message.
  EXPECT_FALSE(table->hide(plugin));
  EXPECT_TRUE(logs.facade(Level::Warn, kGui, "gui.hide: plugin hide failed: operation requires inactive processing state"));

  // set_transient and suggest_title have no counterpart in the core, so neither adds to the fake's
  // call log.
  const auto before = fake->calls.size();
  clap_window window{};
  EXPECT_FALSE(table->set_transient(plugin, &window));
  table->suggest_title(plugin, "Track 1");
  EXPECT_EQ(fake->calls.size(), before);
}

TEST_F(GuiTest, AReentrantCallIsRefusedNotWaitedFor) {
  bool inner = true;
  // set_size is a guarded entry, so calling it while show holds the guard is refused at once
  // instead of waiting for the guard.
  fake->during_show = [&] { inner = table->set_size(plugin, 640, 480); };
  EXPECT_TRUE(table->show(plugin));
  EXPECT_FALSE(inner);
  EXPECT_TRUE(logs.facade(Level::Error, kGui, "rejecting reentrant or concurrent CLAP GUI callback: set_size"));
  // Queries run without the lock, also inside a guarded entry.
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  fake->during_show = [&] { inner = table->get_size(plugin, &w, &h); };
  EXPECT_TRUE(table->show(plugin));
  EXPECT_TRUE(inner);
  // The lock was released: guarded entries work again.
  fake->during_show = nullptr;
  EXPECT_TRUE(table->set_size(plugin, 640, 480));
}

TEST_F(GuiTest, AConcurrentCallFromAnotherThreadIsRefused) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  // The hook parks inside show until released, so the guard stays held while another thread calls
  // in.
  fake->during_show = [&] {
    inside = true;
    while (!release) std::this_thread::yield();
  };
  std::thread main_thread([&] { table->show(plugin); });
  while (!inside) std::this_thread::yield();
  // create on this thread must return false straight away; waiting for the guard would deadlock,
  // since show is only released afterwards.
  EXPECT_FALSE(table->create(plugin, "win32", false));
  release = true;
  main_thread.join();
  EXPECT_TRUE(logs.facade(Level::Error, kGui, "rejecting reentrant or concurrent CLAP GUI callback: create"));
}

TEST_F(GuiTest, DestroyFromInsideAGuiCallbackWaitsForItToReturn) {
  // The host destroys the instance from a callback the editor triggered.
  // The instance must stay alive until show has returned (ASan checks).
  auto destroyed = fake->destroyed;
  // The shared record keeps the destroyed flag readable after the instance is gone.
  auto record_copy = record;
  fake->during_show = [&] {
    plugin->destroy(plugin);
    EXPECT_FALSE(record_copy->destroyed);
    EXPECT_EQ(destroyed->load(), 0);
  };
  const auto* instance_plugin = plugin;
  EXPECT_TRUE(table->show(instance_plugin));
  // Clearing the pointer keeps TearDown from destroying the instance a second time.
  plugin = nullptr;  // already destroyed
  EXPECT_TRUE(record_copy->destroyed);
  EXPECT_EQ(destroyed->load(), 1);
  EXPECT_TRUE(logs.facade(Level::Warn, kAbi, "plugin.destroy: a GUI callback is active; destroying when it returns"));
}

TEST_F(GuiTest, DestroyDuringAGuiCallbackOnAnotherThread) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  fake->during_show = [&] {
    inside = true;
    while (!release) std::this_thread::yield();
  };
  auto record_copy = record;
  std::thread gui_thread([&] { EXPECT_TRUE(table->show(plugin)); });
  while (!inside) std::this_thread::yield();
  // The destroy is put off while the other thread is still inside show, so the core survives until
  // that call returns.
  plugin->destroy(plugin);
  EXPECT_FALSE(record_copy->destroyed);
  release = true;
  gui_thread.join();
  plugin = nullptr;
  EXPECT_TRUE(record_copy->destroyed);
}

TEST_F(AdapterTest, WithoutAGuiObjectGuardedEntriesAreSilentAndQueriesSayWhy) {
  options.gui = false;
  ASSERT_NE(create(), nullptr);
  // With no GUI object the extension is not offered, so the table is called directly.
  EXPECT_EQ(plugin->get_extension(plugin, "clap.gui"), nullptr);
  const auto& table = vca::abi::kGuiTable;
  logs.clear();
  // Guarded entries fail without logging anything, while a query logs at Debug that there is no
  // GUI.
  EXPECT_FALSE(table.show(plugin));
  EXPECT_FALSE(table.create(plugin, "win32", false));
  table.destroy(plugin);
  EXPECT_TRUE(logs.messages(kGui).empty());
  EXPECT_FALSE(table.can_resize(plugin));
  EXPECT_TRUE(logs.facade(Level::Debug, kGui, "gui.query: plugin has no GUI"));
}

}  // namespace
}  // namespace veva_clap_adapter_testing
