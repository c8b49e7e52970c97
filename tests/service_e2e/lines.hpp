/*
 * Builds the exact text of the protocol lines the end-to-end clients send, and of the fixed
 * replies they expect, by plain string concatenation with no escaping. Arguments such as
 * abilities, track and args are spliced in as raw JSON text, so a string must arrive already
 * quoted. Instance and ability names go between quotes exactly as given.
 */
#pragma once

// Protocol lines the scripted clients send, written out by hand so the tests
// do not lean on the coding they check.

#include <string>

namespace service_e2e {

// The track default "null" is raw JSON; a named track must be passed quoted, e.g. R"("Bass")". The
// protocol parameter lets a test send an unsupported number such as 2.
inline std::string register_line(const std::string& instance, const std::string& abilities = "[]",
                                 const std::string& track = "null", int protocol = 1) {
  return R"({"cmd":"register","protocol":)" + std::to_string(protocol) + R"(,"instance":")" + instance +
         R"(","context":{"product":"quillon-tarrow","track_name":)" + track + R"(,"host":"clap","project_id":null},)" +
         R"("abilities":)" + abilities + "}";
}

// Fifteen copies of level joined by commas: bands("-20") gives "[-20,-20,...]" with 15 entries.
inline std::string bands(const std::string& level) {
  std::string out = "[";
  for (int k = 0; k < 15; ++k) out += (k ? "," : "") + level;
  return out + "]";
}

inline std::string analysis_json(const std::string& level, const std::string& lufs, const std::string& peak,
                                 const std::string& crest, const std::string& width, const std::string& revision) {
  return R"({"bands_db":)" + bands(level) + R"(,"lufs":)" + lufs + R"(,"peak_db":)" + peak + R"(,"crest_db":)" +
         crest + R"(,"width":)" + width + R"(,"revision":)" + revision + "}";
}

inline std::string publish_line(const std::string& instance, const std::string& analysis) {
  return R"({"cmd":"publish","instance":")" + instance + R"(","analysis":)" + analysis + "}";
}

// args is raw JSON, so "null" yields "args":null and R"("x")" yields a string argument.
inline std::string invoke_line(std::uint64_t id, const std::string& instance, const std::string& ability,
                               const std::string& args) {
  return R"({"cmd":"invoke","id":)" + std::to_string(id) + R"(,"instance":")" + instance + R"(","ability":")" +
         ability + R"(","args":)" + args + "}";
}

// Tests compare replies byte for byte against these, so spacing and key order must match the
// service exactly.
inline const std::string kRegistered = R"({"reply":"registered","protocol":1})";
inline const std::string kOk = R"({"reply":"ok"})";
inline const std::string kUnparseable = R"({"reply":"error","message":"unparseable frame"})";
inline const std::string kSnapshot = R"({"cmd":"snapshot"})";

}  // namespace service_e2e
