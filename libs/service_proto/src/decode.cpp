#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <system_error>

#include "json_text.hpp"
#include "service_proto/coding.hpp"
#include "strict_json/strict_json.hpp"

namespace service_proto {

namespace {

// A line is decoded as it is read, straight into the fields of its message:
// no tree of it is built, so reading a line costs about what the message
// keeps, however many values the line holds. Members that name no field are
// read and dropped.
//
// The tag of the object form may come last, so the members of both families
// are taken as they come and checked against a variant once the line has
// ended: a member only counts when its variant has the field (a bad or
// repeated member that the variant does not have is ignored).

// What a slot takes.
enum class Want : std::uint8_t {
  Skip,         // a member that names no field: read and dropped
  U64,          // std::uint64_t
  OptU64,       // std::optional<std::uint64_t>
  F32,          // float
  String,       // std::string
  OptString,    // std::optional<std::string>
  StringList,   // std::vector<std::string>
  Bands,        // std::array<float, 15>
  Context,      // InstanceContext
  Analysis,     // TrackAnalysis
  OptAnalysis,  // std::optional<TrackAnalysis>
  Summary,      // InstanceSummary
  Summaries,    // std::vector<InstanceSummary>
  Value,        // JsonText
};

// The members of a message, of both families.
enum Key : std::uint8_t {
  kCmd, kReply, kProtocol, kInstance, kContext, kAbilities, kAnalysis, kId, kAbility, kArgs, kInstances, kMix,
  kResult, kMessage, kKeyCount
};

struct KeyInfo {
  std::string_view name;
  Want want;
};

constexpr std::array<KeyInfo, kKeyCount> kKeys{{
    {"cmd", Want::String},         {"reply", Want::String},     {"protocol", Want::U64},
    {"instance", Want::String},    {"context", Want::Context},  {"abilities", Want::StringList},
    {"analysis", Want::OptAnalysis}, {"id", Want::OptU64},      {"ability", Want::String},
    {"args", Want::Value},         {"instances", Want::Summaries}, {"mix", Want::OptAnalysis},
    {"result", Want::Value},       {"message", Want::String},
}};

// The variants' fields in wire order, which is also their positional order.
struct Variant {
  std::string_view tag;
  std::span<const Key> fields;
};
constexpr std::array<Key, 4> kRegisterFields{kProtocol, kInstance, kContext, kAbilities};
constexpr std::array<Key, 2> kPublishFields{kInstance, kAnalysis};
constexpr std::array<Key, 4> kInvokeFields{kId, kInstance, kAbility, kArgs};
constexpr std::array<Key, 1> kUnregisterFields{kInstance};
constexpr std::array<Key, 1> kRegisteredFields{kProtocol};
constexpr std::array<Key, 2> kSnapshotReplyFields{kInstances, kMix};
constexpr std::array<Key, 2> kInvokedFields{kId, kResult};
constexpr std::array<Key, 2> kErrorFields{kId, kMessage};

// Positions of the array form by tag. "snapshot" names a variant of both
// families: its positions are read as the reply's, and the request, which
// has none, is the one-element array.
std::optional<std::span<const Key>> positional_fields(std::string_view tag) {
  if (tag == "register") return kRegisterFields;
  if (tag == "publish") return kPublishFields;
  if (tag == "invoke") return kInvokeFields;
  if (tag == "unregister") return kUnregisterFields;
  if (tag == "registered") return kRegisteredFields;
  if (tag == "snapshot") return kSnapshotReplyFields;
  if (tag == "invoked") return kInvokedFields;
  if (tag == "error") return kErrorFields;
  if (tag == "ok") return std::span<const Key>{};
  return std::nullopt;
}

// Fields of the nested records, in wire order.
struct FieldInfo {
  std::string_view name;
  Want want;
  bool required;
};
constexpr std::array<FieldInfo, 4> kContextFields{{{"product", Want::String, true},
                                                   {"track_name", Want::OptString, false},
                                                   {"host", Want::OptString, false},
                                                   {"project_id", Want::OptString, false}}};
constexpr std::array<FieldInfo, 6> kAnalysisFields{{{"bands_db", Want::Bands, true},
                                                    {"lufs", Want::F32, true},
                                                    {"peak_db", Want::F32, true},
                                                    {"crest_db", Want::F32, true},
                                                    {"width", Want::F32, true},
                                                    {"revision", Want::U64, true}}};
constexpr std::array<FieldInfo, 4> kSummaryFields{{{"instance", Want::String, true},
                                                   {"context", Want::Context, true},
                                                   {"abilities", Want::StringList, true},
                                                   {"analysis", Want::OptAnalysis, false}}};

std::span<const FieldInfo> record_fields(Want record) {
  switch (record) {
    case Want::Context: return kContextFields;
    case Want::Analysis: return kAnalysisFields;
    case Want::Summary: return kSummaryFields;
    default: return {};
  }
}

void* record_field(Want record, void* target, std::size_t k) {
  switch (record) {
    case Want::Context: {
      auto& c = *static_cast<InstanceContext*>(target);
      void* fields[] = {&c.product, &c.track_name, &c.host, &c.project_id};
      return fields[k];
    }
    case Want::Analysis: {
      auto& a = *static_cast<TrackAnalysis*>(target);
      void* fields[] = {&a.bands_db, &a.lufs, &a.peak_db, &a.crest_db, &a.width, &a.revision};
      return fields[k];
    }
    case Want::Summary: {
      auto& s = *static_cast<InstanceSummary*>(target);
      void* fields[] = {&s.instance, &s.context, &s.abilities, &s.analysis};
      return fields[k];
    }
    default: return nullptr;
  }
}

// Nearest float of a double, or nothing when it lies beyond the float range
// (it would round to an infinity). An infinity is written as null, which no
// reader takes, so a value that read as one could never be written back;
// such a number is refused like an integer out of its range.
std::optional<float> narrow_to_f32(double d) {
  constexpr double round_to_infinity = 0x1.ffffffp127;  // half an ulp above FLT_MAX
  if (std::fabs(d) >= round_to_infinity) return std::nullopt;
  if (std::fabs(d) > static_cast<double>(FLT_MAX)) return std::signbit(d) ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(d);
}

bool is_integer_text(std::string_view text) { return text.find_first_of(".eE") == std::string_view::npos; }

// What the members of a message's top-level object (or the positions of its
// array form) held.
struct Members {
  std::string cmd, reply, instance, ability, message;
  std::uint64_t protocol = 0;
  std::optional<std::uint64_t> id;
  InstanceContext context;
  std::vector<std::string> abilities;
  std::optional<TrackAnalysis> analysis, mix;
  std::vector<InstanceSummary> instances;
  JsonText args, result;

