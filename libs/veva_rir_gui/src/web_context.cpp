#include "veva_rir_gui/web_context.hpp"

#include <map>
#include <mutex>
#include <new>
#include <system_error>

#include "log_text.hpp"

// rir's build says which back ends it has.
#ifndef RIR_HAS_CHROMIUM_HOST
#error "RIR_HAS_CHROMIUM_HOST comes with the rir library"
#endif
#if RIR_HAS_CHROMIUM_HOST
#include <unistd.h>

#include "rir/chromium_host.hpp"
#endif

namespace veva_rir_gui {

namespace {

struct Registry {
  std::mutex mutex;
  WebContextOpener opener;
  // One browser per data folder in this process; a second browser on a
  // profile in use would hand over to the first and exit at once.
  std::map<std::filesystem::path, std::weak_ptr<rir::WebViewHost>> browsers;
};

Registry& registry() {
  // Never destroyed (an editor may close during static destruction), and in
  // static storage: with no browser running it holds no allocation, so an
  // unloaded library leaves nothing behind.
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* r = new (storage) Registry();
  return *r;
}

#if RIR_HAS_CHROMIUM_HOST
long process_id() { return static_cast<long>(::getpid()); }

// Owns a browser and its per-process profile folder; the folder goes once
// the browser has exited.
struct BrowserHolder {
  std::shared_ptr<rir::ChromiumHost> browser;
  std::filesystem::path folder;
  std::filesystem::path profile;
  ~BrowserHolder() {
    browser.reset();
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.browsers.find(folder); it != r.browsers.end() && it->second.expired()) r.browsers.erase(it);
  }
};
#endif

}  // namespace

void set_web_context_opener(WebContextOpener opener) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.opener = std::move(opener);
}

std::variant<rir::WebContext, std::string> open_web_context(const std::filesystem::path& data_folder) {
  WebContextOpener opener;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    opener = r.opener;
  }
  if (opener) return opener(data_folder);
  return open_browser_web_context(data_folder);
}

bool web_context_available() {
#if RIR_HAS_CHROMIUM_HOST
  return true;
#else
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return static_cast<bool>(r.opener);
#endif
}

#if !RIR_HAS_CHROMIUM_HOST
std::variant<rir::WebContext, std::string> open_browser_web_context(const std::filesystem::path&) {
  return std::string(kEditorNotAvailable);
}
#else
std::variant<rir::WebContext, std::string> open_browser_web_context(const std::filesystem::path& data_folder) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (auto it = r.browsers.find(data_folder); it != r.browsers.end()) {
    if (auto running = it->second.lock()) return rir::WebContext{running, data_folder.string()};
  }
  const std::filesystem::path profile = data_folder / ("process-" + std::to_string(process_id()));
  std::error_code error;
  std::filesystem::create_directories(profile, error);
  if (error) return "cannot create the browser profile folder: " + error.message();
  rir::ChromiumOptions options;
  options.data_folder = profile.string();
  auto started = rir::ChromiumHost::start(std::move(options));
  if (auto* failure = std::get_if<std::string>(&started)) {
    std::filesystem::remove_all(profile, error);
    return *failure;
  }
  auto holder = std::make_shared<BrowserHolder>();
  holder->browser = std::get<std::shared_ptr<rir::ChromiumHost>>(std::move(started));
  holder->folder = data_folder;
  holder->profile = profile;
  std::shared_ptr<rir::WebViewHost> shared(holder, holder->browser.get());
  std::erase_if(r.browsers, [](const auto& entry) { return entry.second.expired(); });
  r.browsers[data_folder] = shared;
  return rir::WebContext{shared, data_folder.string()};
}
#endif

std::size_t running_browser_count() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::size_t count = 0;
  for (const auto& [folder, browser] : r.browsers) count += browser.expired() ? 0 : 1;
  return count;
}

}  // namespace veva_rir_gui
