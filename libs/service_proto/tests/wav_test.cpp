/*
 * Tests the WAV reader from bytes up to files on disk. Small builders assemble little-endian
 * RIFF/WAVE images in memory. decode_wav turns those images into a DecodedWav or an error string,
 * and the tests check sample scaling, channel mixing, the chunk walk and the exact error texts. A
 * fixture writes images into a per-test temporary directory to test decode_wav_file and
 * load_reference. Those tests cover refusing non-regular paths without blocking, and stopping a
 * load through ReadControl. resample_nearest is checked for output length and source index.
 */
#include "service_proto/wav.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/os_info.hpp"
#include "platform/testing/error_texts.hpp"
#include "platform/utf16.hpp"

namespace sp = service_proto;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first. Bits above 16 are dropped by the casts, which put_u32 relies on when
// it writes its low half and then its high half.
void put_u16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes& b, std::uint32_t v) {
  put_u16(b, v & 0xffff);
  put_u16(b, v >> 16);
}
using platform::testing::missing_file_text;

// The tag's bytes are copied as they are, with no length and no terminator.
void put_tag(Bytes& b, std::string_view tag) { b.insert(b.end(), tag.begin(), tag.end()); }

// Builds the 16-byte PCM format layout in this order: tag, channels, rate, byte rate, block align,
// bits. For 48000 Hz mono 16-bit, the byte rate is 96000 and the block align is 2. bits / 8 is
// integer division, so 4 bits gives 0 bytes per sample.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes b;
  put_u16(b, tag);
  put_u16(b, channels);
  put_u32(b, rate);
  put_u32(b, rate * channels * (bits / 8u));
  put_u16(b, static_cast<std::uint16_t>(channels * (bits / 8u)));
  put_u16(b, bits);
  return b;
}

// size replaces the declared length but not the bytes written. A pad byte follows an odd body only
// when no size was given, so a test can declare more bytes than exist.
void put_chunk(Bytes& b, std::string_view id, const Bytes& body, std::optional<std::uint32_t> size = std::nullopt) {
  put_tag(b, id);
  put_u32(b, size.value_or(static_cast<std::uint32_t>(body.size())));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 == 1 && !size) b.push_back(0);
}

Bytes riff(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes b;
  put_tag(b, "RIFF");
  put_u32(b, 0);  // never read
  put_tag(b, "WAVE");
  for (const auto& [id, body] : chunks) put_chunk(b, id, body);
  return b;
}

// A minimal file: one format chunk, then one data chunk.
Bytes wav(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& data) {
  return riff({{"fmt ", fmt_body(tag, channels, rate, bits)}, {"data", data}});
}

// The cast keeps two's complement, so -32768 is stored as the bytes 00 80.
Bytes pcm16(std::initializer_list<std::int16_t> values) {
  Bytes b;
  for (auto v : values) put_u16(b, static_cast<std::uint16_t>(v));
  return b;
}
// Keeps the low three bytes of each value, so -1 becomes FF FF FF and the top byte carries the
// sign.
Bytes pcm24(std::initializer_list<std::int32_t> values) {
  Bytes b;
  for (auto v : values) {
    const auto u = static_cast<std::uint32_t>(v);
    b.push_back(static_cast<std::uint8_t>(u));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
    b.push_back(static_cast<std::uint8_t>(u >> 16));
  }
  return b;
}
// Stores each float's IEEE bits, low byte first.
Bytes f32le(std::initializer_list<float> values) {
  Bytes b;
  for (float v : values) put_u32(b, std::bit_cast<std::uint32_t>(v));
  return b;
}