  struct Seen {
    std::uint8_t count = 0;  // 2 stands for "more than once"
    bool valid = true;
  };
  std::array<Seen, kKeyCount> seen{};

  bool array_form = false;
  std::string tag;             // array form: its first element
  std::size_t positions = 0;   // array form: elements after the tag

  void* target(Key key) {
    switch (key) {
      case kCmd: return &cmd;
      case kReply: return &reply;
      case kProtocol: return &protocol;
      case kInstance: return &instance;
      case kContext: return &context;
      case kAbilities: return &abilities;
      case kAnalysis: return &analysis;
      case kId: return &id;
      case kAbility: return &ability;
      case kArgs: return &args;
      case kInstances: return &instances;
      case kMix: return &mix;
      case kResult: return &result;
      case kMessage: return &message;
      case kKeyCount: break;
    }
    return nullptr;
  }

  // Given once, and well-formed.
  bool has(Key key) const { return seen[key].count == 1 && seen[key].valid; }
  // Not given, or given once and well-formed.
  bool fine(Key key) const { return seen[key].count == 0 || has(key); }
};

// Takes the strict reader's events for one line and puts each value where
// its field wants it.
class LineDecoder : public strict_json::Events {
 public:
  LineDecoder(Members& members, bool keep_summaries) : m_(members), keep_summaries_(keep_summaries) {}

