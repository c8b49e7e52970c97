#include "rir/pipe_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds `stream` in pieces of `piece` bytes; the messages, and whether the
// stream could be followed to its end.
std::pair<std::vector<std::string>, bool> split(const std::string& stream, std::size_t piece, std::size_t max) {
  rir::PipeMessages messages(max);
  std::vector<std::string> out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const bool followed = messages.append(std::string_view(stream).substr(at, piece),
                                          [&](std::string_view text) { out.emplace_back(text); });
    if (!followed) return {out, false};
  }
  return {out, true};
}

// Every cut of the stream gives the same messages: terminators at a piece's
// start or end, several in one piece, empty messages, a message spanning
// many pieces.
TEST(PipeMessages, EveryWayOfCuttingTheStreamGivesTheSameMessages) {
  const std::string big(300, 'b');
  const std::string stream = std::string("{\"id\":1}") + '\0' + '\0' + "x" + '\0' + big + '\0' + "tail";
  const std::vector<std::string> expected = {"{\"id\":1}", "", "x", big};
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    const auto [messages, followed] = split(stream, piece, 1000);
    EXPECT_TRUE(followed) << piece;
    EXPECT_EQ(messages, expected) << "pieces of " << piece;
  }
}

// The limit holds for the message in progress, whatever came before it in
// the same piece.
TEST(PipeMessages, AMessageOverTheLimitStopsTheStream) {
  const struct {
    std::string stream;
    bool followed;
    std::size_t messages;
  } cases[] = {
      {std::string(16, 'a'), true, 0},
      {std::string(17, 'a'), false, 0},
      {std::string(16, 'a') + '\0' + std::string(16, 'b'), true, 1},
      {std::string(16, 'a') + '\0' + std::string(17, 'b'), false, 1},
  };
  for (const auto& c : cases) {
    const auto [messages, followed] = split(c.stream, 64, 16);
    EXPECT_EQ(followed, c.followed) << c.stream.size();
    EXPECT_EQ(messages.size(), c.messages) << c.stream.size();
  }
}

}  // namespace
