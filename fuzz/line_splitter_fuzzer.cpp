// The room connections' line splitter and UTF-8 checks, fed a byte stream in
// chunks of any size with a small line cap. Property: the lines come out
// exactly as a plain split of the whole stream gives them (one "\r" dropped
// before each "\n", the unterminated rest kept whole), however the stream was
// cut, and a line over the cap (terminator excluded, "\r" included) stops the
// stream at that line. The UTF-8 checks agree with a walk by decode_utf8_at.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.hpp"
#include "service_proto/framing.hpp"

namespace sp = service_proto;

namespace {

struct Split {
  std::vector<std::string> lines;
  bool too_long = false;
};

Split reference_split(std::string_view stream, std::size_t cap) {
  Split out;
  std::size_t start = 0;
  while (start < stream.size()) {
    const std::size_t nl = stream.find('\n', start);
    const std::size_t length = (nl == std::string_view::npos ? stream.size() : nl) - start;
    if (length > cap) {
      out.too_long = true;
      return out;
    }
    std::string_view line = stream.substr(start, length);
    if (nl == std::string_view::npos) {
      out.lines.emplace_back(line);  // the last line keeps a trailing "\r"
      return out;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.lines.emplace_back(line);
    start = nl + 1;
  }
  return out;
}

bool walk_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = sp::decode_utf8_at(bytes, i, cp);
    if (n == 0) return false;
    FUZZ_CHECK(n <= 4 && i + n <= bytes.size());
    FUZZ_CHECK(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t cap = in.ConsumeIntegralInRange<std::size_t>(0, 80);
  std::vector<std::size_t> cuts;
  for (int i = in.ConsumeIntegralInRange<int>(0, 16); i > 0; --i) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(1, 64));
  const std::string stream = in.ConsumeRemainingBytesAsString();

  sp::LineSplitter splitter(cap);
  Split got;
  std::size_t at = 0;
  std::size_t cut = 0;
  while (!got.too_long) {
    if (at < stream.size()) {
      const std::size_t chunk = cuts.empty() ? stream.size() : cuts[cut++ % cuts.size()];
      const std::string_view piece = std::string_view(stream).substr(at, chunk);
      splitter.feed(piece);
      at += piece.size();
    }
    std::string line;
    for (;;) {
      const auto status = splitter.next(line);
      if (status == sp::LineSplitter::Status::Line) {
        FUZZ_CHECK(line.size() <= cap);
        got.lines.push_back(line);
        continue;
      }
      if (status == sp::LineSplitter::Status::TooLong) got.too_long = true;
      break;
    }
    if (at >= stream.size()) break;
  }
  if (!got.too_long) {
    if (auto rest = splitter.finish()) got.lines.push_back(std::move(*rest));
    FUZZ_CHECK(!splitter.finish().has_value());
  }

  const Split want = reference_split(stream, cap);
  FUZZ_CHECK(got.too_long == want.too_long);
  FUZZ_CHECK(got.lines == want.lines);

  const bool valid = sp::is_valid_utf8(stream);
  FUZZ_CHECK(valid == walk_valid(stream));
  for (const auto& line : got.lines) {
    if (sp::is_blank_line(line)) FUZZ_CHECK(sp::is_valid_utf8(line));
  }
  return 0;
}
