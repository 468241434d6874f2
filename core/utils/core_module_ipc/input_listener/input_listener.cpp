#include "core/utils/core_module_ipc/input_listener/input_listener.h"

#include <mutex>
#include <string>
#include <string_view>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/json.h"
#include "shared/module_ipc/types.h"
#include "shared/types/vyrel_types/types.h"

namespace core::utils::core_module_ipc {

namespace {

struct recordingRequest {
  std::int64_t timeout = 0;
  static base::JsonFields JsonDecl() { return {"recordingRequest", {base::JsonField<&recordingRequest::timeout>("timeout")}}; }
};

base::Status post(std::string_view route, base::Result<std::string> body) {
  std::shared_ptr<tova_api::ApiInstanceI> hub = tova_api::Instance();
  if (!hub) return base::Fail("no hub client");
  tova_api::Response r = hub->Post(route, std::move(body));
  if (r.Err) return base::Fail(*r.Err);
  return {};
}

}  // namespace

base::Status CoreModuleIPC::StartMacroRecording(std::int64_t timeout) {
  return post("/startMacroRecording", base::JsonMarshal(recordingRequest{timeout}));
}

base::Status CoreModuleIPC::StopMacroRecording() { return post("/stopMacroRecording", std::string("null")); }

base::Status CoreModuleIPC::TovaInputListenerAddUniversalTriggers(
    const std::optional<std::vector<keyloom::UniversalTrigger>>& triggers) {
  return post("/universalTriggers/add", base::JsonMarshal(triggers));
}

base::Status CoreModuleIPC::TovaInputListenerRemoveUniversalTriggers(
    const std::optional<std::vector<keyloom::UniversalTrigger>>& triggers) {
  return post("/universalTriggers/remove", base::JsonMarshal(triggers));
}

base::Status CoreModuleIPC::SetGlimSyncEventState(const std::string& eventType, bool enabled) {
  return post("/keyloom/eventState", base::JsonMarshal(module_ipc::KeyloomEventStateOptions{eventType, enabled}));
}

base::Status CoreModuleIPC::ToggleGameIntegrationGameEnabledInTova(const std::string& game, bool enabled) {
  return post("/game_integration_toggle", base::JsonMarshal(vyrel_types::VyrelToggle{game, enabled}));
}

namespace {
std::mutex instanceMu;  // guards instance
std::shared_ptr<ICoreModuleIPC> instance;
}  // namespace

std::shared_ptr<ICoreModuleIPC> InputListenerInstance() {
  std::lock_guard lock(instanceMu);
  if (!instance) instance = std::make_shared<CoreModuleIPC>();
  return instance;
}

void SetInputListenerInstance(std::shared_ptr<ICoreModuleIPC> ipc) {
  std::lock_guard lock(instanceMu);
  instance = std::move(ipc);
}

}  // namespace core::utils::core_module_ipc
