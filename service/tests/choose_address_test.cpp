// Which address text the service takes: checked in-process, so that no case
// needs the default address, which a room service of the user's may hold.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "ostrel_service/service_main.hpp"
#include "platform/env.hpp"
#include "service_proto/client.hpp"

namespace {

constexpr const char* kVariable = "OSTREL_AUDIO_SERVICE_BIND";

// Sets the variable to bytes that are not valid UTF-8 (POSIX) or to a lone
// surrogate (Windows, whose values are UTF-16); false where that cannot be
// done from here.
bool set_variable_not_unicode() {
#ifdef _WIN32
  const wchar_t value[] = {wchar_t(0xD800), L':', L'1', L'\0'};
  return SetEnvironmentVariableW(L"OSTREL_AUDIO_SERVICE_BIND", value) != 0;
#else
  return platform::set_env_var(kVariable, "\xff\xfe:1");
#endif
}

TEST(ChooseAddress, ArgumentThenEnvironmentThenDefault) {
  const std::string default_address(service_proto::DEFAULT_SERVICE_ADDR);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> env;  // nothing: unset
    std::string expected;
  };
  const Case cases[] = {
      {"the argument wins", {"127.0.0.1:9000"}, "127.0.0.1:1", "127.0.0.1:9000"},
      {"an empty argument is still the argument", {""}, "127.0.0.1:1", ""},
      {"the environment when no argument", {}, "localhost:9001", "localhost:9001"},
      {"an empty environment value is set, and taken unchanged", {}, "", ""},
      {"the text unchanged, not checked here", {}, " a\nb ", " a\nb "},
      {"the default when neither", {}, std::nullopt, default_address},
      {"only the first argument counts", {"127.0.0.1:9002", "127.0.0.1:9003"}, std::nullopt, "127.0.0.1:9002"},
  };
  for (const auto& c : cases) {
    if (c.env) {
      ASSERT_TRUE(platform::set_env_var(kVariable, *c.env));
    } else {
      ASSERT_TRUE(platform::unset_env_var(kVariable));
    }
    std::vector<std::string> storage{"ostrel_audio_service"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(ostrel_service::choose_address(static_cast<int>(storage.size()), argv.data()), c.expected) << c.what;
  }
}

TEST(ChooseAddress, EnvironmentThatIsNotUnicodeCountsAsUnset) {
  ASSERT_TRUE(set_variable_not_unicode());
  ASSERT_TRUE(platform::env_var_is_set(kVariable));
  char name[] = "ostrel_audio_service";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(ostrel_service::choose_address(1, argv), service_proto::DEFAULT_SERVICE_ADDR);
}

}  // namespace
