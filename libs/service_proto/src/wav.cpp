/*
 * Reads RIFF/WAVE audio into mono float samples and converts rates by nearest-neighbour picking.
 * decode_wav walks the chunks, takes the fmt and data bodies, and averages each frame's channels.
 * decode_wav_file reads the file under a byte cap first. load_reference chains reading, decoding
 * and resampling, checking the length cap and the keep_going callback between steps. Errors come
 * back as message text in TextResult.
 */
#include "service_proto/wav.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "platform/file.hpp"
#include "platform/utf16.hpp"

namespace service_proto {
namespace {

// Little-endian reads; callers keep at + 1 and at + 3 inside the span.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool tag_is(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
  return std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t x) { return static_cast<std::uint8_t>(c) == x; });
}

enum class Kind { Float32, Int16, Int24 };

// Int16 is scaled by 2^-15, so 0x8000 gives -1.0. Int24 is sign-extended from bit 23, so bytes 00
// 00 80 give 0x800000 - 0x1000000 = -8388608, which times 2^-23 is -1.0.
float read_sample(Kind kind, const std::uint8_t* p) {
  switch (kind) {
    case Kind::Float32: {
      const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                 (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
      return std::bit_cast<float>(bits);
    }
    case Kind::Int16:
      return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) * 0x1p-15f;
    case Kind::Int24: {
      std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
      if ((p[2] & 0x80) != 0) v -= 1 << 24;
      return static_cast<float>(v) * 0x1p-23f;
    }
  }
  return 0.0f;
}

// The output length of a conversion, in double precision, truncated and
// saturating; nothing when the input is passed through unchanged.
std::optional<double> converted_length(std::size_t n, float from, float to) {
  // Rates less than 1 Hz apart count as equal, so no conversion is made. For example, 44100
  // samples from 44100 Hz to 48000 Hz give 48000.
  if (!(from > 0.0f) || !(to > 0.0f) || n == 0 || std::fabs(from - to) < 1.0f) return std::nullopt;
  return std::trunc(static_cast<double>(to) * static_cast<double>(n) / static_cast<double>(from));
}

// Whether to stop before sample `i` of a long loop.
bool stop_at(std::size_t i, const std::function<bool()>& keep_going) {
  // Asks the callback only every kCheckSamples samples, and only when one is set.
  return i % kCheckSamples == 0 && keep_going && !keep_going();
}

std::string given_up(std::string_view name) {
  return fmt::format("reading {}: {}", name, platform::error_text(std::make_error_code(std::errc::operation_canceled)));
}

// resample_nearest, given up (false) when keep_going says so.
bool resample_into(std::span<const float> in, float from, float to, std::size_t max_samples,
                   const std::function<bool()>& keep_going, std::vector<float>& out) {
  // With no conversion the input is copied, cut to max_samples.
  const auto length = converted_length(in.size(), from, to);
  if (!length) {
    out.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), max_samples)));
    return true;
  }
  const std::size_t n = *length >= static_cast<double>(max_samples) ? max_samples : static_cast<std::size_t>(*length);
  // Reserved and filled in order, so that the pages of a large buffer are
  // touched between the questions rather than all before the first.
  out.clear();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (stop_at(i, keep_going)) return false;
    // Picks the source sample at floor(from·i/to), clamped to the last input. From 8000 Hz to
    // 16000 Hz, i = 3 gives 1.5, so index 1.
    const double at = std::floor(static_cast<double>(from) * static_cast<double>(i) / static_cast<double>(to));
    const std::size_t index = std::min(static_cast<std::size_t>(at), in.size() - 1);
    out.push_back(in[index]);
  }
  return true;
}

}  // namespace

