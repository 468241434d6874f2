/*
 * Turns method calls into JSON or binary requests to two local servers, the core and the hub. Core
 * and Hub pair each server's certificate with its token, PostCore and PostHub add the server's
 * address, and the public methods supply a path and a body. Calls whose answer matters, or that
 * are not plain POSTs, build their request directly. Address and credentials come from the shared
 * configuration object for each request, so a change there takes effect with the next call.
 */
#include "glimSync/utils/glimsync_module_ipc/glimsync_module_ipc.h"

#include "lib/base/format.h"

namespace glimSync::utils::glimsync_module_ipc {

glimSyncModuleIPC::glimSyncModuleIPC(std::shared_ptr<config::ConfigI> config) : config(std::move(config)) {}

// Certificate first, token second: the order is what tells them apart here, so keep it when
// changing either accessor.
module_ipc::SecurityOptions glimSyncModuleIPC::Core() const { return {config->DrevonTlsCertText(), config->CoreApiKey()}; }
module_ipc::SecurityOptions glimSyncModuleIPC::Hub() const { return {config->TovaTlsCertText(), config->TovaApiAuthToken()}; }

base::Status glimSyncModuleIPC::PostCore(std::string_view path, const nlohmann::json& body) {
  // Address and path are joined as they are, so the path has to start with a slash and the
  // configured address should not end with one.
  return module_ipc::MakeIpcPostRequestNoReturnData(config->DrevonServerAddress() + std::string(path), Core(), body);
}

base::Status glimSyncModuleIPC::PostHub(std::string_view path, const nlohmann::json& body) {
  return module_ipc::MakeIpcPostRequestNoReturnData(config->TovaServerAddress() + std::string(path), Hub(), body);
}

base::Status glimSyncModuleIPC::SendWebserverAddressToDrevon(const std::string& certText) {
  nlohmann::json body = {{"name", kSubAppName},
                         {"metadata", {{"encryptedWebServerAddress", config->EncryptedServerAddress()}}},
                         {"secretMetadata", {{"encryptedWebServerAddressCertText", certText}}}};
  // The certificate text travels under secretMetadata, apart from the address it belongs to.
  return PostCore("/subApps/register", body);
}

base::Status glimSyncModuleIPC::SendAppReadyToDrevon() { return PostCore("/subApps/ready", {{"name", kSubAppName}}); }
base::Status glimSyncModuleIPC::SendConfigCreated(const std::string& id) {
  return PostCore("/glimSyncV2/configChange/created", {{"id", id}});
}
base::Status glimSyncModuleIPC::SendConfigRenamed(const std::string& id) {
  return PostCore("/glimSyncV2/configChange/renamed", {{"id", id}});
}
base::Status glimSyncModuleIPC::SendConfigDeleted(const std::string& id) {
  return PostCore("/glimSyncV2/configChange/deleted", {{"id", id}});
}
base::Status glimSyncModuleIPC::RequestRedeployConfigsOnAllDevices() {
  // A null pointer becomes JSON null, so the body sent is the four characters null, not an empty
  // body.
  return PostCore("/glimSyncV2/requestRedeployAllDrevonConfigs", nullptr);
}

base::Status glimSyncModuleIPC::SendEncodedOutputBuffers(std::span<const uint8_t> body) {
  // Already encoded: sent as it is, without a log line; only the status counts.
  const std::string url = config->DrevonServerAddress() + "/glimSyncV2/buffers";
  // The address and credentials are fetched before the lock is taken, so the lock covers just the
  // use of the prepared request.
  const module_ipc::SecurityOptions core = Core();
  std::lock_guard lock(framePostMu);
  // Views the caller's bytes without copying them. The explicit length lets zero bytes through;
  // the span must stay valid until Post returns.
  auto answer = framePost.Post(url, core, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (answer.Status == 200) return {};
  // The fallback text covers an answer that is not 200 but carries no error of its own.
  return base::Fail(answer.Err ? *answer.Err : base::Error("frame post failed"));
}

// Shared by the two loadout calls, which differ in the end of the path: "/add" gives
// /v1/loadouts/defaultConfig/add. The result has two levels: a failed Result means the call or its
// answer was bad, while a held false is a valid answer saying nothing was updated.
base::Result<bool> glimSyncModuleIPC::ProfileCall(std::string_view suffix, const std::string& id) {
  nlohmann::json body = {{"config_type", "glim"}, {"config_metadata", ""}, {"config_id", id}};
  auto answer = module_ipc::MakeIpcPostRequest(config->TovaServerAddress() + "/v1/loadouts/defaultConfig" + std::string(suffix),
                                               Hub(), body);
  if (answer.Err) return base::Fail(*answer.Err);
  // The order of the tests matters: the key is looked up only in an object, and its type is read
  // only once the key is known to exist.
  if (!answer.Value.is_object() || !answer.Value.contains("updated") || !answer.Value["updated"].is_boolean())
    return base::Fail(base::Errorf("unexpected answer to a loadout call: %s", answer.Value.dump()));
  return answer.Value["updated"].get<bool>();
}

base::Result<bool> glimSyncModuleIPC::AddGlimConfigToActiveLoadout(const std::string& id) { return ProfileCall("/add", id); }
base::Result<bool> glimSyncModuleIPC::AddOrUpdateGlimConfigToActiveLoadout(const std::string& id) {
  return ProfileCall("/addOrUpdate", id);
}

base::Status glimSyncModuleIPC::DeleteGlimConfigFromLoadouts(const std::string& id) {
  return PostHub("/v1/loadouts/deleteConfig", {{"config_type", "glim"}, {"config_metadata", ""}, {"config_id", id}});
}

base::Status glimSyncModuleIPC::UpdateLoadoutPresetsV1(const loadouts::UpdatePresetsPayloadV1& body) {
  auto answer = module_ipc::MakeIpcPutRequest(config->TovaServerAddress() + "/v1/loadouts/presets", Hub(), body);
  // The content of the answer is ignored; the error alone decides the result.
  if (answer.Err) return base::Fail(*answer.Err);
  return {};
}

base::Status glimSyncModuleIPC::SetContextMenu(const std::string& key, const nlohmann::json& menuItem) {
  return PostHub("/taskbar/setMenu", {{"key", key}, {"menuItem", menuItem}});
}

base::Status glimSyncModuleIPC::ClearContextMenu(const std::string& key) {
  // The menuItem key is still sent, with a null value, so set and clear bodies have the same
  // shape.
  return PostHub("/taskbar/clearMenu", {{"key", key}, {"menuItem", nullptr}});
}

base::Status glimSyncModuleIPC::SetGlimSyncV2EventState(const std::string& eventType, bool enabled) {
  return PostHub("/keyloom/eventState", {{"eventType", eventType}, {"enabled", enabled}});
}

base::Result<nlohmann::json> glimSyncModuleIPC::GetTovaLocalization() {
  auto answer = module_ipc::MakeIpcGetRequest(config->TovaServerAddress() + "/locale", Hub());
  if (answer.Err) return base::Fail(*answer.Err);
  // Also catches a 200 answer with an empty body, which brings no error but holds no object.
  if (!answer.Value.is_object()) return base::Fail("the hub's locale answer is not a JSON object");
  // Hands back the whole answer, so a top-level "locale" key, if the hub sends one, is still
  // around the translations.
  return answer.Value;
}

}  // namespace glimSync::utils::glimsync_module_ipc
