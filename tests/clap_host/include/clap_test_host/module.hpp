#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clap_abi/entry.hpp"
#include "clap_abi/factory.hpp"

namespace clap_test_host {

// A .clap library loaded with dlopen, reached only through its exported
// `clap_entry`, as a DAW reaches it.
class Module {
 public:
  // Null with `error` set when the file cannot be loaded or exports no entry.
  static std::unique_ptr<Module> load(const std::filesystem::path& path, std::string& error);
  ~Module();  // deinit if still initialised, then unload
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const clap_abi::clap_plugin_entry& entry() const { return *entry_; }

  // entry.init with the library's path, as hosts call it.
  bool init();
  void deinit();
  bool initialised() const { return init_depth_ > 0; }

  const void* factory(const char* id) const;
  const clap_abi::clap_plugin_factory* plugin_factory() const;
  std::vector<const clap_abi::clap_plugin_descriptor*> descriptors() const;

  // dlclose now (after deinit if needed); the entry is unusable afterwards.
  void unload();

 private:
  Module() = default;

  std::filesystem::path path_;
  void* handle_ = nullptr;
  const clap_abi::clap_plugin_entry* entry_ = nullptr;
  int init_depth_ = 0;
};

// The names of the dynamic symbols the library defines (as `nm -D
// --defined-only` lists them).
std::vector<std::string> exported_symbols(const std::filesystem::path& path);

}  // namespace clap_test_host
