// A library holding a run loop can be unloaded after its last deinit and
// loaded again: no window, timer or window class of the first load is left
// behind to point into unloaded code.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

namespace {

struct LoopModule {
  HMODULE module = nullptr;
  bool (*init)() = nullptr;
  int (*post_and_run)() = nullptr;
  const wchar_t* (*class_name)() = nullptr;
  void (*deinit)() = nullptr;
  int (*live_windows)() = nullptr;

  template <typename F>
  void bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  explicit LoopModule(const wchar_t* path) : module(LoadLibraryW(path)) {
    if (module == nullptr) return;
    bind(init, "loop_module_init");
    bind(post_and_run, "loop_module_post_and_run");
    bind(class_name, "loop_module_class_name");
    bind(deinit, "loop_module_deinit");
    bind(live_windows, "loop_module_live_windows");
  }
  bool complete() const { return module && init && post_and_run && class_name && deinit && live_windows; }
};

bool class_exists(HMODULE module, const std::wstring& name) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  return GetClassInfoExW(module, name.c_str(), &info) != 0;
}

TEST(ModuleUnload, LoadRunUnloadAndLoadAgain) {
  const std::wstring path = std::filesystem::path(RUN_LOOP_TEST_MODULE_PATH).wstring();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    LoopModule dll(path.c_str());
    ASSERT_TRUE(dll.complete()) << "LoadLibraryW: error " << GetLastError();
    ASSERT_TRUE(dll.init());
    const std::wstring name = dll.class_name();
    EXPECT_TRUE(class_exists(dll.module, name));
    EXPECT_EQ(dll.live_windows(), 1);
    EXPECT_EQ(dll.post_and_run(), 1);
    dll.deinit();
    EXPECT_EQ(dll.live_windows(), 0);
    EXPECT_FALSE(class_exists(dll.module, name)) << "class left registered after the last deinit";
    ASSERT_TRUE(FreeLibrary(dll.module));
    // Nothing of the unloaded library may still get messages.
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  }
}

}  // namespace
#endif
