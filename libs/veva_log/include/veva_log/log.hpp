#pragma once

#include <cstdint>
#include <string_view>

namespace veva_log {

// Level numbers are part of the ring record format: keep them.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Whether a message at `level` for `target` passes the RUST_LOG filter.
bool enabled(Level level, std::string_view target);

// Ordinary (not real-time) logging: filtered, then written to the process log
// file or standard error. Never throws. Must not be called on the audio thread.
void log(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { log(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { log(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { log(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { log(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { log(Level::Trace, target, message); }

}  // namespace veva_log
