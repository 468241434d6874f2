#include "core/utils/core_module_ipc/tova_loadouts.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/maputils/maputils.h"
#include "shared/panicprotection/panicprotection.h"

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

struct addConfigAnswer {
  bool Updated = false;
  static base::JsonFields JsonDecl() { return {"addConfigAnswer", {base::JsonField<&addConfigAnswer::Updated>("updated")}}; }
};

loadouts::LoadoutsConfig DrevonEntry(std::int64_t deviceId, const std::string& configId) {
  return {"drevon", std::to_string(deviceId), configId};
}

bool BadStatus(long status) { return status < 200 || status > 299; }

// The transport's error as it is, else the route's own text for a status outside 200-299.
base::Status Checked(const tova_api::Response& r, const char* badStatusFormat) {
  if (r.Err) return base::Fail(*r.Err);
  if (BadStatus(r.Status)) return base::Fail(base::Errorf(badStatusFormat, r.Status));
  return {};
}

base::Status updateDrevonDevices(tova_api::ApiInstanceI& hub, const loadouts::UpdateDevicesPayloadV1& payload) {
  return Checked(hub.PostJson("v1/loadouts/cacheDevices", payload), "loadouts device caching returned bad status (%d)");
}

std::mutex serviceMu;  // guards addToActiveLoadout
std::shared_ptr<tovaLoadoutsService> addToActiveLoadout;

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

base::Result<bool> tovaLoadoutsService::addConfig(std::int64_t deviceId, const std::string& configId, bool addOrUpdate) {
  auto r = hub_->PostJson(addOrUpdate ? "v1/loadouts/defaultConfig/addOrUpdate" : "v1/loadouts/defaultConfig/add",
                          DrevonEntry(deviceId, configId));
  if (auto st = Checked(r, "loadouts update returned bad status (%d)"); !st) return base::Fail(st.error());
  addConfigAnswer answer;
  if (auto st = Decode(r.Value, answer); !st) return base::Fail(st.error());
  return answer.Updated;
}

base::Result<bool> tovaLoadoutsService::AddDrevonConfigToActiveLoadout(std::int64_t deviceId, const std::string& configId) {
  return addConfig(deviceId, configId, false);
}

base::Result<bool> tovaLoadoutsService::AddOrUpdateDrevonConfigToActiveLoadout(std::int64_t deviceId,
                                                                               const std::string& configId) {
  return addConfig(deviceId, configId, true);
}

base::Status tovaLoadoutsService::RemoveDefaultConfig(std::int64_t deviceId) {
  return Checked(hub_->Delete("v1/loadouts/defaultConfig/drevon/" + std::to_string(deviceId)),
                 "remove default config returned bad status (%d)");
}

base::Status tovaLoadoutsService::RemoveDefaultDrevonConfigs() {
  return Checked(hub_->Delete("v1/loadouts/defaultConfig/drevon"), "remove drevon default configs returned bad status (%d)");
}

base::Status tovaLoadoutsService::DeleteDrevonConfigFromLoadouts(std::int64_t deviceId, const std::string& configId) {
  return Checked(hub_->PostJson("v1/loadouts/deleteConfig", DrevonEntry(deviceId, configId)),
                 "loadouts config delete returned bad status (%d)");
}

base::Status tovaLoadoutsService::UpdateConfigPresets(const loadouts::PresetListV1& presets) {
  loadouts::UpdatePresetsPayloadV1 payload{1, presets, "drevon", "loadouts/presets/:id/create", false};
  return Checked(hub_->PutJson("v1/loadouts/presets", payload), "loadouts presets returned bad status (%d)");
}

base::Status tovaLoadoutsService::UpdateDrevonDevices(const std::vector<loadouts::LoadoutDeviceNoStatus>& devices) {
  loadouts::UpdateDevicesPayloadV1 payload{1, devices, "drevon"};
  auto first = updateDrevonDevices(*hub_, payload);
  if (first) return {};
  retries_.Start("cache drevon devices to Tova", [hub = hub_, payload = std::move(payload)] {
    panicprotection::CallWithPanicProtection(
        [&] {
          for (int attempt = 0; attempt < 4; ++attempt) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            auto st = updateDrevonDevices(*hub, payload);
            if (st) return;
            base::LogDebug("Error caching drevon devices to Tova: %s", st.error());
          }
        },
        "cache drevon devices to Tova", false);
  });
  return base::Fail(base::Errorf("First attempt at caching Drevon devices to Tova failed with error: %w, retrying", first.error()));
}

std::shared_ptr<tovaLoadoutsService> AddDrevonConfigToActiveLoadoutService() {
  std::lock_guard lock(serviceMu);
  return addToActiveLoadout;
}

void SetAddDrevonConfigToActiveLoadoutService(std::shared_ptr<tovaLoadoutsService> service) {
  std::lock_guard lock(serviceMu);
  addToActiveLoadout = std::move(service);
}

}  // namespace core::utils::core_module_ipc
