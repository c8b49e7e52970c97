/*
 * Checks the wrapper that owns a neural model and an optional parameter target. For each block it
 * copies the samples into a buffer sized at construction, runs the model, and copies the result
 * back. Judging by the expected outputs, the recording model doubles its input, and it logs each
 * call's frame count, each reset and each parameter value.
 */
#include "tarrow_dsp/models/nam_dsp.hpp"

#include "recording_model.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using tarrow_dsp::NamDsp;

using tarrow_dsp_test::Recording;
using tarrow_dsp_test::RecordingModel;
using tarrow_dsp_test::RecordingParameter;

TEST(NamDsp, ProcessRunsTheModelIntoItsBufferAndCopiesBack) {
  Recording rec;
  NamDsp dsp(std::make_unique<RecordingModel>(rec), nullptr, 48000.0, 512);
  std::vector<float> block = {0.5f, -0.25f, 1.0f};
  dsp.process(block);
  EXPECT_EQ(block, (std::vector<float>{1.0f, -0.5f, 2.0f}));
  EXPECT_EQ(rec.frames, (std::vector<int>{3}));
  std::vector<float> empty;
  // An empty block makes no model call.
  dsp.process(empty);
  EXPECT_EQ(rec.frames.size(), 1u);
}

TEST(NamDsp, BufferIsSizedUpFrontAndLongBlocksGoInPieces) {
  Recording rec;
  NamDsp dsp(std::make_unique<RecordingModel>(rec), nullptr, 48000.0, 256);
  const std::size_t capacity = dsp.buffer_capacity();
  // Buffer capacity is fixed at construction. A 256-frame request still gets kMaxBlockFrames, a
  // 4096-frame request gets 4096, and a negative one gets the default.
  EXPECT_EQ(capacity, tarrow_dsp::kMaxBlockFrames);
  std::vector<float> block(5000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i);
  dsp.process(block);
  EXPECT_EQ(dsp.buffer_capacity(), capacity);
  // 5000 frames run as 2048 + 2048 + 904 without the buffer growing.
  EXPECT_EQ(rec.frames, (std::vector<int>{2048, 2048, 904}));
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], 2.0f * static_cast<float>(i)) << i;

  NamDsp big(std::make_unique<RecordingModel>(rec), nullptr, 48000.0, 4096);
  EXPECT_EQ(big.buffer_capacity(), 4096u);
  NamDsp negative(std::make_unique<RecordingModel>(rec), nullptr, 48000.0, -5);
  EXPECT_EQ(negative.buffer_capacity(), tarrow_dsp::kMaxBlockFrames);
}

TEST(NamDsp, ResetAndParameterReachTheModel) {
  Recording rec;
  {
    NamDsp dsp(std::make_unique<RecordingModel>(rec), std::make_unique<RecordingParameter>(rec), 96000.0, 1024);
    dsp.reset();
    dsp.set_parameter(0.75);
    // reset passes on the sample rate and block size that were given at construction.
    EXPECT_EQ(rec.resets, (std::vector<std::pair<double, int>>{{96000.0, 1024}}));
    EXPECT_EQ(rec.parameters, (std::vector<double>{0.75}));
    EXPECT_FALSE(rec.destroyed);
  }
  // The wrapper owns the model, so leaving the scope destroys it.
  EXPECT_TRUE(rec.destroyed);

  Recording bare;
  NamDsp no_target(std::make_unique<RecordingModel>(bare), nullptr, 44100.0, 64);
  // With no parameter target, the value is dropped and the model sees nothing.
  no_target.set_parameter(0.5);
  EXPECT_TRUE(bare.parameters.empty());
}

TEST(NamDsp, MissingModelIsRefused) {
  EXPECT_THROW(NamDsp(nullptr, nullptr, 48000.0, 64), std::invalid_argument);
}

}  // namespace
