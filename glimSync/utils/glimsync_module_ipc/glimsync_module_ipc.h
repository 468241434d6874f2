// Every call of the lighting service to its parent (the core service) and to the hub, over
// their local HTTPS APIs. Each call trusts only the callee's own certificate and carries a
// bearer token: the core API key to the core, the hub token to the hub (neither is logged).
// Addresses are read from the configuration at each call. Safe from any task: only the frame
// posts keep state (their prepared request), under a lock of their own that is held across the
// post; the frame output posts one message at a time under its device lock anyway, so the lock
// only keeps a stray second caller from sharing the request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "glimSync/buffer/buffer.h"
#include "glimSync/config/config.h"
#include "glimSync/configuration_mutator/configuration_mutator.h"
#include "glimSync/current_config_manager/current_config_manager.h"
#include "glimSync/effect_service/effect_service.h"
#include "glimSync/loadout_presets/loadout_presets.h"
#include "glimSync/utils/taskbar_config_menu/taskbar_config_menu.h"
#include "lib/base/error.h"
#include "shared/module_ipc/module_ipc.h"

namespace glimSync::utils::glimsync_module_ipc {

inline constexpr std::string_view kSubAppName = "glimSyncV2";

class glimSyncModuleIPC final : public buffer::streamOutputService,
                                public configuration_mutator::ipcService,
                                public taskbar_config_menu::ipcService,
                                public current_config_manager::ipcService,
                                public loadout_presets::ipcModel,
                                public effect_service::eventsService {
 public:
  explicit glimSyncModuleIPC(std::shared_ptr<config::ConfigI> config);

  // The core service.
  base::Status SendWebserverAddressToDrevon(const std::string& certText);
  base::Status SendAppReadyToDrevon();
  base::Status SendConfigCreated(const std::string& id);
  base::Status SendConfigRenamed(const std::string& id);
  base::Status SendConfigDeleted(const std::string& id);
  base::Status RequestRedeployConfigsOnAllDevices() override;
  // One frame stream message as the whole body; nothing is logged (it runs every frame), and the
  // answer counts by its status alone.
  base::Status SendEncodedOutputBuffers(std::span<const uint8_t> body) override;

  // The hub.
  base::Result<bool> AddGlimConfigToActiveLoadout(const std::string& id);
  base::Result<bool> AddOrUpdateGlimConfigToActiveLoadout(const std::string& id) override;
  base::Status DeleteGlimConfigFromLoadouts(const std::string& id) override;
  base::Status UpdateLoadoutPresetsV1(const loadouts::UpdatePresetsPayloadV1& body) override;
  base::Status SetContextMenu(const std::string& key, const nlohmann::json& menuItem) override;
  base::Status ClearContextMenu(const std::string& key) override;
  base::Status SetGlimSyncV2EventState(const std::string& eventType, bool enabled);
  // The hub's translations; an answer that is no JSON object is an error.
  base::Result<nlohmann::json> GetTovaLocalization();

 private:
  module_ipc::SecurityOptions Core() const;
  module_ipc::SecurityOptions Hub() const;
  base::Status PostCore(std::string_view path, const nlohmann::json& body);
  base::Status PostHub(std::string_view path, const nlohmann::json& body);
  base::Result<bool> ProfileCall(std::string_view suffix, const std::string& id);

  std::shared_ptr<config::ConfigI> config;
  std::mutex framePostMu;
  module_ipc::PreparedPost framePost;  // guarded by framePostMu
};

}  // namespace glimSync::utils::glimsync_module_ipc