  bool null() override { return scalar(Scalar(Scalar::Null)); }
  bool boolean(bool v) override {
    Scalar s(Scalar::Bool);
    s.boolean = v;
    return scalar(s);
  }
  bool number_unsigned(std::uint64_t v) override {
    Scalar s(Scalar::Unsigned);
    s.u = v;
    return scalar(s);
  }
  bool number_integer(std::int64_t v) override {
    Scalar s(Scalar::Integer);
    s.i = v;
    return scalar(s);
  }
  bool number_float(double v, std::string_view text) override {
    Scalar s(Scalar::Float);
    s.d = v;
    s.text = text;
    return scalar(s);
  }
  bool string(std::string& v) override {
    Scalar s(Scalar::String);
    s.s = &v;
    return scalar(s);
  }

  bool key(std::string& name) override {
    if (skip_ > 0) return true;
    if (value_) {
      value_->key(name);
      return true;
    }
    Frame& frame = frames_.back();
    if (frame.want == Want::Skip) {  // the message object
      frame.field = kNone;
      for (std::size_t k = 0; k < kKeyCount; ++k) {
        if (kKeys[k].name != name) continue;
        auto& seen = m_.seen[k];
        // A repeated member is only counted: whether that matters depends on
        // the variant.
        if (seen.count++ == 0) frame.field = static_cast<std::uint8_t>(k);
        if (seen.count > 2) seen.count = 2;
        break;
      }
      return true;
    }
    const auto fields = record_fields(frame.want);
    frame.field = kNone;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].name != name) continue;
      if (frame.given & (1u << k)) return fail(false);  // a field given twice
      frame.given |= static_cast<std::uint16_t>(1u << k);
      frame.field = static_cast<std::uint8_t>(k);
      break;
    }
    return true;
  }

  bool start_object() override { return open(true); }
  bool start_array() override { return open(false); }
  bool end_object() override { return close(true); }
  bool end_array() override { return close(false); }

  bool complete() const { return done_; }

 private:
  static constexpr std::uint8_t kNone = 0xFF;

  struct Scalar {
    enum Kind { Null, Bool, Unsigned, Integer, Float, String } kind;
    explicit Scalar(Kind k) : kind(k) {}
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;
    std::string_view text;  // Float: the number's text
    std::string* s = nullptr;
  };

  // An open container that is read field by field (the message, a record) or
  // element by element (a list).
  struct Frame {
    Want want;  // Skip for the message itself
    bool array;
    std::uint8_t field = kNone;  // object form: the member being read
    std::uint16_t given = 0;     // object form: the fields given so far
    std::size_t position = 0;    // array form: elements so far
    void* target = nullptr;
  };

  struct Slot {
    Want want;
    void* target;
  };

  // Where the next value of the innermost open container goes.
  std::optional<Slot> slot() {
    Frame& frame = frames_.back();
    const std::size_t position = frame.position++;
    switch (frame.want) {
      case Want::Skip: {  // the message
        if (!frame.array) {
          if (frame.field == kNone) return Slot{Want::Skip, nullptr};
          const auto key = static_cast<Key>(frame.field);
          return Slot{kKeys[key].want, m_.target(key)};
        }
        if (position == 0) return Slot{Want::String, &m_.tag};
        const auto fields = positional_fields(m_.tag);
        if (!fields || position > fields->size()) return std::nullopt;  // no such variant, or too many elements
        const Key key = (*fields)[position - 1];
        m_.seen[key].count = 1;
        m_.positions = position;
        return Slot{kKeys[key].want, m_.target(key)};
      }
      case Want::Context:
      case Want::Analysis:
      case Want::Summary: {
        const auto fields = record_fields(frame.want);
        std::size_t k = frame.field;
        if (frame.array) {
          if (position >= fields.size()) return std::nullopt;
          k = position;
        } else if (frame.field == kNone) {
          return Slot{Want::Skip, nullptr};
        }
        return Slot{fields[k].want, record_field(frame.want, frame.target, k)};
      }
      case Want::Bands:
        if (position >= kBandCount) return std::nullopt;
        return Slot{Want::F32, &(*static_cast<std::array<float, kBandCount>*>(frame.target))[position]};
      case Want::StringList:
        return Slot{Want::String, &static_cast<std::vector<std::string>*>(frame.target)->emplace_back()};
      case Want::Summaries: {
        auto& list = *static_cast<std::vector<InstanceSummary>*>(frame.target);
        // A reader that drops snapshot replies checks each summary in one
        // scratch record instead of keeping the list.
        if (!keep_summaries_ && !list.empty()) list.front() = InstanceSummary{};
        else list.emplace_back();
        return Slot{Want::Summary, &list.back()};
      }
      default:
        return std::nullopt;
    }
  }

  bool scalar(const Scalar& v) {
    if (skip_ > 0) return true;
    if (value_) return value_scalar(v);
    if (frames_.empty()) return false;  // the message must be an object or an array
    const auto s = slot();
    if (!s) return fail(false);
    if (!store(*s, v)) return fail(false);
    return true;
  }

  bool store(const Slot& s, const Scalar& v) {
    switch (s.want) {
      case Want::Skip:
        return true;
      case Want::U64:
        if (v.kind != Scalar::Unsigned) return false;
        *static_cast<std::uint64_t*>(s.target) = v.u;
        return true;
      case Want::OptU64: {
        auto& out = *static_cast<std::optional<std::uint64_t>*>(s.target);
        if (v.kind == Scalar::Null) out.reset();
        else if (v.kind == Scalar::Unsigned) out = v.u;
        else return false;
        return true;
      }
      case Want::F32:
        return store_f32(*static_cast<float*>(s.target), v);
      case Want::String:
        if (v.kind != Scalar::String) return false;
        *static_cast<std::string*>(s.target) = std::move(*v.s);
        return true;
      case Want::OptString: {
        auto& out = *static_cast<std::optional<std::string>*>(s.target);
        if (v.kind == Scalar::Null) out.reset();
        else if (v.kind == Scalar::String) out = std::move(*v.s);
        else return false;
        return true;
      }
      case Want::OptAnalysis:
        if (v.kind != Scalar::Null) return false;
        static_cast<std::optional<TrackAnalysis>*>(s.target)->reset();
        return true;
      case Want::Value: {
        std::string& text = detail::JsonTextAccess::text(*static_cast<JsonText*>(s.target));
        text.clear();
        detail::ValueWriter writer(text);
        write_scalar(writer, v);
        return true;
      }
      default:
        return false;  // a record or a list
    }
  }

  // f32: any number, rounded to the nearest float. An integer is rounded
  // straight from its digits, not by way of a double; one beyond the float
  // range is refused (see narrow_to_f32).
  static bool store_f32(float& out, const Scalar& v) {
    switch (v.kind) {
      case Scalar::Unsigned:
        out = static_cast<float>(v.u);
        return true;
      case Scalar::Integer:
        out = static_cast<float>(v.i);
        return true;
      case Scalar::Float: {
        if (!is_integer_text(v.text)) {
          const auto narrowed = narrow_to_f32(v.d);
          if (!narrowed) return false;
          out = *narrowed;
          return true;
        }
        const auto* end = v.text.data() + v.text.size();
        const auto res = std::from_chars(v.text.data(), end, out);
        return res.ec == std::errc() && res.ptr == end;
      }
      default:
        return false;
    }
  }

  static void write_scalar(detail::ValueWriter& writer, const Scalar& v) {
    switch (v.kind) {
      case Scalar::Null: writer.null(); break;
      case Scalar::Bool: writer.boolean(v.boolean); break;
      case Scalar::Unsigned: writer.number_unsigned(v.u); break;
      case Scalar::Integer: writer.number_integer(v.i); break;
      case Scalar::Float: writer.number_float(v.d); break;
      case Scalar::String: writer.string(*v.s); break;
    }
  }

  bool value_scalar(const Scalar& v) {
    write_scalar(*value_, v);
    return true;
  }

  bool open(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (value_) {
      object ? value_->start_object() : value_->start_array();
      return true;
    }
    if (frames_.empty()) {
      if (done_) return false;
      frames_.push_back(Frame{Want::Skip, !object});
      m_.array_form = !object;
      return true;
    }
    const auto s = slot();
    if (!s) return fail(true);
    switch (s->want) {
      case Want::Skip:
        skip_ = 1;
        return true;
      case Want::Value: {
        std::string& text = detail::JsonTextAccess::text(*static_cast<JsonText*>(s->target));
        text.clear();
        value_.emplace(text);
        object ? value_->start_object() : value_->start_array();
        return true;
      }
      case Want::Context:
        *static_cast<InstanceContext*>(s->target) = InstanceContext{};
        frames_.push_back(Frame{s->want, !object, kNone, 0, 0, s->target});
        return true;
      case Want::Summary:
        frames_.push_back(Frame{s->want, !object, kNone, 0, 0, s->target});
        return true;
      case Want::OptAnalysis:
      case Want::Analysis: {
        void* target = s->target;
        if (s->want == Want::OptAnalysis) target = &static_cast<std::optional<TrackAnalysis>*>(target)->emplace();
        frames_.push_back(Frame{Want::Analysis, !object, kNone, 0, 0, target});
        return true;
      }
      case Want::StringList:
        if (object) return fail(true);
        static_cast<std::vector<std::string>*>(s->target)->clear();
        frames_.push_back(Frame{s->want, true, kNone, 0, 0, s->target});
        return true;
      case Want::Summaries:
        if (object) return fail(true);
        static_cast<std::vector<InstanceSummary>*>(s->target)->clear();
        frames_.push_back(Frame{s->want, true, kNone, 0, 0, s->target});
        return true;
      case Want::Bands:
        if (object) return fail(true);
        frames_.push_back(Frame{s->want, true, kNone, 0, 0, s->target});
        return true;
      default:
        return fail(true);  // a scalar was wanted
    }
  }

  bool close(bool object) {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    if (value_) {
      object ? value_->end_object() : value_->end_array();
      if (value_->done()) value_.reset();
      return true;
    }
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frames_.empty()) {
      done_ = true;
      return true;
    }
    if (!record_complete(frame)) return fail(false);
    return true;
  }

  bool record_complete(const Frame& frame) {
    switch (frame.want) {
      case Want::Bands:
        return frame.position == kBandCount;
      case Want::Context:
      case Want::Analysis:
      case Want::Summary: {
        const auto fields = record_fields(frame.want);
        if (frame.array) return frame.position == fields.size();
        for (std::size_t k = 0; k < fields.size(); ++k)
          if (fields[k].required && !(frame.given & (1u << k))) return false;
        return true;
      }
      default:
        return true;
    }
  }

  // The value being read is malformed. Inside a member of the message
  // object, that member is marked so and the rest of its value is skipped;
  // anywhere else the line cannot be any message. `opening`: the failing
  // event opened a container, which the skipping must close too.
  bool fail(bool opening) {
    if (frames_.empty() || m_.array_form) return false;
    const std::uint8_t field = frames_.front().field;
    if (field != kNone) m_.seen[field].valid = false;
    skip_ = (frames_.size() - 1) + (opening ? 1 : 0);
    frames_.resize(1);
    return true;
  }

  Members& m_;
  const bool keep_summaries_;
  std::vector<Frame> frames_;
  std::optional<detail::ValueWriter> value_;
  std::size_t skip_ = 0;  // containers still open inside a skipped value
  bool done_ = false;
};

