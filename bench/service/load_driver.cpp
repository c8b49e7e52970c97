// Load on the room service over loopback: 200 instances publishing every
// 50 ms, snapshot callers and invoke callers (whose ids deliberately collide),
// for OSTREL_LOAD_SECONDS (default 30, at most 120). Reports publishes per
// second, round-trip latencies, and the service's memory and thread count
// before, during and after; fails when anything is lost: an instance's last
// revision missing from the final snapshot, or an invoke not answered exactly
// once with its own result.
//
// BM_LineMemory: the service's peak memory for one maximal line (1 MiB) of
// each kind, on a fresh service each time, and what 20 pending invokes of
// maximal lines hold while their target does not answer. A line costs about
// its text while it is handled, and a waiting invoke holds only its
// forwarded line.
//
// BM_SnapshotRate: 200 published instances and 1 or 4 connections asking for
// snapshots back to back for OSTREL_SNAPSHOT_SECONDS (default 5): snapshots
// per second, round trips, and the service's CPU time and page faults per
// 1,000 snapshots.
//
// BM_TinyValueFlood: ten connections sending maximal lines of one-digit
// numbers back to back for OSTREL_FLOOD_SECONDS (default 15), a client
// publishing every second and one asking for small requests: their round
// trips, and whether the publisher was evicted.
//
// OSTREL_SERVICE_BINARY, when set, names the service program to run (to
// compare builds side by side); otherwise the one built beside this driver.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace sp = service_proto;

// The number of simulated instances. The registration latch counts down this many times, and
// invoke targets are chosen modulo it.
constexpr int kInstances = 200;
// Each instance moves its next publish forward by this interval rather than from the current time.
// After a late publish it catches up, so the average stays one publish per interval.
constexpr auto kPublishInterval = 50ms;
constexpr int kSnapshotCallers = 4;
constexpr int kInvokeCallers = 8;
// The pause after each snapshot or invoke round trip in the load run; BM_SnapshotRate's callers do
// not pause.
constexpr auto kCallerPause = 5ms;

// Reads OSTREL_LOAD_SECONDS with strtol and clamps it to 1..120. Unset gives 30 and "500" gives
// 120. Text that is not a number parses as 0 and becomes 1.
std::chrono::seconds run_length() {
  long seconds = 30;
  if (const char* text = std::getenv("OSTREL_LOAD_SECONDS")) seconds = std::strtol(text, nullptr, 10);
  return std::chrono::seconds(std::clamp(seconds, 1L, 120L));
}

// An unset or empty OSTREL_SERVICE_BINARY falls back to the compile-time
// OSTREL_AUDIO_SERVICE_PATH.
const char* service_binary() {
  if (const char* path = std::getenv("OSTREL_SERVICE_BINARY"); path != nullptr && *path != '\0') return path;
  return OSTREL_AUDIO_SERVICE_PATH;
}

// Uses the same parse and 1..120 clamp as run_length, with the caller's default when the variable
// is unset.
std::chrono::seconds seconds_from_env(const char* name, long fallback) {
  long seconds = fallback;
  if (const char* text = std::getenv(name)) seconds = std::strtol(text, nullptr, 10);
  return std::chrono::seconds(std::clamp(seconds, 1L, 120L));
}

// Binds a loopback socket to port 0 so the kernel picks an unused port. It reads the chosen port
// back with getsockname, then closes the socket so the service can bind that port.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Runs the service as a child process on a loopback port and reads its memory, thread and CPU
// figures from /proc. The eviction counter is a shared_ptr because the detached stderr reader
// holds its own copy and may outlive this object.
struct Service {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<int>> evictions = std::make_shared<std::atomic<int>>(0);

