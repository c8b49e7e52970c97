#include "veva_rir_gui/web_context.hpp"

#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>

#include "log_text.hpp"
#include "veva_log/log.hpp"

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

#if RIR_HAS_CHROMIUM_HOST
using Browser = rir::ChromiumHost;
#else
using Browser = rir::WebViewHost;
#endif

struct Registry {
  std::mutex mutex;
  WebContextOpener opener;
  // One browser per data folder in this process; a second browser on a
  // profile in use would hand over to the first and exit at once.
  std::map<std::filesystem::path, std::weak_ptr<Browser>> browsers;
  // Profile folders whose browser's owner still exists: a browser that has
  // gone stays owned by the editors still open on it, and its replacement
  // must not share (or later lose) its folder.
  std::set<std::filesystem::path> profiles;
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
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::error_code ignored;
    std::filesystem::remove_all(profile, ignored);
    r.profiles.erase(profile);
    if (auto it = r.browsers.find(folder); it != r.browsers.end() && it->second.expired()) r.browsers.erase(it);
  }
};

// The profile folder for a new browser on `data_folder`: the folder for
// this process, or, while a browser that has gone still holds that one, a
// numbered sibling.
std::filesystem::path free_profile(const Registry& r, const std::filesystem::path& data_folder) {
  const std::string base = "process-" + std::to_string(process_id());
  std::filesystem::path profile = data_folder / base;
  for (int n = 2; r.profiles.count(profile); ++n) profile = data_folder / (base + "-" + std::to_string(n));
  return profile;
}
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
    if (auto running = it->second.lock()) {
      if (running->connected()) return rir::WebContext{running, data_folder.string()};
      // It has gone (and been reaped); the editors still open on it keep it
      // until they close. This one gets a new browser.
      veva_log::warn("veva_rir_gui::session", "starting a new browser: the previous one on this data folder has gone");
      r.browsers.erase(it);
    }
  }
  const std::filesystem::path profile = free_profile(r, data_folder);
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
  r.profiles.insert(profile);
  std::shared_ptr<rir::ChromiumHost> shared(holder, holder->browser.get());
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