// The tag of the family (its member in the object form, the first element
// in the array form).
const std::string* family_tag(const Members& m, Key tag_key) {
  if (m.array_form) return &m.tag;
  return m.has(tag_key) ? (tag_key == kCmd ? &m.cmd : &m.reply) : nullptr;
}

// The variant's fields are all there: given once and well-formed (object
// form), or exactly its positions (array form). Optional fields may be
// missing in the object form.
bool fields_given(const Members& m, std::span<const Key> required, std::span<const Key> optional = {}) {
  if (m.array_form) return m.positions == required.size() + optional.size();
  for (const Key key : required)
    if (!m.has(key)) return false;
  for (const Key key : optional)
    if (!m.fine(key)) return false;
  return true;
}

bool fits_u32(std::uint64_t value) { return value <= std::numeric_limits<std::uint32_t>::max(); }

std::optional<Request> take_request(Members& m) {
  const std::string* tag = family_tag(m, kCmd);
  if (tag == nullptr) return std::nullopt;
  if (*tag == "register") {
    if (fields_given(m, kRegisterFields) && fits_u32(m.protocol))
      return request::Register{static_cast<std::uint32_t>(m.protocol), std::move(m.instance), std::move(m.context),
                               std::move(m.abilities)};
  } else if (*tag == "publish") {
    if (fields_given(m, kPublishFields) && m.analysis) return request::Publish{std::move(m.instance), *m.analysis};
  } else if (*tag == "snapshot") {
    // Every further member is ignored; the array form is the tag alone.
    if (!m.array_form || m.positions == 0) return request::Snapshot{};
  } else if (*tag == "invoke") {
    if (fields_given(m, kInvokeFields) && m.id)
      return request::Invoke{*m.id, std::move(m.instance), std::move(m.ability), std::move(m.args)};
  } else if (*tag == "unregister") {
    if (fields_given(m, kUnregisterFields)) return request::Unregister{std::move(m.instance)};
  }
  return std::nullopt;
}

