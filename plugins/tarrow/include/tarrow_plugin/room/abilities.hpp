#pragma once

// The abilities an instance answers through the room: describe, suggest,
// gain_stage, match_reference and signature. They run on the room client's
// thread, on a snapshot of the capture ring and the parameter store, and
// render through private offline chains; the instance's own chain and
// parameters are never touched.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/file.hpp"
#include "service_proto/client.hpp"
#include "service_proto/level_stats.hpp"
#include "service_proto/wav.hpp"
#include "tarrow_dsp/chain.hpp"
#include "tarrow_dsp/analysis/tone_match.hpp"
#include "tarrow_plugin/capture_ring.hpp"
#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/room/results.hpp"

namespace tarrow_plugin::room {

using service_proto::AbilityAnswer;
using service_proto::LevelStats;
using service_proto::TextResult;

inline constexpr std::array<std::string_view, 5> ABILITY_NAMES = {"describe", "suggest", "gain_stage",
                                                                  "match_reference", "signature"};

// Most renders one match_reference may spend: each costs tens of
// milliseconds and the room stops waiting for an answer after 30 s.
inline constexpr std::uint32_t kMaxMatchEvaluations = 512;

// How the abilities read a reference file: in chunks, giving up between two
// (and between the steps after the read) when the client stops. Tests make
// the chunks small and wait in `on_question`, called each time the load asks
// whether to go on, to stand for slow storage.
struct ReferenceReading {
  std::size_t chunk_bytes = platform::kReadChunkBytes;
  std::function<void()> on_question;
};

struct HandlerState {
  std::shared_ptr<CaptureRing> capture;
  std::shared_ptr<ParamStore> store;
  std::size_t input_index = 0;
  ReferenceReading reading;
};

// The handler's body: common measurements, then the ability by name. Once
// `running` turns false (the instance is going away) match_reference and
// signature give up between chunks of the reference and between and within
// their steps (decoding, conversion, analysis, every render); the answer of
// a given-up ability is not sent.
AbilityAnswer invoke_ability(const HandlerState& state, std::string_view ability, const Value& args,
                             const std::atomic<bool>& running);

// The proposal for the input control. `peak_db` of the stats is measured on
// the captured input, before the input gain; the amplifier sees it raised by
// `input` dB, and that is the level brought to the target.
Proposal propose_gain_stage(const LevelStats& stats, float input);

// A private chain for `rate` set up as the store is now.
std::unique_ptr<tarrow_dsp::Chain> offline_chain(const ParamStore& store, float rate);

// The tone features of a dry buffer; none when nothing in it carries level,
// and none when `keep_running` turns false on the way.
std::optional<tarrow_dsp::ToneFeatures> tone_signature(std::span<const float> samples, float rate,
                                                       const std::atomic<bool>* keep_running = nullptr);

AbilityAnswer match_reference(const Value& args, std::span<const float> samples, float rate, const ParamStore& store,
                              const std::atomic<bool>& running, const ReferenceReading& reading = {});
AbilityAnswer signature(const Value& args, std::span<const float> samples, float rate, const ParamStore& store,
                        const std::atomic<bool>& running, const ReferenceReading& reading = {});

// load_reference read as `reading` says, given up once `running` is false.
TextResult<std::vector<float>> read_reference(std::string_view path, float rate, const std::atomic<bool>& running,
                                              const ReferenceReading& reading);
// The answer of an ability that gave up; the client does not send it.
AbilityAnswer given_up();

// trunc(seconds x rate) in single precision as a count: 0 for a negative or
// NaN product, saturating at the top.
std::size_t sample_count(float seconds, float rate);

// The last component of a path (separators / and \); empty when there is none.
std::string file_part(std::string_view path);

}  // namespace tarrow_plugin::room
