// A host may unload the library after its last deinit: no thread of the
// library may still be running then.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "clap_test_host/host.hpp"
#include "clap_test_host/module.hpp"
#include "platform/env.hpp"
#include "platform/thread_name.hpp"
#include "platform/utf16.hpp"

namespace {

namespace fs = std::filesystem;
using clap_test_host::Module;

int threads_named(const std::string& name) {
  const auto names = platform::process_thread_names();
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

#ifdef _WIN32
// Thread descriptions keep the whole name.
const std::string kDrainThread = "veva-rt-log-drain";
#else
// Linux keeps 15 bytes of a thread name.
const std::string kDrainThread = "veva-rt-log-dra";
#endif

bool wait_for_threads(const std::string& name, int count) {
  for (int i = 0; i < 2500; ++i) {  // up to 5 s on a loaded machine
    if (threads_named(name) == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(Unload, LastDeinitStopsTheRealTimeLogDrainSoTheLibraryCanGo) {
  const fs::path log_dir =
      fs::temp_directory_path() / ("clap_host_unload_" + std::to_string(std::random_device()()));
  fs::remove_all(log_dir);
  platform::set_env_var("VEVA_LOG_DIR", platform::path_to_utf8(log_dir));
  platform::set_env_var("VEVA_RT_LOG", "");  // set, even empty, starts the drain thread

  for (int round = 0; round < 2; ++round) {
    std::string error;
    auto module = Module::load(QUILLON_TARROW_CLAP_PATH, error);
    ASSERT_NE(module, nullptr) << error;
    ASSERT_TRUE(module->init());
    ASSERT_TRUE(module->init());

    // The first plug-in creation sets logging up, which starts the drain.
    clap_test_host::TestHost host;
    const auto* factory = module->plugin_factory();
    ASSERT_NE(factory, nullptr);
    const auto* plugin = factory->create_plugin(factory, host.clap_host(), "com.quillon.tarrow");
    if (plugin != nullptr) plugin->destroy(plugin);
    ASSERT_TRUE(wait_for_threads(kDrainThread, 1));

    module->deinit();
    EXPECT_EQ(threads_named(kDrainThread), 1);  // still initialised once
    module->deinit();
    // Joined; the system may still list a joined thread for a moment.
    EXPECT_TRUE(wait_for_threads(kDrainThread, 0)) << threads_named(kDrainThread);
    module->unload();

    // Keep running for a few drain periods with the library gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(fs::exists(log_dir / "Quillon Tarrow Latest.log"));
  fs::remove_all(log_dir);
}

}  // namespace
