// rir_print_script init            the runtime with its invoke part
// rir_print_script init-no-invoke  the runtime without it
// rir_print_script fetch C I D     the channel fetch script (channel, index, data id)
// rir_print_script reply ID JSON   the result reply script for a JSON text
// rir_print_script error ID JSON   the error reply script for a JSON text
// rir_print_script joined S...     the scripts joined into one evaluation; an
//                                  argument "@<channel>:<envelope>" is a
//                                  channel delivery, "token=<t>" (first) the
//                                  document token, and a leading "^" marks a
//                                  script or delivery bound to the document
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "rir/initialization.hpp"
#include "rir/script_text.hpp"
#include "strict_json/strict_json.hpp"

namespace {

std::uint32_t number(const char* text) {
  std::uint32_t value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

int print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "init") return print(rir::initialization_script(true));
  if (mode == "init-no-invoke") return print(rir::initialization_script(false));
  if (mode == "fetch" && argc == 5) {
    return print(rir::channel_fetch_script(number(argv[2]), number(argv[3]), number(argv[4])));
  }
  if ((mode == "reply" || mode == "error") && argc == 4) {
    auto value = strict_json::parse(argv[3]);
    if (!value) return 2;
    const std::string json = rir::script_json(*value);
    return print(mode == "reply" ? rir::result_reply_script(number(argv[2]), json)
                                 : rir::error_reply_script(number(argv[2]), json));
  }
  if (mode == "joined") {
    std::vector<rir::PageScript> scripts;
    std::string token;
    for (int i = 2; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (i == 2 && arg.starts_with("token=")) {
        token = arg.substr(6);
        continue;
      }
      const bool bound = arg.starts_with('^');
      if (bound) arg.remove_prefix(1);
      const std::size_t colon = arg.find(':');
      if (arg.starts_with('@') && colon != std::string_view::npos) {
        scripts.push_back(rir::PageScript::delivery(number(arg.data() + 1), std::string(arg.substr(colon + 1))));
      } else {
        scripts.push_back(rir::PageScript{std::string(arg), std::nullopt});
      }
      scripts.back().bound = bound;
    }
    return print(rir::joined_scripts(scripts, token));
  }
  std::fputs("usage: rir_print_script init|init-no-invoke|fetch C I D|reply ID JSON|error ID JSON|joined S...\n",
             stderr);
  return 2;
}
