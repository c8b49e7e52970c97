// A stand-in for the browser on the DevTools pipe (reads fd 3, writes fd 4,
// NUL-separated JSON), for tests of the host against a browser that lies,
// stalls or dies. It answers what the host sends when it starts and builds
// a view, and two commands of its own let a test script it:
//   Fake.send   {"messages": [text, ...]}  writes each text as one message,
//               with "$ID" replaced by this command's id, and nothing else
//               (so a text may be its answer);
//   Fake.answer {"method": m, "reply": text}  answers the next command m
//               with text ("$ID" replaced) instead of the usual answer;
//   Fake.delay  {"method": m, "ms": n}  answers the next command m after n
//               ms (reading nothing meanwhile);
//   Fake.ignore {"method": m}  reads every later command m and answers none,
//               as a browser whose pages hang; with "sessionId": s as well
//               (and "method" optional), only those sent to the page s;
//   Fake.pace   {"method": m, "ms": n}  answers every later command m n ms
//               after it took it up (reading nothing meanwhile), as a page
//               whose scripts take that long.
// Each Target.createTarget makes a new target ("target-1", "target-2", ...),
// each Target.attachToTarget a new session ("session-1", ...); closed
// targets are left out of Target.getTargets.
// With --answer-only=m it answers the commands m and no other (it still
// reads them all). The browser's own arguments are accepted and ignored.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

void write_message(std::string text) {
  text.push_back('\0');
  std::string_view rest(text);
  while (!rest.empty()) {
    const ssize_t n = ::write(4, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(1);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string with_id(std::string text, std::int64_t id) {
  const std::string number = std::to_string(id);
  for (std::size_t at; (at = text.find("$ID")) != std::string::npos;) text.replace(at, 3, number);
  return text;
}

std::map<std::string, std::string> scripted_answers;
std::map<std::string, std::int64_t> delays;
std::map<std::string, std::int64_t> paces;
std::set<std::string> ignored;
// Pages that answer nothing, or only the methods ignored for them.
std::set<std::string> ignored_sessions;
std::set<std::pair<std::string, std::string>> ignored_on_session;
std::string answer_only;
int targets_made = 0;
int sessions_made = 0;
std::set<std::string> open_targets;

bool ignores(const std::string& method, const std::string& session) {
  return ignored.count(method) || ignored_sessions.count(session) || ignored_on_session.count({session, method}) ||
         (!answer_only.empty() && method != answer_only);
}

void answer(const json& command) {
  const std::int64_t id = command.value("id", std::int64_t{0});
  const std::string method = command.value("method", std::string());
  const std::string session = command.value("sessionId", std::string());
  const json params = command.value("params", json::object());
  if (ignores(method, session)) return;
  if (auto it = delays.find(method); it != delays.end()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
    delays.erase(it);
  }
  if (auto it = paces.find(method); it != paces.end()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
  }
  if (auto it = scripted_answers.find(method); it != scripted_answers.end()) {
    write_message(with_id(it->second, id));
    scripted_answers.erase(it);
    return;
  }
  json result = json::object();
  if (method == "Fake.send") {
    for (const auto& text : params.value("messages", json::array())) write_message(with_id(text.get<std::string>(), id));
    return;
  }
  if (method == "Fake.answer") {
    scripted_answers[params.value("method", std::string())] = params.value("reply", std::string());
  } else if (method == "Fake.delay") {
    delays[params.value("method", std::string())] = params.value("ms", std::int64_t{0});
  } else if (method == "Fake.pace") {
    paces[params.value("method", std::string())] = params.value("ms", std::int64_t{0});
  } else if (method == "Fake.ignore") {
    const std::string on = params.value("sessionId", std::string());
    const std::string what = params.value("method", std::string());
    if (on.empty()) {
      ignored.insert(what);
    } else if (what.empty()) {
      ignored_sessions.insert(on);
    } else {
      ignored_on_session.insert({on, what});
    }
  } else if (method == "Browser.getVersion") {
    result = {{"product", "FakeBrowser/1"}};
  } else if (method == "Target.createTarget") {
    const std::string target = "target-" + std::to_string(++targets_made);
    open_targets.insert(target);
    result = {{"targetId", target}};
  } else if (method == "Target.attachToTarget") {
    result = {{"sessionId", "session-" + std::to_string(++sessions_made)}};
  } else if (method == "Target.closeTarget") {
    open_targets.erase(params.value("targetId", std::string()));
  } else if (method == "Target.getTargets") {
    json infos = json::array();
    for (const auto& target : open_targets) infos.push_back({{"targetId", target}, {"type", "page"}});
    result = {{"targetInfos", infos}};
  }
  write_message(json{{"id", id}, {"result", result}}.dump());
  if (method == "Browser.close") std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kAnswerOnly = "--answer-only=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.substr(0, kAnswerOnly.size()) == kAnswerOnly) answer_only = argument.substr(kAnswerOnly.size());
  }
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(3, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
      answer(json::parse(buffer.substr(start, end - start)));
    }
    buffer.erase(0, start);
  }
}
