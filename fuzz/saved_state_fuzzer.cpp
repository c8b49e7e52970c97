// The saved-state reader, through the state extension as the host drives it.
// Properties: a refused document changes nothing (store and UI state); an
// accepted one saves to a document that loads into a fresh instance with the
// same values, and saving that instance gives the same bytes again.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "tarrow_plugin/editor/gui_subscriptions.hpp"
#include "tarrow_plugin/state_extension.hpp"

namespace tp = tarrow_plugin;

namespace {

struct Instance {
  std::shared_ptr<tp::UiState> ui = std::make_shared<tp::UiState>();
  std::shared_ptr<tp::ParamStore> store = std::make_shared<tp::ParamStore>();
  std::shared_ptr<tp::GuiSubscriptions> subscriptions = std::make_shared<tp::GuiSubscriptions>();
  tp::StateExtension extension{ui, store, subscriptions};
};

bool same_values(const tp::ParamValues& a, const tp::ParamValues& b) {
  if (a.bypass != b.bypass) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(a.values[i]) != std::bit_cast<std::uint32_t>(b.values[i])) return false;
  }
  return true;
}

// Moves every value away from its default so that a restore that wrongly
// touched the store would show.
void make_distinct(Instance& instance) {
  instance.store->set_bypass(true);
  for (std::uint32_t id = 1; id < tp::PARAM_COUNT; ++id) instance.store->set_plain(id, id % 2 == 0 ? 1e9 : -1e9);
  instance.ui->set("state before the restore");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Instance first;
  make_distinct(first);
  const tp::ParamValues before = tp::snapshot_values(*first.store);
  const std::string ui_before = first.ui->get();

  const bool loaded = first.extension.load(std::vector<std::uint8_t>(data, data + size)).ok();
  if (!loaded) {
    FUZZ_CHECK(same_values(tp::snapshot_values(*first.store), before));
    FUZZ_CHECK(first.ui->get() == ui_before);
    return 0;
  }

  const auto saved = first.extension.save();
  FUZZ_CHECK(saved.ok());
  Instance second;
  FUZZ_CHECK(second.extension.load(saved.value()).ok());
  FUZZ_CHECK(same_values(tp::snapshot_values(*second.store), tp::snapshot_values(*first.store)));
  FUZZ_CHECK(second.ui->get() == first.ui->get());
  const auto saved_again = second.extension.save();
  FUZZ_CHECK(saved_again.ok() && saved_again.value() == saved.value());
  return 0;
}
