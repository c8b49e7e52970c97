#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel_service {

// The address text: the first argument, else OSTREL_AUDIO_SERVICE_BIND when
// set and valid UTF-8, else DEFAULT_SERVICE_ADDR. Taken unchanged.
std::string choose_address(int argc, char** argv);

// Start-up and the accept loop; returns only the exit code of a failed start.
int service_main(int argc, char** argv);

}  // namespace ostrel_service