std::optional<Response> take_response(Members& m) {
  const std::string* tag = family_tag(m, kReply);
  if (tag == nullptr) return std::nullopt;
  if (*tag == "registered") {
    if (fields_given(m, kRegisteredFields) && fits_u32(m.protocol))
      return response::Registered{static_cast<std::uint32_t>(m.protocol)};
  } else if (*tag == "snapshot") {
    const std::array<Key, 1> instances{kInstances};
    const std::array<Key, 1> mix{kMix};
    if (fields_given(m, instances, mix)) return response::Snapshot{std::move(m.instances), m.mix};
  } else if (*tag == "invoked") {
    if (fields_given(m, kInvokedFields) && m.id) return response::Invoked{*m.id, std::move(m.result)};
  } else if (*tag == "ok") {
    if (!m.array_form || m.positions == 0) return response::Ok{};
  } else if (*tag == "error") {
    const std::array<Key, 1> message{kMessage};
    const std::array<Key, 1> id{kId};
    if (fields_given(m, message, id)) return response::Error{m.id, std::move(m.message)};
  }
  return std::nullopt;
}

// Reads the line once; nothing when it is not one JSON object or array.
std::optional<Members> read_members(std::string_view line, bool keep_summaries) {
  std::optional<Members> members(std::in_place);
  LineDecoder decoder(*members, keep_summaries);
  strict_json::Limits limits;
  // Repeated keys are the message's business: a repeated field is refused,
  // a repeated unknown member is not, and in a value the last one wins.
  limits.reject_duplicates = false;
  if (!strict_json::read_events(line, decoder, limits) || !decoder.complete()) return std::nullopt;
  if (!keep_summaries) members->instances.clear();
  return members;
}

}  // namespace

std::optional<Message> parse_message(std::string_view line, Family first, bool keep_summaries) {
  auto members = read_members(line, keep_summaries);
  if (!members) return std::nullopt;
  // A variant's fields are moved out only when it is taken, so a line that
  // is not the first family's message is still whole for the other. Built
  // in place: GCC 12 takes a moved variant of variants for uninitialised.
  std::optional<Message> message;
  auto take = [&](Family family) {
    if (message) return;
    if (family == Family::Request) {
      if (auto request = take_request(*members)) message.emplace(std::in_place_index<0>, std::move(*request));
    } else if (auto response = take_response(*members)) {
      message.emplace(std::in_place_index<1>, std::move(*response));
    }
  };
  take(first);
  take(first == Family::Request ? Family::Response : Family::Request);
  return message;
}

std::optional<Request> parse_request(std::string_view line) {
  auto members = read_members(line, true);
  if (!members) return std::nullopt;
  return take_request(*members);
}

std::optional<Response> parse_response(std::string_view line) {
  auto members = read_members(line, true);
  if (!members) return std::nullopt;
  return take_response(*members);
}

}  // namespace service_proto
