#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "veva_clap_adapter/host_context.hpp"

namespace veva_clap_adapter {

// Describes the environment of a new instance: the host application from the
// process's executable, the OS version, the platform texts and the wrapping
// format from the CLAP host's name (absent counts as empty).
HostContext make_host_context(std::optional<std::string_view> clap_host_name);

// The running executable, classified.
HostProcess detect_host_process();

// Classifies an executable path: the first matching rule of the host table
// wins; every comparison ignores ASCII case. Both '/' and '\' separate path
// components (the product's hosts run on Windows).
HostProcess classify_host(std::string_view executable_path);

// "clap-as-vst3" anywhere in the name gives Vst3, else "clap-as-au" Au, else
// "clap-as-aax" Aax, else Other.
PluginFormat detect_plugin_format(std::string_view clap_host_name);

// "major.minor.build", asked of the OS once per process and cached.
std::optional<std::string> host_os_version();

// Whether `needle` occurs in `text`, letters A-Z compared without case.
bool contains_ignore_ascii_case(std::string_view text, std::string_view needle) noexcept;

}  // namespace veva_clap_adapter