  Service() {
    port = free_port();
    // The child's standard error goes into this pipe. The parent reads the startup line from it,
    // and later the eviction lines.
    int err[2];
    if (::pipe(err) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      const std::string address = "127.0.0.1:" + std::to_string(port);
      ::execl(service_binary(), service_binary(), address.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    // Wait for the listening line; then let the console pipe drain into a
    // thread so the service never blocks on standard error (its eviction
    // lines are counted).
    std::string seen;
    // Bytes are read one at a time so that nothing past the first newline is consumed here.
    // Everything after it is left for the reader thread.
    char c;
    while (::read(err[0], &c, 1) == 1 && c != '\n') seen.push_back(c);
    // rfind at position 0 is a prefix test. Any other first line aborts the run, including an
    // empty one after the child died.
    if (seen.rfind("ostrel-audio-service listening on", 0) != 0) {
      std::fprintf(stderr, "service did not start: %s\n", seen.c_str());
      std::abort();
    }
    // Splits the pipe's bytes into lines and keeps any partial line in pending until its newline
    // arrives. It counts the lines that start with the eviction text. The thread ends at end of
    // file, once no writer remains, as after the service is killed.
    std::thread([fd = err[0], evictions = evictions] {
      char buf[4096];
      std::string pending;
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
          if (pending.rfind("evicted stale instance", 0) == 0) ++*evictions;
          pending.erase(0, lf + 1);
        }
      }
      ::close(fd);
    }).detach();
  }
  // Kills the service outright and reaps it with waitpid so no zombie is left. Each benchmark
  // iteration builds its own Service, so each starts a fresh process.
  ~Service() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  // Values from /proc/<pid>/status in KiB. peak_rss_kib is VmHWM, the high-water mark that
  // BM_LineMemory compares. Keys that are missing stay 0.
  struct Usage {
    long rss_kib = 0;
    long peak_rss_kib = 0;
    long threads = 0;
  };
  struct Cpu {
    double seconds = 0.0;  // user and system
    // Minor page faults, the minflt field of /proc/<pid>/stat.
    long minor_faults = 0;
  };
  // Reads /proc/<pid>/stat and splits what follows the last ')' and its space, so f[0] is field 3
  // (state) and field n is f[n - 3]. That puts minflt (10) at f[7], utime (14) at f[11] and stime
  // (15) at f[12]. Ticks are divided by _SC_CLK_TCK to give seconds. With 12 or fewer fields, both
  // values stay zero.
  Cpu cpu() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces) in its parentheses.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string word; fields >> word;) f.push_back(word);
    Cpu c;
    if (f.size() > 12) {
      // state(3) ... minflt(10) ... utime(14) stime(15), counted from pid(1).
      c.minor_faults = std::stol(f[7]);
      c.seconds = static_cast<double>(std::stol(f[11]) + std::stol(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return c;
  }
  // Scans whitespace-separated tokens and reads the number after a wanted key. After every token
  // the rest of that line is skipped, so only the first word of each line is tested as a key.
  Usage usage() const {
    Usage u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmRSS:") status >> u.rss_kib;
      else if (key == "VmHWM:") status >> u.peak_rss_kib;
      else if (key == "Threads:") status >> u.threads;
      status.ignore(1 << 16, '\n');
    }
    return u;
  }
};

