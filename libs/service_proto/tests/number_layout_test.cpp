/*
 * Fixes the exact text the number writer produces for floats and doubles, and checks that float
 * text reads back exactly. The tables show the rules. Finite values inside an exponent window are
 * written plain with at least one fractional digit ("100.0"). Values outside it use exponent form
 * with an explicit "+" for positive exponents. Non-finite values become null. The window is -6 to
 * 12 for floats and -5 to 15 for doubles. The random test feeds written floats through
 * parse_request to tie the writer to the reader.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "service_proto/coding.hpp"

using service_proto::parse_request;
using service_proto::write_f32;
using service_proto::write_f64;

namespace {

// Writes into a fresh string, so the result is exactly what write_f32 appends.
std::string f32_text(float v) {
  std::string out;
  write_f32(out, v);
  return out;
}

std::string f64_text(double v) {
  std::string out;
  write_f64(out, v);
  return out;
}

// 1e-7f is one step below the plain window, so it is written "1e-7", with no ".0" on the mantissa.
// 1.17549435e-38f comes out with fewer digits than its literal, "1.1754944e-38".
TEST(NumberLayout, F32Table) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {-200.0f, "-200.0"},
      {0.1f, "0.1"},
      {0.5f, "0.5"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {0.000001f, "0.000001"},  // e = -6: last plain exponent below
      {0.0000015f, "0.0000015"},
      {1e13f, "1e+13"},
      {1e12f, "1000000000000.0"},  // e = 12: last plain exponent above
      {1234567.0f, "1234567.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {-3.4028235e38f, "-3.4028235e+38"},
      {1e-45f, "1e-45"},  // smallest subnormal
      {1.17549435e-38f, "1.1754944e-38"},
      {16777216.0f, "16777216.0"},
      {-12.25f, "-12.25"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

// The double window ends lower than the float one: 0.000001 is written "1e-6" here, while
// 0.000001f is plain.
TEST(NumberLayout, F64Table) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {100.0, "100.0"},
      {2.5, "2.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.00001, "0.00001"},  // e = -5 plain
      {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},  // e = 15 plain
      {1e16, "1e+16"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.1, "0.1"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.value), c.text) << c.text;
}

// Every finite float written by the writer reads back bit for bit through the
// f32 rule of the reader (by way of a publish's lufs).
TEST(NumberLayout, RandomF32RoundTrip) {
  // A fixed seed makes any failing value repeat on every run.
  std::mt19937 rng(20261212);
  // Drawing all 32 bits can produce every float pattern, including negatives, subnormals and both
  // zeros.
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    const float v = std::bit_cast<float>(bits(rng));
    // Non-finite values are skipped because they are written as null, which has no bits to
    // compare.
    if (!std::isfinite(v)) continue;
    // The value sits in lufs of an otherwise complete publish request, so the parse fails only if
    // lufs is misread.
    const std::string line =
        R"({"cmd":"publish","instance":"a","analysis":{"bands_db":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"lufs":)" +
        f32_text(v) + R"(,"peak_db":0,"crest_db":0,"width":0,"revision":1}})";
    const auto parsed = parse_request(line);
    ASSERT_TRUE(parsed) << line;
    const float back = std::get<service_proto::request::Publish>(*parsed).analysis.lufs;
    // Bits are compared rather than values, so a zero read back with the wrong sign fails.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(v)) << f32_text(v);
  }
}

}  // namespace
