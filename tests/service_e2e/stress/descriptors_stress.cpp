#include <gtest/gtest.h>

#include <chrono>

#include "harness.hpp"
#include "lines.hpp"

namespace service_e2e {
namespace {

// Out of descriptors, the accept loop reports and backs off instead of
// spinning on the same failure, and recovers once descriptors come free.
TEST(Descriptors, AcceptBacksOffWhenOutOfDescriptorsAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's runtime opens pipes for its own checks and aborts the
  // service once no descriptor is left; the tsan and release builds run this.
  GTEST_SKIP() << "needs a build without AddressSanitizer";
#endif
  auto service = ServiceProcess::on_free_port(32);
  std::vector<Client> clients;
  // More connections than the service has descriptors (one each).
  for (int k = 0; k < 48; ++k) clients.emplace_back(service.port());
  int accept_failures = 0;
  const auto count_until = [&](std::chrono::steady_clock::time_point until, bool first_only) {
    while (std::chrono::steady_clock::now() < until && !(first_only && accept_failures > 0)) {
      const auto line = service.console_line(100ms);
      if (line && line->rfind("accept failed: ", 0) == 0) ++accept_failures;
    }
  };
  // Under load (a sanitizer build, a busy CI machine) the service may take a
  // while to use its descriptors up: wait for the first failure, then count
  // for one second.
  count_until(std::chrono::steady_clock::now() + 15s, true);
  ASSERT_GT(accept_failures, 0);
  count_until(std::chrono::steady_clock::now() + 1s, false);
  EXPECT_LT(accept_failures, 30);  // about one every 100 ms, not thousands
  clients.clear();
  // The service frees the descriptors as its connection threads see the
  // ends; until then the late connection waits in the listen queue, so the
  // reply itself is what the test waits for.
  Client late(service.port());
  late.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(late, 30s), R"({"reply":"snapshot","instances":[],"mix":null})");
}

}  // namespace
}  // namespace service_e2e