TEST(DecodeWav, SampleFormatsAndChannels) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<float> samples;
    float rate;
  };
  const Case cases[] = {
      {"16-bit mono", wav(1, 1, 48000, 16, pcm16({0, 16384, -32768, 32767})),
       {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}, 48000.0f},
      {"16-bit stereo is the mean of the channels", wav(1, 2, 44100, 16, pcm16({16384, 0, -16384, -16384})),
       {0.25f, -0.5f}, 44100.0f},
      {"24-bit, sign from the top byte", wav(1, 1, 96000, 24, pcm24({4194304, -8388608, -1})),
       {0.5f, -1.0f, -1.0f / 8388608.0f}, 96000.0f},
      {"24-bit under tag 0xFFFE", wav(0xFFFE, 1, 48000, 24, pcm24({-4194304})), {-0.5f}, 48000.0f},
      {"float stereo", wav(3, 2, 22050, 32, f32le({0.5f, 1.5f, -0.25f, 0.25f})), {1.0f, 0.0f}, 22050.0f},
      {"0 channels read as mono", wav(1, 0, 8000, 16, pcm16({8192})), {0.25f}, 8000.0f},
      {"trailing partial frame ignored", wav(1, 2, 8000, 16, pcm16({8192, 8192, 100})), {0.25f}, 8000.0f},
      {"no complete frame: empty, whatever the format", wav(1, 1, 8000, 8, {}), {}, 8000.0f},
  };
  for (const auto& c : cases) {
    const auto result = sp::decode_wav(c.file, "x.wav");
    // The message after << is evaluated only when the assertion fails, which is exactly when the
    // result holds the string.
    ASSERT_TRUE(std::holds_alternative<sp::DecodedWav>(result)) << c.what << ": " << std::get<std::string>(result);
    const auto& w = std::get<sp::DecodedWav>(result);
    EXPECT_EQ(w.samples, c.samples) << c.what;
    EXPECT_EQ(w.sample_rate, c.rate) << c.what;
  }
}