// A blocking loopback TCP client that speaks newline-terminated lines. buffer_ keeps the bytes
// received past the last returned line, so several replies arriving in one recv are handed out one
// per read_line call.
class Connection {
 public:
  explicit Connection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Any connect failure aborts the whole driver; there is no retry.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::perror("connect");
      std::abort();
    }
  }
  ~Connection() { ::close(fd_); }

  // Adds the newline and loops until every byte is written, since send may take only part of it.
  // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A zero or negative
  // return gives false.
  bool send_line(const std::string& line) {
    std::string bytes = line + "\n";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The next line, or nothing when none arrives before `deadline`.
  std::optional<std::string> read_line(Clock::time_point deadline) {
    // A complete line already in the buffer is returned before any waiting. Otherwise the time
    // left is truncated to whole milliseconds, so with 0.9 ms left it is 0 and the call gives up
    // at once. Timeout, poll error, peer close and recv error all give nullopt, and a partly
    // received line stays in buffer_.
    for (;;) {
      const auto lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char buf[65536];
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// The suffix for the pending-invokes report line.
std::string fmt_held(long kib) { return "; held while pending: " + std::to_string(kib) + " KiB"; }

// Instance k is named "load-" followed by 1000 + k, so k = 5 gives "load-1005" and k = 199 gives
// "load-1199".
std::string instance_name(int k) { return "load-" + std::to_string(1000 + k); }

// The register line and the analysis of the driver's instance k.
std::string register_line(int k) {
  // Declares the single ability "echo", which invoke_caller names in every invoke it sends.
  sp::request::Register reg{sp::PROTOCOL_VERSION, instance_name(k), {"load-driver", "track " + std::to_string(k), "bench", {}}, {"echo"}};
  return sp::write_request(reg);
}

// Only lufs varies with k, by k % 10 dB. The revision is left for the caller to set.
sp::TrackAnalysis instance_analysis(int k) {
  sp::TrackAnalysis a;
  for (std::size_t b = 0; b < a.bands_db.size(); ++b) a.bands_db[b] = -30.0f - static_cast<float>(b);
  a.lufs = -18.0f - static_cast<float>(k % 10);
  a.peak_db = -3.0f;
  a.crest_db = 12.0f;
  a.width = 0.3f;
  return a;
}

// Shared by every thread of a load run. The counters are atomics bumped in place. Each caller
// appends to the latency vectors once, at its end, under latency_mutex.
struct Totals {
  std::atomic<std::uint64_t> publishes{0};
  std::atomic<std::uint64_t> invokes_answered_by_targets{0};
  std::atomic<std::uint64_t> faults{0};
  std::mutex latency_mutex;
  std::vector<double> snapshot_us;
  std::vector<double> invoke_us;
};

// Orders the load run. Each instance counts registered down once, and the main thread waits on it,
// stores stop, then sets go. Because go is atomic, an instance that sees go true also sees stop.
// release keeps instances connected until the final snapshot has been read.
struct Phase {
  std::latch registered{kInstances};
  std::atomic<bool> go{false};
  Clock::time_point stop;  // written before `go` is set
  std::atomic<bool> release{false};
};

void instance_main(int k, std::uint16_t port, Phase& phase, std::atomic<std::uint64_t>& last_revision,
                   Totals& totals) {
  Connection c(port);
  const std::string name = instance_name(k);
  c.send_line(register_line(k));
  // The reply must match this exact text. A missing or different reply is counted in faults, but
  // the latch still counts down, so the main thread is not left waiting.
  if (c.read_line(Clock::now() + 10s) != R"({"reply":"registered","protocol":1})") ++totals.faults;
  phase.registered.count_down();
  while (!phase.go) std::this_thread::sleep_for(1ms);
  // Copied once, after go is seen; phase.stop is not written again during the run.
  const Clock::time_point stop = phase.stop;

  sp::TrackAnalysis a = instance_analysis(k);
  // The first publish is delayed by k % 50 ms, which spreads the 200 instances over one 50 ms
  // interval. For example, k = 123 first publishes after 23 ms.
  auto next_publish = Clock::now() + std::chrono::milliseconds(k % 50);  // spread the instances out
  std::uint64_t revision = 0;
  while (Clock::now() < stop) {
    if (Clock::now() >= next_publish) {
      // Each instance numbers its revisions 1, 2, 3 and so on. last_revision is stored only after
      // the send, and the final snapshot must show exactly that value.
      a.revision = ++revision;
      if (!c.send_line(sp::write_request(sp::request::Publish{name, a}))) ++totals.faults;
      // Counted whether or not the send succeeded; a failed send is also counted in faults.
      ++totals.publishes;
      last_revision = revision;
      next_publish += kPublishInterval;
    }
    // Answer forwarded invokes while waiting for the next publish.
    while (auto line = c.read_line(std::min(next_publish, stop))) {
      auto request = sp::parse_request(*line);
      auto* invoke = request ? std::get_if<sp::request::Invoke>(&*request) : nullptr;
      if (invoke == nullptr) {
        ++totals.faults;
        continue;
      }
      c.send_line(sp::write_response(sp::response::Invoked{invoke->id, invoke->args}));
      ++totals.invokes_answered_by_targets;
    }
  }
  // Stay registered until the final snapshot has been taken.
  while (!phase.release) std::this_thread::sleep_for(10ms);
}

// Takes values by copy and sorts it, then picks the nearest rank: q * (n - 1) + 0.5, truncated.
// With n = 5 and q = 0.5 that is 2.5, so values[2]. q = 1.0 gives the maximum, and an empty list
// gives 0.
double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// One snapshot's round trip in microseconds; `ok` is false when no reply
// came or it does not start with `prefix`.
double snapshot_round_trip(Connection& c, std::string_view prefix, bool& ok) {
  // Timing starts before the send and ends after the read returns, so a reply that never comes
  // still records about 10 s.
  const auto start = Clock::now();
  c.send_line(R"({"cmd":"snapshot"})");
  const auto reply = c.read_line(start + 10s);
  ok = reply && reply->starts_with(prefix);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Asks for snapshots in a loop until stop. ok only needs the reply to begin as a snapshot with an
// instances list; its contents are not checked here.
void snapshot_caller(std::uint16_t port, Clock::time_point stop, Totals& totals) {
  Connection c(port);
  std::vector<double> local;
  while (Clock::now() < stop) {
    bool ok = false;
    local.push_back(snapshot_round_trip(c, R"({"reply":"snapshot","instances":[)", ok));
    if (!ok) ++totals.faults;
    std::this_thread::sleep_for(kCallerPause);
  }
  const std::lock_guard lock(totals.latency_mutex);
  totals.snapshot_us.insert(totals.snapshot_us.end(), local.begin(), local.end());
}

// Every invoke caller uses the ids 1, 2, 3, ... so ids collide across callers
// all the time; each reply must still carry this caller's own args back.
void invoke_caller(int caller, std::uint16_t port, Clock::time_point stop, Totals& totals) {
  // Spreads the target over the room by id and caller. For caller 2 and id 1 this gives (7 + 26) %
  // 200 = 33, that is load-1033.
  Connection c(port);
  std::vector<double> local;
  std::uint64_t id = 0;
  while (Clock::now() < stop) {
    ++id;
    const int target = static_cast<int>((id * 7 + static_cast<std::uint64_t>(caller) * 13) % kInstances);
    const sp::Value args = {{"caller", caller}, {"seq", id}};
    const auto start = Clock::now();
    c.send_line(sp::write_request(sp::request::Invoke{id, instance_name(target), "echo", args}));
    // Waits up to 35 s. The reply must carry the same id and identical args, so a reply handed to
    // the wrong caller under a colliding id is caught by its args.
    const auto reply = c.read_line(start + 35s);
    local.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    const auto parsed = reply ? sp::parse_response(*reply) : std::nullopt;
    const auto* invoked = parsed ? std::get_if<sp::response::Invoked>(&*parsed) : nullptr;
    if (invoked == nullptr || invoked->id != id || invoked->result != args) ++totals.faults;
    std::this_thread::sleep_for(kCallerPause);
  }
  // Nothing more may arrive: every invoke is answered exactly once.
  if (c.read_line(Clock::now() + 300ms)) ++totals.faults;
  const std::lock_guard lock(totals.latency_mutex);
  totals.invoke_us.insert(totals.invoke_us.end(), local.begin(), local.end());
}

// Each iteration is one full run on a fresh service. Instances register and publish, callers run
// until one second before the end, and the final snapshot is checked against every instance's last
// revision. Memory and thread counts before, during and after are then reported.
void BM_ServiceLoad(benchmark::State& state) {
  for (auto _ : state) {
    Service service;
    // Gives the freshly started service a moment before the baseline usage is read.
    std::this_thread::sleep_for(200ms);
    const auto before = service.usage();
    Totals totals;
    // One atomic per instance, built in place because atomics cannot be moved; each instance
    // thread writes only its own slot.
    std::vector<std::atomic<std::uint64_t>> last_revision(kInstances);
    const auto length = run_length();
    Phase phase;
    std::vector<std::thread> threads;
    // std::ref is needed because std::thread copies its arguments, and phase, the revision slot
    // and totals must be the shared objects.
    for (int k = 0; k < kInstances; ++k)
      threads.emplace_back(instance_main, k, service.port, std::ref(phase), std::ref(last_revision[k]),
                           std::ref(totals));
    phase.registered.wait();  // every instance registered before the clock starts
    const auto start = Clock::now();
    const auto stop = start + length;
    phase.stop = stop;
    phase.go = true;
    const auto callers_stop = stop - 1s;  // callers end first so the targets still answer
    for (int k = 0; k < kSnapshotCallers; ++k)
      threads.emplace_back(snapshot_caller, service.port, callers_stop, std::ref(totals));
    for (int k = 0; k < kInvokeCallers; ++k)
      threads.emplace_back(invoke_caller, k, service.port, callers_stop, std::ref(totals));

    // The during sample is taken halfway through the run.
    std::this_thread::sleep_until(start + length / 2);
    const auto during = service.usage();

    // The final snapshot, taken while every instance is still connected but
    // no longer publishing, must hold each instance's last revision.
    std::this_thread::sleep_until(stop + 300ms);
    // Set to all 200 when no snapshot parses at all. Otherwise an instance counts as missing when
    // it is absent, has no analysis, or shows a revision other than its last publish.
    std::uint64_t missing = 0;
    {
      Connection c(service.port);
      c.send_line(R"({"cmd":"snapshot"})");
      const auto reply = c.read_line(Clock::now() + 10s);
      const auto parsed = reply ? sp::parse_response(*reply) : std::nullopt;
      const auto* snapshot = parsed ? std::get_if<sp::response::Snapshot>(&*parsed) : nullptr;
      if (snapshot == nullptr) {
        missing = kInstances;
      } else {
        for (int k = 0; k < kInstances; ++k) {
          const auto it = std::find_if(snapshot->instances.begin(), snapshot->instances.end(),
                                       [&](const sp::InstanceSummary& s) { return s.instance == instance_name(k); });
          if (it == snapshot->instances.end() || !it->analysis || it->analysis->revision != last_revision[k]) ++missing;
        }
      }
    }
    // Instances may disconnect only from here on. Joining waits for them and for the callers,
    // which ended a second before stop.
    phase.release = true;
    for (auto& t : threads) t.join();
    // Gives the service one second to tear down the closed connections before the after sample.
    std::this_thread::sleep_for(1s);
    const auto after = service.usage();

    // Rates divide by the nominal run length, not the measured span.
    const double seconds = std::chrono::duration<double>(length).count();
    state.counters["publishes_per_s"] = static_cast<double>(totals.publishes) / seconds;
    state.counters["snapshots"] = static_cast<double>(totals.snapshot_us.size());
    state.counters["snapshot_p50_us"] = percentile(totals.snapshot_us, 0.50);
    state.counters["snapshot_p99_us"] = percentile(totals.snapshot_us, 0.99);
    state.counters["invokes"] = static_cast<double>(totals.invoke_us.size());
    state.counters["invoke_p50_us"] = percentile(totals.invoke_us, 0.50);
    state.counters["invoke_p99_us"] = percentile(totals.invoke_us, 0.99);
    state.counters["rss_kib_before"] = static_cast<double>(before.rss_kib);
    state.counters["rss_kib_during"] = static_cast<double>(during.rss_kib);
    state.counters["rss_kib_after"] = static_cast<double>(after.rss_kib);
    state.counters["threads_before"] = static_cast<double>(before.threads);
    state.counters["threads_during"] = static_cast<double>(during.threads);
    state.counters["threads_after"] = static_cast<double>(after.threads);
    state.counters["lost_revisions"] = static_cast<double>(missing);
    state.counters["faults"] = static_cast<double>(totals.faults);
    std::fprintf(stderr,
                 "service load: %d instances, %.0f s: %.0f publishes/s; snapshot p50 %.0f us p99 %.0f us (%zu); "
                 "invoke p50 %.0f us p99 %.0f us (%zu); rss KiB %ld/%ld/%ld; threads %ld/%ld/%ld "
                 "(before/during/after); lost revisions %llu; faults %llu\n",
                 kInstances, seconds, static_cast<double>(totals.publishes) / seconds,
                 percentile(totals.snapshot_us, 0.5), percentile(totals.snapshot_us, 0.99), totals.snapshot_us.size(),
                 percentile(totals.invoke_us, 0.5), percentile(totals.invoke_us, 0.99), totals.invoke_us.size(),
                 before.rss_kib, during.rss_kib, after.rss_kib, before.threads, during.threads, after.threads,
                 static_cast<unsigned long long>(missing), static_cast<unsigned long long>(totals.faults.load()));
    // Any lost revision or counted fault marks this benchmark run as an error.
    if (missing != 0 || totals.faults != 0) state.SkipWithError("lost or misrouted messages (see counters)");
  }
}

// Exactly one run, timed in real time, because the work happens in other threads and in the
// service process.
BENCHMARK(BM_ServiceLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// These values serve both as benchmark arguments (DenseRange over 0..3) and as indexes into the
// names table below, so the two orders must stay in step.
enum LineKind { kEmptyArrays, kOneLongString, kManyValuesForwarded, kPendingInvokes };

// A snapshot request padded to about 1 MiB with repeats of `unit`.
std::string snapshot_line(const std::string& unit) {
  // Each unit is added with a comma while the unit plus two bytes still fit, which leaves room for
  // the closing bracket and brace. The last comma becomes ']' and '}' is appended, so the text
  // stays within kMaxLineBytes.
  std::string line = R"({"cmd":"snapshot","pad":[)";
  while (line.size() + unit.size() + 2 <= sp::kMaxLineBytes) line += unit + ",";
  line.back() = ']';
  line += "}";
  return line;
}

// An invoke of 1 MiB whose args are empty arrays: a line of about as many
// values as one line can hold, each costing its tree far more than its text.
std::string heavy_invoke_line(std::uint64_t id) {
  // Each "[]," is added only while 37 more bytes would fit, and the close adds 4, so the finished
  // line stays at least 30 bytes under kMaxLineBytes.
  std::string line = R"({"cmd":"invoke","id":)" + std::to_string(id) + R"(,"instance":"target","ability":"a","args":[)";
  // A little short of the limit: the forwarded line carries the service's own
  // id, which may have more digits.
  while (line.size() + 3 + 32 + 2 <= sp::kMaxLineBytes) line += "[],";
  line += "[]]}";
  return line;
}

// Uses one fresh service per line kind. A target registers ability "a", the baseline is sampled
// after a short settle, and one kind of maximal line is sent. The growth of peak RSS (VmHWM) is
// then reported per line byte.
void BM_LineMemory(benchmark::State& state) {
  const auto kind = static_cast<LineKind>(state.range(0));
  for (auto _ : state) {
    Service service;
    Connection target(service.port), caller(service.port);
    target.send_line(R"({"cmd":"register","protocol":1,"instance":"target","context":{"product":"p"},"abilities":["a"]})");
    target.read_line(Clock::now() + 10s);
    std::this_thread::sleep_for(200ms);
    const auto before = service.usage();
    std::size_t line_bytes = sp::kMaxLineBytes;
    long held_kib = 0;
    bool ok = true;
    switch (kind) {
      // Sends a snapshot request padded with empty arrays; success only needs some reply within 30
      // s.
      case kEmptyArrays:
        caller.send_line(snapshot_line("[]"));
        ok = caller.read_line(Clock::now() + 30s).has_value();
        break;
      // Sends one string of 'x' sized so that head, padding and the closing quote and brace make
      // exactly kMaxLineBytes.
      case kOneLongString: {
        const std::string head = R"({"cmd":"snapshot","pad":")";
        caller.send_line(head + std::string(sp::kMaxLineBytes - head.size() - 2, 'x') + "\"}");
        ok = caller.read_line(Clock::now() + 30s).has_value();
        break;
      }
      // The target receives the forwarded invoke and answers with an error, which the caller must
      // receive. The id is cut from offset 21, the length of the {"cmd":"invoke","id": prefix, up
      // to the next comma. So the forwarded line is expected to begin with that same prefix.
      case kManyValuesForwarded: {
        caller.send_line(heavy_invoke_line(1));
        const auto forwarded = target.read_line(Clock::now() + 30s);
        ok = forwarded && target.send_line(R"({"reply":"error","id":)" +
                                           forwarded->substr(21, forwarded->find(',', 21) - 21) + R"(,"message":"no"})") &&
             caller.read_line(Clock::now() + 30s).has_value();
        break;
      }
      // Twenty callers each leave a maximal invoke waiting on a target that never answers.
      // held_kib is the resident growth while all twenty are pending. line_bytes becomes 20 times
      // the limit, so the per-byte figure covers every line.
      case kPendingInvokes: {
        constexpr int kPending = 20;
        // The target reads as the lines come (its queue is bounded) and never answers.
        int forwarded = 0;
        // Drains the target while the callers send, stopping after 20 lines or 60 s of silence;
        // forwarded is read only after the join.
        std::thread reader([&] {
          while (forwarded < kPending && target.read_line(Clock::now() + 60s)) ++forwarded;
        });
        // The caller connections stay open until this block ends, which is after held_kib is
        // measured.
        std::vector<std::unique_ptr<Connection>> callers;
        for (int k = 0; k < kPending; ++k) {
          callers.push_back(std::make_unique<Connection>(service.port));
          callers.back()->send_line(heavy_invoke_line(static_cast<std::uint64_t>(k)));
        }
        reader.join();
        ok = forwarded == kPending;
        std::this_thread::sleep_for(200ms);
        held_kib = service.usage().rss_kib - before.rss_kib;
        line_bytes *= kPending;
        break;
      }
    }
    const auto after = service.usage();
    // The difference in high-water marks, not in current resident size. For example, 3072 KiB of
    // growth for a 1024 KiB line gives 3.0 per line byte below.
    const long growth_kib = after.peak_rss_kib - before.peak_rss_kib;
    state.counters["line_kib"] = static_cast<double>(line_bytes / 1024);
    state.counters["peak_growth_kib"] = static_cast<double>(growth_kib);
    state.counters["peak_growth_per_line_byte"] = static_cast<double>(growth_kib) * 1024.0 / static_cast<double>(line_bytes);
    if (kind == kPendingInvokes) state.counters["held_while_pending_kib"] = static_cast<double>(held_kib);
    static const char* const names[] = {"1 MiB of empty arrays", "one long string", "most values, forwarded",
                                        "20 pending forwarded invokes"};
    std::fprintf(stderr, "line memory, %s: peak RSS %ld KiB -> %ld KiB (+%ld KiB for %zu KiB of lines)%s\n",
                 names[kind], before.peak_rss_kib, after.peak_rss_kib, growth_kib, line_bytes / 1024,
                 kind == kPendingInvokes ? fmt_held(held_kib).c_str() : "");
    if (!ok) state.SkipWithError("the service did not answer");
  }
}

// Runs each kind, from kEmptyArrays to kPendingInvokes, once.
BENCHMARK(BM_LineMemory)
    ->DenseRange(kEmptyArrays, kPendingInvokes)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The publish line for the given name, carrying instance k's analysis with the given revision.
std::string published_instance_line(const std::string& name, int k, std::uint64_t revision) {
  sp::TrackAnalysis a = instance_analysis(k);
  a.revision = revision;
  return sp::write_request(sp::request::Publish{name, a});
}

// 200 instances, each registered and published on a connection of its own;
// they publish again every 4 s so that none is evicted.
struct PublishedRoom {
  // One connection per instance, indexed by k. After the constructor returns, only the keeper
  // thread uses them, and it only sends.
  std::vector<std::unique_ptr<Connection>> connections;
  std::atomic<bool> stop{false};
  std::thread keeper;

  // Registers each instance in turn and publishes revision 1 for it, waiting up to 10 s for each
  // register reply but not for publish replies.
  explicit PublishedRoom(std::uint16_t port) {
    for (int k = 0; k < kInstances; ++k) {
      connections.push_back(std::make_unique<Connection>(port));
      connections.back()->send_line(register_line(k));
      connections.back()->read_line(Clock::now() + 10s);
      connections.back()->send_line(published_instance_line(instance_name(k), k, 1));
    }
    // Republishes every instance with the next revision, starting at 2, after about 4 s of 100 ms
    // sleeps. Because stop is checked every 100 ms, the destructor waits at most about that long
    // plus one round of sends.
    keeper = std::thread([this] {
      for (std::uint64_t revision = 2; !stop; ++revision) {
        for (int k = 0; k < 40 && !stop; ++k) std::this_thread::sleep_for(100ms);
        for (int k = 0; k < kInstances; ++k) connections[k]->send_line(published_instance_line(instance_name(k), k, revision));
      }
    });
  }
  // Joins in the body because destroying a joinable std::thread terminates the program. The keeper
  // must also stop before the connections it uses are destroyed along with the members.
  ~PublishedRoom() {
    stop = true;
    keeper.join();
  }
};

// One or four connections ask for snapshots with no pause. ok requires the reply to list load-1000
// as its first instance. The service's CPU time and minor faults are sampled around the run and
// scaled per 1,000 snapshots.
void BM_SnapshotRate(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Service service;
    PublishedRoom room(service.port);
    std::this_thread::sleep_for(300ms);
    const auto length = seconds_from_env("OSTREL_SNAPSHOT_SECONDS", 5);
    std::mutex latency_mutex;
    std::vector<double> latencies_us;
    std::atomic<std::uint64_t> faults{0};
    const auto cpu_before = service.cpu();
    const auto start = Clock::now();
    const auto stop = start + length;
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c)
      threads.emplace_back([&] {
        Connection conn(service.port);
        std::vector<double> local;
        while (Clock::now() < stop) {
          bool ok = false;
          local.push_back(snapshot_round_trip(conn, R"({"reply":"snapshot","instances":[{"instance":"load-1000")", ok));
          if (!ok) ++faults;
        }
        const std::lock_guard lock(latency_mutex);
        latencies_us.insert(latencies_us.end(), local.begin(), local.end());
      });
    for (auto& t : threads) t.join();
    // Measured after the joins, so it includes round trips that finished after stop.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpu_after = service.cpu();
    const double count = static_cast<double>(latencies_us.size());
    // CPU seconds times 1e6, divided by the count, gives milliseconds per 1,000 snapshots: 2 s of
    // CPU over 40,000 snapshots gives 50. max(count, 1) avoids dividing by zero.
    const double cpu_ms_per_1000 = (cpu_after.seconds - cpu_before.seconds) * 1e6 / std::max(count, 1.0);
    const double faults_per_1000 =
        static_cast<double>(cpu_after.minor_faults - cpu_before.minor_faults) * 1000.0 / std::max(count, 1.0);
    state.counters["snapshots_per_s"] = count / seconds;
    state.counters["snapshot_p50_us"] = percentile(latencies_us, 0.50);
    state.counters["snapshot_p99_us"] = percentile(latencies_us, 0.99);
    state.counters["cpu_ms_per_1000"] = cpu_ms_per_1000;
    state.counters["page_faults_per_1000"] = faults_per_1000;
    std::fprintf(stderr,
                 "snapshot rate, %d connection(s), %d instances: %.0f snapshots/s; p50 %.0f us p99 %.0f us; "
                 "service CPU %.0f ms and %.0f page faults per 1,000 snapshots (%s)\n",
                 callers, kInstances, count / seconds, percentile(latencies_us, 0.5), percentile(latencies_us, 0.99),
                 cpu_ms_per_1000, faults_per_1000, service_binary());
    if (faults != 0) state.SkipWithError("a snapshot was missing or wrong");
  }
}

BENCHMARK(BM_SnapshotRate)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Ten connections flood maximal publish lines while a registered publisher refreshes itself every
// second. Meanwhile a probe times small requests every 200 ms. Evictions are counted from the
// service's standard error.
void BM_TinyValueFlood(benchmark::State& state) {
  constexpr int kFlooders = 10;
  for (auto _ : state) {
    Service service;
    Connection publisher(service.port);
    publisher.send_line(R"({"cmd":"register","protocol":1,"instance":"pub","context":{"product":"p"},"abilities":[]})");
    publisher.read_line(Clock::now() + 10s);
    // The flood line publishes for an instance named flood that is never registered. It is padded
    // with ",1" while four more bytes fit, so with the closing "]}" it stays within kMaxLineBytes.
    std::string tiny = R"({"cmd":"publish","instance":"flood","analysis":{"bands_db":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
                       R"("lufs":0,"peak_db":0,"crest_db":0,"width":0,"revision":1},"pad":[1)";
    while (tiny.size() + 4 <= sp::kMaxLineBytes) tiny += ",1";
    tiny += "]}";
    const auto length = seconds_from_env("OSTREL_FLOOD_SECONDS", 15);
    const auto stop = Clock::now() + length;
    std::vector<std::thread> threads;
    for (int k = 0; k < kFlooders; ++k)
      threads.emplace_back([&] {
        Connection flooder(service.port);
        // Flooders only send and never read; each stops at stop or when a send fails.
        while (Clock::now() < stop && flooder.send_line(tiny)) {
        }
      });
    // Keeps pub's analysis fresh once a second. After registration, only this thread uses the
    // publisher connection.
    threads.emplace_back([&] {
      for (std::uint64_t revision = 1; Clock::now() < stop; ++revision) {
        publisher.send_line(published_instance_line("pub", 0, revision));
        std::this_thread::sleep_for(1s);
      }
    });
    Connection probe(service.port);
    std::vector<double> round_trips_us;
    int lost = 0;
    while (Clock::now() < stop) {
      const auto sent = Clock::now();
      // Unregisters an instance that does not exist; any reply line within 60 s counts as an
      // answer, whatever it says.
      probe.send_line(R"({"cmd":"unregister","instance":"nobody"})");
      if (!probe.read_line(sent + 60s)) ++lost;
      // Pushed even when the reply was lost, so a 60 s wait shows in the maximum.
      round_trips_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      std::this_thread::sleep_for(200ms);
    }
    for (auto& t : threads) t.join();
    const int evicted = service.evictions->load();
    state.counters["round_trips"] = static_cast<double>(round_trips_us.size());
    state.counters["round_trip_p50_ms"] = percentile(round_trips_us, 0.5) / 1000.0;
    // A percentile of 1.0 is the largest round trip.
    state.counters["round_trip_max_ms"] = percentile(round_trips_us, 1.0) / 1000.0;
    state.counters["publisher_evicted"] = evicted;
    std::fprintf(stderr,
                 "tiny-value flood, %d connections, %.0f s: unregister round trip p50 %.1f ms, max %.1f ms (%zu); "
                 "publisher evicted %d time(s) (%s)\n",
                 kFlooders, std::chrono::duration<double>(length).count(), percentile(round_trips_us, 0.5) / 1000.0,
                 percentile(round_trips_us, 1.0) / 1000.0, round_trips_us.size(), evicted, service_binary());
    // Only an unanswered probe marks the run as an error; evictions are reported but do not fail
    // it.
    if (lost != 0) state.SkipWithError("a small request went unanswered");
  }
}

BENCHMARK(BM_TinyValueFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
