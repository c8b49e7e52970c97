#pragma once

// JSON coding of the room protocol: one compact object per message, fields in
// their declared wire order, fixed number layouts. Pure functions, safe on any
// thread; a failed read carries no reason (peers never show one).

#include <optional>
#include <string>
#include <string_view>

#include "service_proto/messages.hpp"

namespace service_proto {

std::string write_request(const Request& message);
std::string write_response(const Response& message);

// One line without its terminator. Nothing on any failure.
std::optional<Request> parse_request(std::string_view line);
std::optional<Response> parse_response(std::string_view line);

// One line read once as either family: the `first` family's message when the
// line is one, else the other's. A peer that drops snapshot replies unread
// passes false for `keep_summaries`: such a reply's summaries are then
// checked but not kept (the reply comes with an empty list).
enum class Family { Request, Response };
using Message = std::variant<Request, Response>;
std::optional<Message> parse_message(std::string_view line, Family first, bool keep_summaries = true);

// Floors non-finite and too-low values so an analysis is safe to send and mix.
TrackAnalysis sanitize_analysis(const TrackAnalysis& analysis);

// Nested records and free values, appended to `out` in the same coding.
void write_track_analysis(std::string& out, const TrackAnalysis& analysis);
void write_instance_context(std::string& out, const InstanceContext& context);
void write_instance_summary(std::string& out, const InstanceSummary& summary);

// The parts of a snapshot reply, for a writer that holds its summaries in
// another form: head, then each summary (head and tail, separated by commas),
// then tail. The summary's head is its text up to its analysis.
void write_snapshot_head(std::string& out);
void write_snapshot_tail(std::string& out, const std::optional<TrackAnalysis>& mix);
void write_instance_summary_head(std::string& out, std::string_view instance, const InstanceContext& context,
                                 const std::vector<std::string>& abilities);
void write_instance_summary_tail(std::string& out, const std::optional<TrackAnalysis>& analysis);
// The longest TrackAnalysis text: 19 f32 of at most 17 characters
// ("-0.00000123456789"), a revision of at most 20 digits, and 81 bytes of
// keys and punctuation. And so the most bytes the two tails write.
inline constexpr std::size_t kTrackAnalysisMaxBytes = 19 * 17 + 20 + 81;
inline constexpr std::size_t kSummaryTailMaxBytes = kTrackAnalysisMaxBytes + 1;
inline constexpr std::size_t kSnapshotTailMaxBytes = kTrackAnalysisMaxBytes + 9;
void write_value(std::string& out, const Value& value);
void write_value(std::string& out, const JsonText& value);

// A TrackAnalysis as a free JSON value (for ability results); written through
// write_value its members come out in key order.
Value track_analysis_value(const TrackAnalysis& analysis);

// Number layouts: shortest round-trip digits; plain notation for decimal
// exponents -6..12 (f32) or -5..15 (f64), else d.ddde±x. Non-finite -> "null".
void write_f32(std::string& out, float value);
void write_f64(std::string& out, double value);
// A string between quotation marks with the protocol's escapes; invalid UTF-8
// is replaced by U+FFFD rather than passed on.
void write_string(std::string& out, std::string_view text);

}  // namespace service_proto
