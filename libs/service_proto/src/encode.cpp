/*
 * Turns request and response messages into one line of JSON object text each, appended to a
 * std::string. std::visit hands each alternative to RequestWriter or ResponseWriter, which writes
 * the tag member first and then the variant's fields in a fixed order, using shared writers for
 * the analysis, context and summary records. The summary and snapshot writers are split into a
 * head and a tail, so a caller can write instances between them. Two further helpers build a Value
 * tree from an analysis and clamp an analysis's levels into range.
 */
#include <charconv>
#include <cmath>

#include "decimal.hpp"
#include "service_proto/coding.hpp"

namespace service_proto {

namespace {

// The name is appended as is, without escaping, so it must be a plain literal that needs no
// escapes.
void key(std::string& out, const char* name) {
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

// An absent optional is written as null, which the reader's optional string slot takes back as an
// empty optional.
void optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) write_string(out, *text);
  else out.append("null");
}

void string_list(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  // A comma goes before each element after the first, so an empty list comes out as "[]".
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out.push_back(',');
    write_string(out, items[k]);
  }
  out.push_back(']');
}

void optional_track_analysis(std::string& out, const std::optional<TrackAnalysis>& analysis) {
  if (analysis) write_track_analysis(out, *analysis);
  else out.append("null");
}

struct RequestWriter {
  std::string& out;

  void operator()(const request::Register& m) {
    // The tag and the first field share one literal, so "cmd" always leads the object.
    out.append(R"({"cmd":"register","protocol":)");
    detail::append_decimal(out, m.protocol);
    out.append(",");
    key(out, "instance");
    write_string(out, m.instance);
    out.append(",");
    key(out, "context");
    write_instance_context(out, m.context);
    out.append(",");
    key(out, "abilities");
    string_list(out, m.abilities);
    out.push_back('}');
  }
  void operator()(const request::Publish& m) {
    out.append(R"({"cmd":"publish","instance":)");
    write_string(out, m.instance);
    out.append(",");
    key(out, "analysis");
    write_track_analysis(out, m.analysis);
    out.push_back('}');
  }
  // Snapshot carries no fields, so its whole line is a constant.
  void operator()(const request::Snapshot&) { out.append(R"({"cmd":"snapshot"})"); }
  void operator()(const request::Invoke& m) {
    out.append(R"({"cmd":"invoke","id":)");
    detail::append_decimal(out, m.id);
    out.append(",");
    key(out, "instance");
    write_string(out, m.instance);
    out.append(",");
    key(out, "ability");
    write_string(out, m.ability);
    out.append(",");
    key(out, "args");
    write_value(out, m.args);
    out.push_back('}');
  }
  void operator()(const request::Unregister& m) {
    out.append(R"({"cmd":"unregister","instance":)");
    write_string(out, m.instance);
    out.push_back('}');
  }
};

struct ResponseWriter {
  std::string& out;

  void operator()(const response::Registered& m) {
    out.append(R"({"reply":"registered","protocol":)");
    detail::append_decimal(out, m.protocol);
    out.push_back('}');
  }
  void operator()(const response::Snapshot& m) {
    // Built from the same head and tail that a streaming caller uses, so both paths give identical
    // text; the commas between summaries are the caller's job, as they are here.
    write_snapshot_head(out);
    for (std::size_t k = 0; k < m.instances.size(); ++k) {
      if (k > 0) out.push_back(',');
      write_instance_summary(out, m.instances[k]);
    }
    write_snapshot_tail(out, m.mix);
  }
  void operator()(const response::Invoked& m) {
    out.append(R"({"reply":"invoked","id":)");
    detail::append_decimal(out, m.id);
    out.append(",");
    key(out, "result");
    write_value(out, m.result);
    out.push_back('}');
  }
  void operator()(const response::Ok&) { out.append(R"({"reply":"ok"})"); }
  void operator()(const response::Error& m) {
    out.append(R"({"reply":"error",)");
    // With no id, the member is left out entirely rather than written as null; the reader treats
    // id as optional for errors, so either form reads back.
    if (m.id) {
      key(out, "id");
      detail::append_decimal(out, *m.id);
      out.push_back(',');
    }
    key(out, "message");
    write_string(out, m.message);
    out.push_back('}');
  }
};

}  // namespace