TextResult<DecodedWav> decode_wav(std::span<const std::uint8_t> b, std::string_view name,
                                  const std::function<bool()>& keep_going) {
  // The twelve header bytes are "RIFF", the RIFF size and "WAVE".
  if (b.size() < 12 || !tag_is(b, 0, "RIFF") || !tag_is(b, 8, "WAVE")) {
    return fmt::format("{} is not a RIFF/WAVE file", name);
  }
  std::optional<std::span<const std::uint8_t>> fmt_body;
  std::optional<std::span<const std::uint8_t>> data_body;
  // Each chunk body is cut at the end of the buffer, and odd sizes skip one pad byte. A later
  // chunk with the same tag replaces an earlier one.
  if (b.size() >= 20) {
    std::uint64_t offset = 12;
    while (offset + 8 <= b.size()) {
      const std::uint64_t size = u32_at(b, offset + 4);
      const std::uint64_t begin = offset + 8;
      const std::uint64_t end = std::min<std::uint64_t>(begin + size, b.size());
      const auto body = b.subspan(begin, end - begin);
      if (tag_is(b, offset, "fmt ")) fmt_body = body;
      if (tag_is(b, offset, "data")) data_body = body;
      offset = begin + size + (size & 1u);
    }
  }
  // Sixteen bytes cover every field read, up to the bit depth at offset 14.
  if (!fmt_body || !data_body || fmt_body->size() < 16) return fmt::format("{}: no fmt/data chunk", name);
  const std::uint16_t tag = u16_at(*fmt_body, 0);
  std::uint32_t channels = u16_at(*fmt_body, 2);
  // A channel count of 0 is read as mono.
  if (channels == 0) channels = 1;
  const std::uint32_t rate = u32_at(*fmt_body, 4);
  const std::uint16_t bits = u16_at(*fmt_body, 14);
  if (bits < 8) return fmt::format("{}: bad bit depth", name);

  // Integer division sets the width: 24 bits give 3 bytes. A trailing partial frame in the data is
  // dropped.
  const std::size_t bytes_per_sample = bits / 8u;
  const std::size_t frame_size = bytes_per_sample * channels;
  const std::size_t frames = data_body->size() / frame_size;
  DecodedWav out;
  out.sample_rate = static_cast<float>(rate);
  // With no whole frame, the result is empty samples at the stated rate, returned before the
  // format and rate checks.
  if (frames == 0) return out;

  Kind kind;
  // Float is taken only with tag 3 and 32 bits, while 16 and 24 bits are read as integers whatever
  // the tag.
  if (tag == 3 && bits == 32) {
    kind = Kind::Float32;
  } else if (bits == 16) {
    kind = Kind::Int16;
  } else if (bits == 24) {
    kind = Kind::Int24;
  } else {
    return fmt::format("{}: unsupported format tag {} / {} bit", name, tag, bits);
  }
  // Rates far outside what audio uses would only serve to blow a short file
  // up to an enormous buffer at conversion.
  if (rate < kMinWavRate || rate > kMaxWavRate) {
    return fmt::format("{}: unsupported sample rate {} Hz", name, rate);
  }
  if (frames > kMaxReferenceSamples) {
    return fmt::format("{}: longer than {} samples", name, kMaxReferenceSamples);
  }

  // Reserved and filled in order: the pages of a large buffer are touched
  // between the questions, not all before the first.
  out.samples.reserve(frames);
  // Each output sample is the mean of its frame's channels.
  const float divisor = static_cast<float>(channels);
  const std::uint8_t* p = data_body->data();
  for (std::size_t f = 0; f < frames; ++f) {
    if (stop_at(f, keep_going)) return given_up(name);
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) {
      sum += read_sample(kind, p);
      p += bytes_per_sample;
    }
    out.samples.push_back(sum / divisor);
  }
  return out;
}

TextResult<DecodedWav> decode_wav_file(std::string_view path, const platform::ReadControl& control) {
  std::vector<std::uint8_t> bytes;
  const std::error_code ec =
      platform::read_regular_file(platform::path_from_utf8(path), kMaxWavFileBytes, bytes, control);
  // These two codes get their own messages, and any other failure uses the platform's error text.
  if (ec == std::errc::invalid_argument) return fmt::format("reading {}: not a regular file", path);
  if (ec == std::errc::file_too_large) {
    return fmt::format("reading {}: larger than {} MiB", path, kMaxWavFileBytes >> 20);
  }
  if (ec) return fmt::format("reading {}: {}", path, platform::error_text(ec));
  return decode_wav(bytes, path, control.keep_going);
}

std::vector<float> resample_nearest(std::span<const float> in, float from, float to, std::size_t max_samples) {
  std::vector<float> out;
  // With no callback, resampling never stops early.
  resample_into(in, from, to, max_samples, {}, out);
  return out;
}

TextResult<std::vector<float>> load_reference(std::string_view path, float to, const platform::ReadControl& control) {
  auto decoded = decode_wav_file(path, control);
  if (auto* error = std::get_if<std::string>(&decoded)) return std::move(*error);
  auto& wav = std::get<DecodedWav>(decoded);
  // The length at the target rate is checked before any output buffer is made.
  if (const auto length = converted_length(wav.samples.size(), wav.sample_rate, to);
      length && *length > static_cast<double>(kMaxReferenceSamples)) {
    return fmt::format("{}: longer than {} samples at the instance's rate", path, kMaxReferenceSamples);
  }
  if (control.keep_going && !control.keep_going()) return given_up(path);
  // Already at the rate (the decoder holds no more than the cap): handed on
  // as it is, with no copy to make before the next question.
  if (!converted_length(wav.samples.size(), wav.sample_rate, to)) return std::move(wav.samples);
  std::vector<float> out;
  // Resampled output is capped at kMaxReferenceSamples, and a stop from keep_going reports a
  // cancelled read.
  if (!resample_into(wav.samples, wav.sample_rate, to, kMaxReferenceSamples, control.keep_going, out)) {
    return given_up(path);
  }
  return out;
}

}  // namespace service_proto
