#include "json_text.hpp"

#include <algorithm>
#include <numeric>

#include "decimal.hpp"
#include "service_proto/coding.hpp"
#include "strict_json/strict_json.hpp"

namespace service_proto {

JsonText::JsonText(const Value& value) {
  text_.clear();
  write_value(text_, value);
}

Value JsonText::value() const {
  // The text is one value in the protocol's layout, within the nesting
  // limit and without repeated keys, so the strict reader takes it as it is.
  return strict_json::parse(text_).value_or(Value(nullptr));
}

namespace detail {

namespace {

std::uint32_t offset(std::size_t at) { return static_cast<std::uint32_t>(at); }

}  // namespace

void ValueWriter::before_value() {
  started_ = true;
  if (frames_.empty()) return;
  Frame& frame = frames_.back();
  // A member's comma is written with its name.
  if (!frame.object && frame.count++ > 0) out_.push_back(',');
}

void ValueWriter::null() {
  before_value();
  out_.append("null");
}

void ValueWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void ValueWriter::number_unsigned(std::uint64_t value) {
  before_value();
  append_decimal(out_, value);
}

void ValueWriter::number_integer(std::int64_t value) {
  before_value();
  append_decimal(out_, value);
}

void ValueWriter::number_float(double value) {
  before_value();
  write_f64(out_, value);
}

void ValueWriter::string(std::string_view value) {
  before_value();
  write_string(out_, value);
}

void ValueWriter::key(std::string_view name) {
  Frame& frame = frames_.back();
  if (!frame.members.empty()) frame.members.back().text_end = offset(out_.size());
  if (frame.count++ > 0) out_.push_back(',');
  frame.members.push_back({offset(frame.keys.size()), offset(name.size()), offset(out_.size()), 0});
  frame.keys.append(name);
  write_string(out_, name);
  out_.push_back(':');
}

void ValueWriter::start_object() {
  before_value();
  out_.push_back('{');
  frames_.push_back(Frame{true, 0, out_.size(), {}, {}});
}

void ValueWriter::start_array() {
  before_value();
  out_.push_back('[');
  frames_.push_back(Frame{false, 0, out_.size(), {}, {}});
}

void ValueWriter::end_array() {
  out_.push_back(']');
  frames_.pop_back();
}

void ValueWriter::end_object() {
  Frame& frame = frames_.back();
  if (!frame.members.empty()) {
    frame.members.back().text_end = offset(out_.size());
    put_members_in_order(frame);
  }
  out_.push_back('}');
  frames_.pop_back();
}

// Members in ascending byte order of their names, a repeated name keeping
// its last value. Most objects come in order already and are left as written.
void ValueWriter::put_members_in_order(Frame& frame) {
  const auto name = [&](const Member& m) { return std::string_view(frame.keys).substr(m.key_at, m.key_size); };
  const auto& members = frame.members;
  bool ordered = true;
  for (std::size_t k = 1; k < members.size() && ordered; ++k) ordered = name(members[k - 1]) < name(members[k]);
  if (ordered) return;

  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable: members of one name stay in the order they came, the last one last.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return name(members[a]) < name(members[b]); });
  const std::string written = out_.substr(frame.begin);
  out_.resize(frame.begin);
  bool first = true;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Member& m = members[order[k]];
    if (k + 1 < order.size() && name(members[order[k + 1]]) == name(m)) continue;  // a later one wins
    if (!first) out_.push_back(',');
    first = false;
    out_.append(written, m.text_at - frame.begin, m.text_end - m.text_at);
  }
}

}  // namespace detail
}  // namespace service_proto
