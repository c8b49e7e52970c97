/*
 * Builds a room for one plug-in instance: a six-second capture ring, the analysis band filters,
 * and a service client that answers abilities through invoke_ability. The handler holds the
 * capture, the parameter store and the reference-reading options by value, so they live for as
 * long as the client keeps the handler. The returned room also keeps the client's analysis object.
 */
#include "tarrow_plugin/room/room.hpp"

#include <algorithm>
#include <cmath>

#include "tarrow_dsp/chain_keys.hpp"
#include "tarrow_plugin/room/abilities.hpp"

namespace tarrow_plugin {

std::unique_ptr<Room> start_room(std::shared_ptr<ParamStore> store, float sample_rate, RoomOptions options) {
  // Six seconds at the host's rate, but never more than the chain runs at:
  // an absurd rate from a host must not size the ring in gigabytes.
  const float rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 0.0f, tarrow_dsp::kMaxSampleRate) : 0.0f;
  auto room = std::make_unique<Room>();
  room->capture = std::make_shared<CaptureRing>(rate, 6.0f);
  room->analyzer = analysis_band_filters(std::max(rate, 1.0f));

  room::HandlerState state{room->capture, std::move(store), 0, std::move(options.reading)};
  for (std::size_t i = 0; i < kContinuousCount; ++i) {
    // Finds the control keyed "input" for gain staging; if no key matches, the index stays 0, and
    // if several match, the last one wins.
    if (PARAM_SPECS[i].key == "input") state.input_index = i;
  }
  auto handler = std::make_shared<const service_proto::AbilityHandler>(
      [state = std::move(state)](std::string_view ability, const service_proto::Value& args,
                                 const std::atomic<bool>& running) {
        return room::invoke_ability(state, ability, args, running);
      });

  service_proto::InstanceContext context;
  context.product = room::PRODUCT;
  context.host = "vst3";
  std::vector<std::string> abilities(room::ABILITY_NAMES.begin(), room::ABILITY_NAMES.end());
  std::string address = options.address ? std::move(*options.address) : service_proto::service_address();
  room->client = service_proto::spawn_client(std::move(address), std::move(context), std::move(abilities),
                                             std::move(handler), options.client);
  room->analysis = room->client->analysis();
  return room;
}

}  // namespace tarrow_plugin
