#pragma once

// Internal: writing a JSON value in the protocol's layout straight from the
// strict reader's events, without a tree of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service_proto/messages.hpp"

namespace service_proto::detail {

struct JsonTextAccess {
  // `text` must already be one value in the protocol's layout.
  static JsonText from_layout(std::string text) {
    JsonText out;
    out.text_ = std::move(text);
    return out;
  }
  static std::string& text(JsonText& value) { return value.text_; }
};

// Takes the events of one JSON value and appends it to `out` in the layout
// write_value gives for its tree. Object members are written as they come and
// put in order when their object ends, so what it holds beside the text is a
// few words per member of the objects still open.
class ValueWriter {
 public:
  explicit ValueWriter(std::string& out) : out_(out) {}

  void null();
  void boolean(bool value);
  void number_unsigned(std::uint64_t value);
  void number_integer(std::int64_t value);
  void number_float(double value);
  void string(std::string_view value);
  void key(std::string_view name);
  void start_object();
  void end_object();
  void start_array();
  void end_array();

  // The value is complete: every container it opened is closed again.
  bool done() const { return started_ && frames_.empty(); }

 private:
  // Offsets fit 32 bits: a value's text is a few times its line at most.
  struct Member {
    std::uint32_t key_at;    // the unescaped name in Frame::keys
    std::uint32_t key_size;
    std::uint32_t text_at;   // the member's text in out_, from its name to the end of its value
    std::uint32_t text_end;
  };
  struct Frame {
    bool object = false;
    std::size_t count = 0;        // values (or members) so far
    std::size_t begin = 0;        // first byte after the opening bracket
    std::vector<Member> members;  // objects only
    std::string keys;             // objects only
  };

  void before_value();
  void put_members_in_order(Frame& frame);

  std::string& out_;
  std::vector<Frame> frames_;
  bool started_ = false;
};

}  // namespace service_proto::detail
