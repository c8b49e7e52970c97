/*
 * Loads a plug-in library with LoadLibraryW or dlopen, finds its clap_entry export, and drives the
 * entry's init, deinit and factory lookups. init_depth_ counts successful inits, so unload, which
 * the destructor also runs, calls deinit that many times before the library is closed. The entry
 * pointer is cleared with the handle. exported_symbols reads export names separately, from the
 * export directory on Windows or from nm's output elsewhere.
 */
#include "clap_test_host/module.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide.hpp"
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstdio>

#include "platform/utf16.hpp"
#include <sstream>

namespace clap_test_host {

#ifdef _WIN32
namespace {
std::string last_error_text(const char* what) { return std::string(what) + " failed: error " + std::to_string(GetLastError()); }
}  // namespace
#endif

std::unique_ptr<Module> Module::load(const std::filesystem::path& path, std::string& error) {
  // Returning null from here on destroys the module, and its destructor closes any handle already
  // open.
  std::unique_ptr<Module> module(new Module());
  module->path_ = path;
#ifdef _WIN32
  module->handle_ = LoadLibraryW(path.c_str());
  if (module->handle_ == nullptr) {
    error = last_error_text("LoadLibraryW");
    return nullptr;
  }
  module->entry_ = reinterpret_cast<const clap_abi::clap_plugin_entry*>(
      GetProcAddress(static_cast<HMODULE>(module->handle_), "clap_entry"));
#else
  // RTLD_NOW resolves every undefined symbol now, so a library with an unresolved one fails here
  // instead of at first call; RTLD_LOCAL keeps its symbols out of the global namespace seen by
  // later loads.
  module->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module->handle_ == nullptr) {
    const char* text = ::dlerror();
    // dlerror may return null, so a fixed text is used then.
    error = text ? text : "dlopen failed";
    return nullptr;
  }
  module->entry_ = static_cast<const clap_abi::clap_plugin_entry*>(::dlsym(module->handle_, "clap_entry"));
#endif
  if (module->entry_ == nullptr) {
    error = "no clap_entry symbol";
    return nullptr;  // the destructor closes the handle
  }
  return module;
}

Module::~Module() { unload(); }

bool Module::init() {
  // Hosts pass the library's path as UTF-8.
  if (!entry_->init(platform::path_to_utf8(path_).c_str())) return false;
  // Only a successful init is counted, so unload never calls deinit for a failed one.
  ++init_depth_;
  return true;
}

void Module::deinit() {
  entry_->deinit();
  // The count stays at zero rather than going negative.
  if (init_depth_ > 0) --init_depth_;
}

const void* Module::factory(const char* id) const { return entry_->get_factory(id); }

const clap_abi::clap_plugin_factory* Module::plugin_factory() const {
  return static_cast<const clap_abi::clap_plugin_factory*>(factory(clap_abi::CLAP_PLUGIN_FACTORY_ID));
}

std::vector<const clap_abi::clap_plugin_descriptor*> Module::descriptors() const {
  std::vector<const clap_abi::clap_plugin_descriptor*> out;
  const auto* f = plugin_factory();
  // A library without a plug-in factory yields an empty list.
  if (f == nullptr) return out;
  const std::uint32_t count = f->get_plugin_count(f);
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(f->get_plugin_descriptor(f, i));
  return out;
}

void Module::unload() {
  // A second unload, or one on a module whose load failed before opening, does nothing.
  if (handle_ == nullptr) return;
  while (entry_ != nullptr && init_depth_ > 0) deinit();
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  ::dlclose(handle_);
#endif
  handle_ = nullptr;
  entry_ = nullptr;
}

#ifdef _WIN32
// The names in the DLL's export directory, read from the image mapped as
// data (nothing of it runs).
std::vector<std::string> exported_symbols(const std::filesystem::path& path) {
  std::vector<std::string> names;
  HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr) return names;
  // The low bits of a data-mapped module's handle are flags.
  const auto* base = reinterpret_cast<const unsigned char*>(reinterpret_cast<std::uintptr_t>(image) & ~std::uintptr_t{3});
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // e_lfanew is the offset of the NT headers from the base; they are read in their 64-bit form.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress != 0) {
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
      // Each entry is an RVA of a NUL-terminated name, so it is added to the image base.
      names.emplace_back(reinterpret_cast<const char*>(base + name_rvas[i]));
    }
  }
  FreeLibrary(image);
  return names;
}
#else
std::vector<std::string> exported_symbols(const std::filesystem::path& path) {
  std::vector<std::string> names;
  // stderr is dropped, so a missing tool or unreadable file gives an empty list.
  const std::string command = "nm -D --defined-only '" + path.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // nm prints address, type and name for a defined symbol; a line with fewer than three fields
    // is skipped.
    if (fields >> address >> type >> name) names.push_back(name);
  }
  ::pclose(pipe);
  return names;
}
#endif

}  // namespace clap_test_host
