#pragma once

// Internal: a faithful tree of one JSON text. Unlike a value tree it keeps
// every object member in arrival order, repeats included, and every number's
// own text, because the protocol's rules depend on both (a repeated field is
// an error while a repeated unknown key is not; 1 and 1.0 differ for an
// unsigned field).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service_proto::detail {

struct Node {
  // An object member. Declared here and defined below, once Node is complete:
  // a std::pair of Node inside Node itself needs the complete type on some
  // standard libraries (clang with libstdc++ 12 refuses it).
  struct Member;

  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  // Number: true when written without fraction or exponent.
  bool integer_form = false;
  // Number: the value as a double (finite; too small reads as zero).
  double number = 0.0;
  // String: the unescaped UTF-8 text. Number: the number's own text.
  std::string text;
  std::vector<Node> items;
  std::vector<Member> members;
};

struct Node::Member {
  std::string key;  // unescaped
  Node value;
};

inline constexpr std::size_t kMaxDepth = 127;

// One JSON text, surrounded only by space, tab, LF or CR. Rejects bad syntax,
// nesting deeper than kMaxDepth, numbers beyond the double range, invalid
// UTF-8 and unpaired surrogate escapes.
std::optional<Node> parse_tree(std::string_view text);

}  // namespace service_proto::detail
