// The three lighting-service requests.
#include "core/glim/glim.h"

#include "core/sub_apps/sub_apps.h"
#include "lib/base/json.h"

namespace core::glim {

namespace {

base::Result<nlohmann::json> Parse(const std::string& body) {
  auto parsed = base::NlohmannParseOrDiscarded(body);
  if (parsed.is_discarded()) return base::Fail("invalid character in the lighting service's answer");
  return parsed;
}

std::string TextField(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

base::Result<ConfigInfo> service::GetCurrentConfigInfo() {
  auto body = subAppsIPC_->Get(sub_apps::kGlimSyncV2, "configs/current");
  if (!body) return base::Fail(body.error());
  auto parsed = Parse(*body);
  if (!parsed) return base::Fail(parsed.error());
  if (!parsed->is_object()) return base::Fail("the lighting service's current configuration is no JSON object");
  return ConfigInfo{TextField(*parsed, "id"), TextField(*parsed, "name")};
}

base::Result<nlohmann::json> service::GetConnectedDevices() {
  auto body = subAppsIPC_->Get(sub_apps::kGlimSyncV2, "devices/connected");
  if (!body) return base::Fail(body.error());
  auto parsed = Parse(*body);
  if (!parsed) return base::Fail(parsed.error());
  if (!parsed->is_array() && !parsed->is_null()) return base::Fail("the lighting service's device list is no JSON array");
  return parsed;
}

base::Result<std::string> service::CreateConfigFromLoadoutPresetV1(const std::string& presetId) {
  sub_apps_ipc::SegmentPath route;
  route.Fixed("loadouts/presets/").Segment(presetId).Fixed("/create");
  auto body = subAppsIPC_->PostJSON(sub_apps::kGlimSyncV2, route, nlohmann::json());
  if (!body) return base::Fail(body.error());
  auto parsed = Parse(*body);
  if (!parsed) return base::Fail(parsed.error());
  if (!parsed->is_object()) return base::Fail("the lighting service's answer is no JSON object");
  return TextField(*parsed, "configId");
}

}  // namespace core::glim
