/*
 * Tests GuiSizeState, the shared editor size with its limits, change counter and unscaled flag,
 * with the scale cell created alongside it. Also tests corrected_host_scale, which can replace a
 * host's requested scale with one derived from the parent window's DPI. Sizes are clamped per axis
 * on creation and on every store, stores are counted even when nothing changes, and reads are
 * checked against concurrent writes. DPI comes through the WindowDpiSource interface, faked here
 * with scripted answers and, on Windows, also read from the system.
 */
#include "veva_rir_gui/size_state.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <thread>
#include <vector>

#include "veva_rir_gui/host_scale.hpp"
#include "veva_log/sink.hpp"

namespace tp = veva_rir_gui;
namespace vca = veva_clap_adapter;

namespace {

// The limits the plug-in gives its editor.
constexpr tp::GuiSizeLimits kEditorSizeLimits{1100, 720, 2560, 1600};

TEST(GuiSizeState, InitialSizeIsClampedPerAxis) {
  struct Case {
    std::uint32_t width, height;
    tp::GuiSize stored;
  };
  // The limits are minimum width, minimum height, maximum width, maximum height, and each axis is
  // clamped on its own: 5000x100 becomes 2560x720 and 1099x719 becomes 1100x720. A new state
  // starts with counter 0, scaled sizes, resizing allowed and scale 1.
  const Case cases[] = {
      {1320, 860, {1320, 860}}, {5000, 100, {2560, 720}}, {0, 0, {1100, 720}},
      {1100, 1600, {1100, 1600}}, {2561, 1601, {2560, 1600}}, {1099, 719, {1100, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto [state, scale] = tp::GuiSizeState::create(c.width, c.height, kEditorSizeLimits);
    EXPECT_EQ(state->size(), c.stored);
    EXPECT_EQ(state->change_counter(), 0u);
    EXPECT_FALSE(state->unscaled_sizes());
    EXPECT_TRUE(state->can_resize());
    EXPECT_EQ(scale->get(), 1.0);
  }
}

TEST(GuiSizeState, StoresCountChangesAndStayInLimits) {
  auto [state, scale] = tp::GuiSizeState::create(1320, 860, kEditorSizeLimits);
  // set_size returns what was stored: a width of 3000 is cut to 2560 and a height of 700 is raised
  // to 720.
  EXPECT_EQ(state->set_size({3000, 700}), (tp::GuiSize{2560, 720}));
  EXPECT_EQ(state->size(), (tp::GuiSize{2560, 720}));
  EXPECT_EQ(state->set_size({1500, 900}), (tp::GuiSize{1500, 900}));
  // Storing the same size again still counts: readers watch for stores.
  EXPECT_EQ(state->set_size({1500, 900}), (tp::GuiSize{1500, 900}));
  // Three stores, one of them repeating a size, give a count of 3.
  EXPECT_EQ(state->change_counter(), 3u);
  state->set_unscaled_sizes(true);
  EXPECT_TRUE(state->unscaled_sizes());
  scale->set(1.75);
  EXPECT_EQ(scale->get(), 1.75);
}

TEST(GuiSizeState, ReadersNeverSeeHalfASize) {
  // Two sizes that share neither width nor height: a torn read would mix them.
  auto [state, scale] = tp::GuiSizeState::create(1100, 720, kEditorSizeLimits);
  std::atomic<bool> done{false};
  std::thread writer([&, s = state] {
    // Odd iterations store the maximum and even ones the minimum; a reader that mixed one's width
    // with the other's height would be flagged as torn.
    for (int i = 0; i < 20000; ++i) s->set_size(i % 2 ? tp::GuiSize{2560, 1600} : tp::GuiSize{1100, 720});
    done = true;
  });
  bool torn = false;
  while (!done) {
    const tp::GuiSize s = state->size();
    torn |= !((s.width == 1100 && s.height == 720) || (s.width == 2560 && s.height == 1600));
  }
  writer.join();
  EXPECT_FALSE(torn);
  // Every one of the 20000 stores is counted.
  EXPECT_EQ(state->change_counter(), 20000u);
}

TEST(GuiSizeStateDeathTest, LimitsWithMinimumAboveMaximumStop) {
  // {200,100,100,200} puts the minimum width above the maximum; the next line does the same for
  // height.
  EXPECT_DEATH((void)tp::GuiSizeState::create(10, 10, {200, 100, 100, 200}), "assertion failed: min <= max");
  EXPECT_DEATH((void)tp::GuiSizeState::create(10, 10, {100, 300, 200, 200}), "assertion failed: min <= max");
}

// Records the handle passed to each call and returns the scripted DPI; nullopt models a call that
// gives no answer.
class FakeDpi final : public tp::WindowDpiSource {
 public:
  std::optional<std::uint32_t> window;
  std::optional<std::uint32_t> monitor;
  std::vector<std::uintptr_t> asked;
  std::optional<std::uint32_t> dpi_for_window(std::uintptr_t w) override {
    asked.push_back(w);
    return window;
  }
  std::optional<std::uint32_t> dpi_for_monitor(std::uintptr_t w) override {
    asked.push_back(w);
    return monitor;
  }
};

TEST(CorrectedHostScale, OnlyCubaseAsVst3OnAWin32ParentIsCorrected) {
  using HA = vca::HostApplication;
  using PF = vca::PluginFormat;
  const vca::ParentWindow win32{vca::GuiApi::Win32, 0x1234};
  struct Case {
    const char* name;
    HA host;
    PF format;
    double requested;
    std::optional<vca::ParentWindow> parent;
    std::optional<std::uint32_t> window_dpi, monitor_dpi;
    double expected;
    const char* logged;  // null: nothing logged
  };
  // DPI is divided by 96, so a window DPI of 144 gives 1.5. A window DPI of 0 or none falls back
  // to the monitor DPI: 120 gives 1.25 and 192 gives 2. When that is also 0 or none, the request
  // stands. Only the first rows' host as Vst3 on a non-null Win32 parent is corrected; the other
  // hosts, another format, no parent and an X11 parent keep the request. An Info line is logged
  // only when the value changes.
  const Case cases[] = {
      {"window dpi", HA::SteinbergCubase, PF::Vst3, 1.0, win32, 144, 96, 1.5,
       "rir controller: corrected Cubase VST3 host scale from 1 to 1.5"},
      {"window dpi, any request", HA::SteinbergCubase, PF::Vst3, 2.25, win32, 144, std::nullopt, 1.5,
       "rir controller: corrected Cubase VST3 host scale from 2.25 to 1.5"},
      {"already right", HA::SteinbergCubase, PF::Vst3, 1.5, win32, 144, std::nullopt, 1.5, nullptr},
      {"window call failed: monitor", HA::SteinbergCubase, PF::Vst3, 1.0, win32, 0, 120, 1.25,
       "rir controller: corrected Cubase VST3 host scale from 1 to 1.25"},
      {"no window function: monitor", HA::SteinbergCubase, PF::Vst3, 1.0, win32, std::nullopt, 192, 2.0,
       "rir controller: corrected Cubase VST3 host scale from 1 to 2"},
      {"monitor dpi 0", HA::SteinbergCubase, PF::Vst3, 1.25, win32, 0, 0, 1.25, nullptr},
      {"neither function", HA::SteinbergCubase, PF::Vst3, 1.25, win32, std::nullopt, std::nullopt, 1.25, nullptr},
      {"bridged cubase", HA::SteinbergCubaseBridged, PF::Vst3, 1.0, win32, 144, 144, 1.0, nullptr},
      {"nuendo", HA::SteinbergNuendo, PF::Vst3, 1.0, win32, 144, 144, 1.0, nullptr},
      {"cubase as clap", HA::SteinbergCubase, PF::Other, 1.0, win32, 144, 144, 1.0, nullptr},
      {"no parent", HA::SteinbergCubase, PF::Vst3, 1.0, std::nullopt, 144, 144, 1.0, nullptr},
      {"x11 parent", HA::SteinbergCubase, PF::Vst3, 1.0, vca::ParentWindow{vca::GuiApi::X11, 7}, 144, 144, 1.0,
       nullptr},
      {"null window", HA::SteinbergCubase, PF::Vst3, 1.0, vca::ParentWindow{vca::GuiApi::Win32, 0}, 144, 144, 1.0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDpi dpi;
    dpi.window = c.window_dpi;
    dpi.monitor = c.monitor_dpi;
    veva_log::ScopedLogCapture capture;
    // The fake is passed in place of the system DPI source.
    EXPECT_EQ(tp::corrected_host_scale(c.host, c.format, c.requested, c.parent, dpi), c.expected);
    if (c.logged) {
      EXPECT_EQ(capture.records(), (std::vector<veva_log::CapturedRecord>{
                                       {veva_log::Level::Info, "veva_rir_gui::controller", c.logged}}));
    } else {
      EXPECT_TRUE(capture.records().empty());
    }
  }
}

#ifndef _WIN32
// Outside Windows the default DPI source answers neither call, so the 1.75 request is returned
// even for the corrected host on a Win32 parent.
TEST(CorrectedHostScale, WithoutDpiFunctionsTheRequestStands) {
  // This system offers neither DPI call.
  EXPECT_EQ(tp::corrected_host_scale(vca::HostApplication::SteinbergCubase, vca::PluginFormat::Vst3, 1.75,
                                     vca::ParentWindow{vca::GuiApi::Win32, 0x10}),
            1.75);
}
#else
// A real window: the system's DPI functions answer for it, and Cubase's
// request gives way to the window's scale.
TEST(CorrectedHostScale, RealWindowAnswersThroughTheSystemDpiFunctions) {
  // Message-only: a test machine may have no display for a top-level window.
  HWND window = CreateWindowExW(0, L"STATIC", L"dpi probe", 0, 0, 0, 200, 100, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  const auto handle = reinterpret_cast<std::uintptr_t>(window);
  const auto window_dpi = tp::system_window_dpi().dpi_for_window(handle);
  ASSERT_TRUE(window_dpi.has_value());
  // The system source's window answer matches GetDpiForWindow for the same handle.
  EXPECT_EQ(*window_dpi, GetDpiForWindow(window));
  const auto monitor_dpi = tp::system_window_dpi().dpi_for_monitor(handle);
  ASSERT_TRUE(monitor_dpi.has_value());
  EXPECT_GT(*monitor_dpi, 0u);
  // The 3.0 request gives way to the window's own DPI over 96.
  EXPECT_DOUBLE_EQ(tp::corrected_host_scale(vca::HostApplication::SteinbergCubase, vca::PluginFormat::Vst3, 3.0,
                                            vca::ParentWindow{vca::GuiApi::Win32, handle}),
                   static_cast<double>(*window_dpi) / 96.0);
  DestroyWindow(window);
}
#endif

}  // namespace
