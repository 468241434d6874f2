#include "core/utils/core_module_ipc/tova_loadouts.h"

#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "shared/maputils/maputils.h"

namespace core::utils::core_module_ipc {

namespace {

struct activeLoadoutAnswer {
  loadouts::Loadout ActiveLoadout;
  static base::JsonFields JsonDecl() {
    return {"activeLoadoutAnswer", {base::JsonField<&activeLoadoutAnswer::ActiveLoadout>("activeLoadout")}};
  }
};

struct loadoutsAnswer {
  std::vector<loadouts::Loadout> Loadouts;
  static base::JsonFields JsonDecl() {
    return {"loadoutsAnswer", {base::JsonField<&loadoutsAnswer::Loadouts>("loadouts")}};
  }
};

// An empty answer decodes as no value: every field stays empty.
template <class T>
base::Status Decode(const nlohmann::json& value, T& out) {
  if (value.is_null()) return {};
  return maputils::DecodeWithTimeFields(value, out);
}

}  // namespace

base::Result<loadouts::Loadout> tovaLoadoutsService::GetActiveLoadout() {
  auto got = hub_->Get("v1/loadouts/active");
  if (got.Err) return base::Fail(*got.Err);
  if (got.Status < 200 || got.Status > 299) return base::Fail(base::Errorf("active loadout returned bad status(%d)", got.Status));
  activeLoadoutAnswer answer;
  if (auto st = Decode(got.Value, answer); !st) return base::Fail(base::Errorf("error decoding active loadout: %w", st.error()));
  if (answer.ActiveLoadout.ID.empty()) return base::Fail("Invalid loadout returned from activeLoadout API (blank ID)");
  return std::move(answer.ActiveLoadout);
}

base::Result<std::vector<loadouts::Loadout>> tovaLoadoutsService::GetLoadouts(bool includeVirtualProfile) {
  auto got = hub_->Get(includeVirtualProfile ? "v1/loadouts?includeVirtualProfile" : "v1/loadouts");
  if (got.Err) return base::Fail(base::Errorf("error fetching loadouts: %w", *got.Err));
  loadoutsAnswer answer;
  if (auto st = Decode(got.Value, answer); !st) return base::Fail(base::Errorf("error decoding loadouts: %w", st.error()));
  return std::move(answer.Loadouts);
}

}  // namespace core::utils::core_module_ipc
