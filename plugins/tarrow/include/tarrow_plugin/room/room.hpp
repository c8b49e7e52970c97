#pragma once

// An active instance's membership of the room: the capture of its recent
// input, the analysis state of its output, and the room client that
// registers it, publishes that analysis and answers the abilities. Built when
// the audio processor is (activation) and dropped with it; dropping it stops
// the client and joins its threads.

#include <memory>
#include <optional>
#include <string>

#include "service_proto/client.hpp"
#include "tarrow_plugin/capture_ring.hpp"
#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/room/abilities.hpp"
#include "tarrow_plugin/track_analysis.hpp"

namespace tarrow_plugin {

struct Room {
  Room() = default;
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  // The client goes first: its thread may be running an ability.
  ~Room() { client.reset(); }

  std::unique_ptr<service_proto::ServiceClient> client;
  std::shared_ptr<CaptureRing> capture;
  TrackAnalyzer analyzer;
  // The client's slot (the audio thread writes it once per block).
  std::shared_ptr<AnalysisSlot> analysis;
};

struct RoomOptions {
  // The service's address; from OSTREL_AUDIO_SERVICE_BIND (else the default)
  // when not given.
  std::optional<std::string> address;
  service_proto::ClientOptions client;
  room::ReferenceReading reading;
};

std::unique_ptr<Room> start_room(std::shared_ptr<ParamStore> store, float sample_rate, RoomOptions options = {});

}  // namespace tarrow_plugin
