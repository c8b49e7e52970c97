#include "clap_test_host/module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <sstream>

namespace clap_test_host {

std::unique_ptr<Module> Module::load(const std::filesystem::path& path, std::string& error) {
  std::unique_ptr<Module> module(new Module());
  module->path_ = path;
  module->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module->handle_ == nullptr) {
    const char* text = ::dlerror();
    error = text ? text : "dlopen failed";
    return nullptr;
  }
  module->entry_ = static_cast<const clap_abi::clap_plugin_entry*>(::dlsym(module->handle_, "clap_entry"));
  if (module->entry_ == nullptr) {
    error = "no clap_entry symbol";
    return nullptr;  // the destructor closes the handle
  }
  return module;
}

Module::~Module() { unload(); }

bool Module::init() {
  if (!entry_->init(path_.c_str())) return false;
  ++init_depth_;
  return true;
}

void Module::deinit() {
  entry_->deinit();
  if (init_depth_ > 0) --init_depth_;
}

const void* Module::factory(const char* id) const { return entry_->get_factory(id); }

const clap_abi::clap_plugin_factory* Module::plugin_factory() const {
  return static_cast<const clap_abi::clap_plugin_factory*>(factory(clap_abi::CLAP_PLUGIN_FACTORY_ID));
}

std::vector<const clap_abi::clap_plugin_descriptor*> Module::descriptors() const {
  std::vector<const clap_abi::clap_plugin_descriptor*> out;
  const auto* f = plugin_factory();
  if (f == nullptr) return out;
  const std::uint32_t count = f->get_plugin_count(f);
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(f->get_plugin_descriptor(f, i));
  return out;
}

void Module::unload() {
  if (handle_ == nullptr) return;
  while (entry_ != nullptr && init_depth_ > 0) deinit();
  ::dlclose(handle_);
  handle_ = nullptr;
  entry_ = nullptr;
}

std::vector<std::string> exported_symbols(const std::filesystem::path& path) {
  std::vector<std::string> names;
  const std::string command = "nm -D --defined-only '" + path.string() + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) names.push_back(name);
  }
  ::pclose(pipe);
  return names;
}

}  // namespace clap_test_host
