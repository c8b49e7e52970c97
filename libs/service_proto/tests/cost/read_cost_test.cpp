#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

// Every allocation of this program is counted, so that a test can read the
// most that was held at once while it ran.
namespace {

std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_new(std::size_t size) {
  auto* base = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (base == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(base) = size;
  const std::size_t held = g_held.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
  return base + kHeader;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* base = static_cast<unsigned char*>(p) - kHeader;
  g_held.fetch_sub(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

namespace {

namespace sp = service_proto;

// `head` + `unit` repeated (comma-separated) + `tail`, as long as the line
// limit allows.
std::string maximal(const std::string& head, const std::string& unit, const std::string& tail) {
  std::string line = head + unit;
  while (line.size() + 1 + unit.size() + tail.size() <= sp::kMaxLineBytes) line += "," + unit;
  return line + tail;
}

// Object members in descending order of their names, so that they must be
// put in order.
std::string descending_members() {
  std::string line = R"({"cmd":"invoke","id":1,"instance":"t","ability":"a","args":{)";
  for (int k = 999999; line.size() + 16 <= sp::kMaxLineBytes; --k) line += "\"" + std::to_string(k) + "\":0,";
  line.back() = '}';
  return line + "}";
}

// The most held at once while reading `line`, the line itself aside.
std::size_t peak_of_reading(const std::string& line, bool as_service) {
  const std::size_t before = g_held.load();
  g_peak.store(before);
  if (as_service) {
    const auto message = sp::parse_message(line, sp::Family::Request, false);
    EXPECT_TRUE(message) << line.substr(0, 60);
  } else {
    const auto request = sp::parse_request(line);
    EXPECT_TRUE(request) << line.substr(0, 60);
  }
  return g_peak.load() - before;
}

// Reading a line holds about its text, however many values it has: a
// maximal line of one-digit numbers (about 524,000 values) or of empty
// containers costs a few times its size (the kept text as it grows; members
// to put in order also their names and places), not the hundred times and
// more that a tree of its values would.
TEST(ReadCost, AboutTheTextOfTheLine) {
  struct Case {
    const char* name;
    std::string line;
    bool as_service;  // read as the service reads, dropping snapshot summaries
  };
  const std::string invoke_head = R"({"cmd":"invoke","id":1,"instance":"t","ability":"a","args":[)";
  const std::string summary = R"(["i",["p",null,null,null],[],null])";
  const Case cases[] = {
      {"args of one-digit numbers", maximal(invoke_head, "1", "]}"), false},
      {"args of empty arrays", maximal(invoke_head, "[]", "]}"), false},
      {"args of empty objects", maximal(invoke_head, "{}", "]}"), false},
      {"args of members to put in order", descending_members(), false},
      {"an ignored member of one-digit numbers", maximal(R"({"cmd":"snapshot","pad":[)", "1", "]}"), false},
      {"a snapshot reply of tiny summaries", maximal(R"({"reply":"snapshot","mix":null,"instances":[)", summary, "]}"),
       true},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.line.size(), sp::kMaxLineBytes) << c.name;
    const std::size_t peak = peak_of_reading(c.line, c.as_service);
    std::printf("%s: %llu bytes held for a line of %llu\n", c.name, static_cast<unsigned long long>(peak),
                static_cast<unsigned long long>(c.line.size()));
    EXPECT_LE(peak, 8 * c.line.size()) << c.name;
  }
}

}  // namespace
