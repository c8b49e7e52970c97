#pragma once

// Reassembles the browser's NUL-separated DevTools messages from the pieces
// that reads of its pipe return. A page can make the browser send one message
// of hundreds of megabytes (a large page message or console line) in
// thousands of reads: each read's bytes are searched for the terminator once,
// so the work grows with the message, not with its square.

#include <cstddef>
#include <string>
#include <string_view>

namespace rir {

class PipeMessages {
 public:
  explicit PipeMessages(std::size_t max_message) : max_message_(max_message) {}

  // Adds what one read gave and hands each message it completes, without its
  // terminator, to `on_message` in order (the text is valid only during the
  // call). False when the message in progress has grown past the limit: the
  // stream cannot be followed any further.
  template <class OnMessage>
  bool append(std::string_view piece, OnMessage&& on_message) {
    std::size_t searched = buffer_.size();
    buffer_.append(piece);
    std::size_t start = 0;
    for (std::size_t end; (end = buffer_.find('\0', searched)) != std::string::npos; searched = start) {
      on_message(std::string_view(buffer_).substr(start, end - start));
      start = end + 1;
    }
    if (start > 0) buffer_.erase(0, start);
    // A huge message leaves a huge allocation behind; the next ones are
    // small again.
    if (buffer_.empty() && buffer_.capacity() > kKeptCapacity) std::string().swap(buffer_);
    return buffer_.size() <= max_message_;
  }

  // Bytes of the message in progress.
  std::size_t pending() const { return buffer_.size(); }

 private:
  static constexpr std::size_t kKeptCapacity = 1u << 20;
  std::size_t max_message_;
  std::string buffer_;
};

}  // namespace rir