// The bands are written in order, fifteen floats as the reader expects, with commas between them;
// revision goes out as a plain decimal integer, not through write_f32.
void write_track_analysis(std::string& out, const TrackAnalysis& a) {
  out.append(R"({"bands_db":[)");
  for (std::size_t k = 0; k < a.bands_db.size(); ++k) {
    if (k > 0) out.push_back(',');
    write_f32(out, a.bands_db[k]);
  }
  out.append("],");
  key(out, "lufs");
  write_f32(out, a.lufs);
  out.push_back(',');
  key(out, "peak_db");
  write_f32(out, a.peak_db);
  out.push_back(',');
  key(out, "crest_db");
  write_f32(out, a.crest_db);
  out.push_back(',');
  key(out, "width");
  write_f32(out, a.width);
  out.push_back(',');
  key(out, "revision");
  detail::append_decimal(out, a.revision);
  out.push_back('}');
}

void write_instance_context(std::string& out, const InstanceContext& c) {
  out.append(R"({"product":)");
  write_string(out, c.product);
  out.push_back(',');
  key(out, "track_name");
  optional_string(out, c.track_name);
  out.push_back(',');
  key(out, "host");
  optional_string(out, c.host);
  out.push_back(',');
  key(out, "project_id");
  optional_string(out, c.project_id);
  out.push_back('}');
}

// The output ends just after the "analysis" key, with its value still open.
// write_instance_summary_tail must follow, writing the analysis or null and closing the object.
void write_instance_summary_head(std::string& out, std::string_view instance, const InstanceContext& context,
                                 const std::vector<std::string>& abilities) {
  out.append(R"({"instance":)");
  write_string(out, instance);
  out.push_back(',');
  key(out, "context");
  write_instance_context(out, context);
  out.push_back(',');
  key(out, "abilities");
  string_list(out, abilities);
  out.push_back(',');
  key(out, "analysis");
}

void write_instance_summary_tail(std::string& out, const std::optional<TrackAnalysis>& analysis) {
  optional_track_analysis(out, analysis);
  out.push_back('}');
}

void write_instance_summary(std::string& out, const InstanceSummary& s) {
  write_instance_summary_head(out, s.instance, s.context, s.abilities);
  write_instance_summary_tail(out, s.analysis);
}

// This opens the instances array. The caller then writes the summaries, separated by commas, and
// write_snapshot_tail closes the array and adds "mix".
void write_snapshot_head(std::string& out) { out.append(R"({"reply":"snapshot","instances":[)"); }

void write_snapshot_tail(std::string& out, const std::optional<TrackAnalysis>& mix) {
  out.append("],");
  key(out, "mix");
  optional_track_analysis(out, mix);
  out.push_back('}');
}

std::string write_request(const Request& message) {
  std::string out;
  // Reserving space up front avoids repeated reallocations while small messages grow.
  out.reserve(128);
  std::visit(RequestWriter{out}, message);
  return out;
}

std::string write_response(const Response& message) {
  std::string out;
  out.reserve(128);
  std::visit(ResponseWriter{out}, message);
  return out;
}

Value track_analysis_value(const TrackAnalysis& a) {
  // Non-finite levels become null, as the record writer would write them.
  auto number = [](float x) { return std::isfinite(x) ? Value(static_cast<double>(x)) : Value(nullptr); };
  Value bands = Value::array();
  for (float b : a.bands_db) bands.push_back(number(b));
  // revision stays an integer member, not a double like the levels.
  return Value{{"bands_db", std::move(bands)},   {"lufs", number(a.lufs)},
               {"peak_db", number(a.peak_db)},   {"crest_db", number(a.crest_db)},
               {"width", number(a.width)},       {"revision", a.revision}};
}

TrackAnalysis sanitize_analysis(const TrackAnalysis& a) {
  // std::max would pass a NaN through; test finiteness first.
  auto floor_db = [](float x) { return std::isfinite(x) ? (x < kSilenceDb ? kSilenceDb : x) : kSilenceDb; };
  TrackAnalysis out = a;
  for (float& b : out.bands_db) b = floor_db(b);
  out.lufs = floor_db(a.lufs);
  out.peak_db = floor_db(a.peak_db);
  // A crest of -3 or NaN becomes 0, while a positive crest is kept.
  out.crest_db = std::isfinite(a.crest_db) && a.crest_db > 0.0f ? a.crest_db : 0.0f;
  // Width is clamped to [0, 1]: 1.4 becomes 1, -0.2 becomes 0, and NaN becomes 0.
  out.width = std::isfinite(a.width) ? (a.width < 0.0f ? 0.0f : (a.width > 1.0f ? 1.0f : a.width)) : 0.0f;
  return out;
}

}  // namespace service_proto
