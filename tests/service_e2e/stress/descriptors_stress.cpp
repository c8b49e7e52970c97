#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
  for (int k = 0; k < 20; ++k) clients.emplace_back(service.port());
  int accept_failures = 0;
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < until) {
    const auto line = service.console_line(100ms);
    if (line && line->rfind("accept failed: ", 0) == 0) ++accept_failures;
  }
  EXPECT_GT(accept_failures, 0);
  EXPECT_LT(accept_failures, 30);  // about one every 100 ms, not thousands
  clients.clear();
  std::this_thread::sleep_for(500ms);
  Client late(service.port());
  late.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(late), R"({"reply":"snapshot","instances":[],"mix":null})");
}

}  // namespace
}  // namespace service_e2e
