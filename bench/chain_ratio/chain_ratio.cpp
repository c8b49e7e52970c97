// The signal chain's real-time ratio (seconds of 48 kHz audio processed per
// second of the thread's CPU time) with every stage on and off, at the
// blocks a host uses. A plain program rather than a Google Benchmark one, so
// that the same measurement runs in the Linux build and in the Windows build
// (under Wine), where Google Benchmark is not at hand; the two figures
// compare build flags and compilers, not harnesses.
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "tarrow_dsp/testing/chain_rig.hpp"
#include "tarrow_dsp/chain.hpp"

namespace {

constexpr float kRate = 48000.0f;

double thread_cpu_seconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) * 1e-7;
#else
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

// Seconds of audio per CPU second over `seconds` of a plucked string.
double ratio(bool on, std::size_t block, int seconds) {
  auto chain = std::make_unique<tarrow_dsp::Chain>(kRate);
  if (on) {
    chain_rig::all_on(*chain);
  } else {
    chain_rig::all_off(*chain);
  }
  std::vector<float> signal(static_cast<std::size_t>(kRate));
  chain_rig::fill_pluck(signal, kRate, 1);
  const std::size_t total = static_cast<std::size_t>(seconds) * signal.size();
  float sink = 0.0f;
  const double start = thread_cpu_seconds();
  std::size_t pos = 0;
  for (std::size_t done = 0; done + block <= total; done += block) {
    if (pos + block > signal.size()) pos = 0;
    std::copy_n(signal.begin() + static_cast<std::ptrdiff_t>(pos), block, chain->input().begin());
    chain->process(block);
    sink += chain->output_left()[0];
    pos += block;
  }
  const double cpu = thread_cpu_seconds() - start;
  std::printf("%s", sink == 12345.0f ? " " : "");  // keeps the work observable
  return cpu > 0 ? static_cast<double>(total) / kRate / cpu : 0.0;
}

}  // namespace

int main() {
  std::printf("chain real-time ratio at 48 kHz (audio seconds per CPU second)\n");
  for (const bool on : {true, false}) {
    for (const std::size_t block : {std::size_t{32}, std::size_t{512}, std::size_t{2048}}) {
      std::printf("  stages %-3s block %4zu: %8.1f\n", on ? "on" : "off", block, ratio(on, block, on ? 10 : 30));
      std::fflush(stdout);
    }
  }
  return 0;
}