TEST(DecodeWav, ChunkWalk) {
  // Two data chunks: the last one wins. An odd-sized chunk is followed by a
  // pad byte. A data chunk running past the end is read up to the end.
  const Bytes two_data = riff({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", pcm16({1000})}, {"data", pcm16({8192})}});
  // The 3-byte junk chunk needs its pad byte for the format chunk to be found at the right offset.
  Bytes odd = riff({{"junk", Bytes{1, 2, 3}}, {"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", pcm16({-8192})}});
  Bytes truncated = riff({{"fmt ", fmt_body(1, 1, 8000, 16)}});
  // The chunk declares 1000 bytes, but only 4 follow, and they decode to two samples of 0.5.
  put_chunk(truncated, "data", pcm16({16384, 16384}), 1000);
  struct Case {
    const Bytes* file;
    std::vector<float> samples;
  };
  // Pointers keep the byte images from being copied into the initializer list.
  for (const auto& c : {Case{&two_data, {0.25f}}, Case{&odd, {-0.25f}}, Case{&truncated, {0.5f, 0.5f}}}) {
    const auto result = sp::decode_wav(*c.file, "x.wav");
    ASSERT_TRUE(std::holds_alternative<sp::DecodedWav>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<sp::DecodedWav>(result).samples, c.samples);
  }
}

TEST(DecodeWav, ErrorTexts) {
  // A 14-byte format body is shorter than the 16 bytes the builder writes, and it is reported as a
  // missing chunk.
  Bytes short_fmt = riff({{"fmt ", Bytes(14, 0)}, {"data", pcm16({1})}});
  Bytes not_wave = wav(1, 1, 8000, 16, pcm16({1}));
  // Offset 8 is the first byte of "WAVE", after the 4-byte "RIFF" and the 4-byte size.
  not_wave[8] = 'X';
  // Each error text starts with the name given to decode_wav. Rates outside 1000 to 768000 Hz are
  // rejected with the rate in the text.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Bytes{'R', 'I', 'F', 'F'}, "in/x.wav is not a RIFF/WAVE file"},
      {not_wave, "in/x.wav is not a RIFF/WAVE file"},
      {riff({{"fmt ", fmt_body(1, 1, 8000, 16)}}), "in/x.wav: no fmt/data chunk"},
      {riff({{"data", pcm16({1})}}), "in/x.wav: no fmt/data chunk"},
      {short_fmt, "in/x.wav: no fmt/data chunk"},
      {wav(1, 1, 8000, 4, pcm16({1})), "in/x.wav: bad bit depth"},
      {wav(1, 1, 8000, 8, Bytes{1, 2}), "in/x.wav: unsupported format tag 1 / 8 bit"},
      {wav(3, 1, 8000, 64, Bytes(8, 0)), "in/x.wav: unsupported format tag 3 / 64 bit"},
      {wav(1, 1, 8000, 32, Bytes(4, 0)), "in/x.wav: unsupported format tag 1 / 32 bit"},
      {wav(1, 1, 1, 16, pcm16({1})), "in/x.wav: unsupported sample rate 1 Hz"},
      {wav(1, 1, 999, 16, pcm16({1})), "in/x.wav: unsupported sample rate 999 Hz"},
      {wav(1, 1, 768001, 16, pcm16({1})), "in/x.wav: unsupported sample rate 768001 Hz"},
  };
  for (const auto& [file, text] : cases) {
    const auto result = sp::decode_wav(file, "in/x.wav");
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << text;
    EXPECT_EQ(std::get<std::string>(result), text);
  }
  // The rate range is inclusive at both ends.
  for (std::uint32_t rate : {1000u, 768000u}) {
    EXPECT_TRUE(std::holds_alternative<sp::DecodedWav>(sp::decode_wav(wav(1, 1, rate, 16, pcm16({1})), "x")));
  }
}

// The directory name combines the process id and the test name, so concurrent processes and
// separate tests never share files. TearDown removes the directory and everything in it.
class WavFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("wav_test_" + std::to_string(platform::process_id()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Takes a UTF-8 name and returns the full path as UTF-8, the form decode_wav_file takes.
  std::string write(const std::string& name, const Bytes& bytes) {
    const auto path = dir_ / platform::path_from_utf8(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return platform::path_to_utf8(path);
  }
  std::filesystem::path dir_;
};

TEST_F(WavFiles, OnlyRegularFilesAreRead) {
  // A name outside ASCII: the UTF-8 text must reach the OS as meant.
  const std::string good = write("g\xC3\xB6\xC3\xB6" "d \xE2\x99\xAA.wav", wav(1, 1, 8000, 16, pcm16({8192})));
  const auto ok = sp::decode_wav_file(good);
  ASSERT_TRUE(std::holds_alternative<sp::DecodedWav>(ok));
  EXPECT_EQ(std::get<sp::DecodedWav>(ok).samples, std::vector<float>{0.25f});

  // A pipe with nobody at its other end, and an endless device.
#ifdef _WIN32
  const std::string fifo = "\\\\.\\pipe\\wav_test_" + std::to_string(platform::process_id());
  // A server pipe that no client ever opens.
  const HANDLE pipe = CreateNamedPipeW(platform::path_from_utf8(fifo).c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string device = "NUL";
#else
  // On POSIX, opening a FIFO for reading normally waits for a writer, so the two-second check
  // below shows the path is turned away first.
  const std::string fifo = platform::path_to_utf8(dir_ / "pipe.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = "/dev/zero";
#endif
  const std::string missing = platform::path_to_utf8(dir_ / "missing.wav");
  const std::string directory = platform::path_to_utf8(dir_);
  // Every failure reads "reading <path>: " followed by a reason.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "reading " + missing + ": " + missing_file_text()},
      {directory, "reading " + directory + ": Is a directory"},
      {fifo, "reading " + fifo + ": not a regular file"},  // answered at once, no writer needed
      {device, "reading " + device + ": not a regular file"},
  };
  for (const auto& [path, text] : cases) {
    // Each call is timed, so a read that blocks fails the test instead of hanging it.
    const auto started = std::chrono::steady_clock::now();
    const auto result = sp::decode_wav_file(path);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << path;
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << path;
    EXPECT_EQ(std::get<std::string>(result), text);
  }
#ifdef _WIN32
  CloseHandle(pipe);
#endif
}

// Going from 8 kHz to 16 kHz repeats each input sample twice, and 8192 / 32768 gives 0.25.
TEST_F(WavFiles, LoadReferenceConvertsTheRate) {
  const std::string path = write("r.wav", wav(1, 1, 8000, 16, pcm16({0, 8192, 16384, -8192})));
  const auto result = sp::load_reference(path, 16000.0f);
  ASSERT_TRUE(std::holds_alternative<std::vector<float>>(result));
  EXPECT_EQ(std::get<std::vector<float>>(result),
            (std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f, 0.5f, 0.5f, -0.25f, -0.25f}));
  const std::string none = platform::path_to_utf8(dir_ / "none.wav");
  const auto bad = sp::load_reference(none, 48000.0f);
  EXPECT_EQ(std::get<std::string>(bad), "reading " + none + ": " + missing_file_text());
}

// The file is 4044 bytes: a 44-byte header plus 4000 bytes of data. In 1000-byte reads, that makes
// questions 1 to 5 during reading, then 6, 7 and 8 for the later steps.
TEST_F(WavFiles, LoadCanBeGivenUpBetweenChunksAndSteps) {
  // 2000 samples at 8 kHz in chunks of 1000 bytes: five chunks, then one
  // question each before decoding, before the conversion to 16 kHz and
  // inside it. Giving up at any of them ends the load there.
  std::vector<std::int16_t> ramp(2000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 16);
  Bytes data;
  for (const std::int16_t v : ramp) put_u16(data, static_cast<std::uint16_t>(v));
  const std::string path = write("long.wav", wav(1, 1, 8000, 16, data));
  const std::string given_up =
      "reading " + path + ": " + platform::error_text(std::make_error_code(std::errc::operation_canceled));
  // stop_at 0 is never reached, because asked counts up from 1. That case runs to completion and
  // counts all 8 questions.
  for (const int stop_at : {1, 3, 5, 6, 7, 8, 0}) {
    SCOPED_TRACE(stop_at);
    int asked = 0;
    platform::ReadControl control;
    control.chunk_bytes = 1000;
    // Each call counts one question and answers false only at the chosen stop.
    control.keep_going = [&] { return ++asked != stop_at; };
    const auto result = sp::load_reference(path, 16000.0f, control);
    if (stop_at == 0) {
      ASSERT_TRUE(std::holds_alternative<std::vector<float>>(result));
      const auto& samples = std::get<std::vector<float>>(result);
      ASSERT_EQ(samples.size(), 4000u);
      // The last output sample is the last input sample scaled by 2^-15.
      EXPECT_EQ(samples[3999], static_cast<float>(ramp[1999]) * 0x1p-15f);
      EXPECT_EQ(asked, 8);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(result));
      EXPECT_EQ(std::get<std::string>(result), given_up);
      // asked equal to stop_at shows that no question is asked after giving up.
      EXPECT_EQ(asked, stop_at);
    }
  }
}

// Each output index i must hold the input at floor(from * i / to), unless the output length equals
// the input length, which marks a copy. For 1000 samples from 44100 Hz to 48000 Hz, the length is
// floor(1088.4), which is 1088.
TEST(ResampleNearest, LengthsAndIndexes) {
  std::vector<float> ramp(44100);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  struct Case {
    std::size_t n;
    float from, to;
    std::size_t length;
  };
  const Case cases[] = {
      {44100, 44100.0f, 48000.0f, 48000},  // floor(48000 x n / 44100)
      {1000, 44100.0f, 48000.0f, 1088},
      {44100, 48000.0f, 48000.5f, 44100},  // under 1 Hz apart: a copy
      {44100, 0.0f, 48000.0f, 44100},      // a rate that is not positive: a copy
      {44100, 48000.0f, -1.0f, 44100},
      {0, 44100.0f, 48000.0f, 0},
      {44100, 96000.0f, 48000.0f, 22050},
  };
  for (const auto& c : cases) {
    const auto out = sp::resample_nearest(std::span<const float>(ramp.data(), c.n), c.from, c.to);
    ASSERT_EQ(out.size(), c.length) << c.n << " " << c.from << " -> " << c.to;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const bool copy = out.size() == c.n;
      const double at = copy ? static_cast<double>(i)
                             : std::floor(static_cast<double>(c.from) * static_cast<double>(i) / c.to);
      ASSERT_EQ(out[i], ramp[static_cast<std::size_t>(at)]) << i;
    }
  }
  // Upsampling repeats input samples; the output never passes its cap.
  EXPECT_EQ(sp::resample_nearest(std::span<const float>(ramp.data(), 3), 1000.0f, 3000.0f),
            (std::vector<float>{0, 0, 0, 1, 1, 1, 2, 2, 2}));
  // The fourth argument caps the output. Going from 1000 Hz to 768000 Hz would give about 33.9
  // million samples, but only 5000 are returned.
  EXPECT_EQ(sp::resample_nearest(ramp, 1000.0f, 768000.0f, 5000).size(), 5000u);
}

}  // namespace
