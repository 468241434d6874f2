#include "core/models/reelmark/reelmark_subapp_actions_ws/reelmark_subapp_actions_ws.h"

#include <nlohmann/json.hpp>

#include "core/models/reelmark/reelmark_desktop_mode/reelmark_desktop_mode.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/eventing/payloads.h"

namespace core::models::reelmark::reelmark_subapp_actions_ws {

namespace {

constexpr const char* kActionsEvent = "EVENT_SUB_APP_ACTIONS_DATA_CHANGED";
namespace dm = ::core::models::reelmark::reelmark_desktop_mode;

}  // namespace

void reelmarkSubAppActionsWs::DesktopModeToggle(bool enabled) {
  eventing::SubAppActionData action{.SubAppName = "reelmark",
                                    .ActionName = "reelmarkDesktopToggle",
                                    .Id = dm::kDesktopModeActionId,
                                    .Value = enabled};
  if (!socket_) return;
  if (auto st = socket_->BroadcastEvent(kActionsEvent, action); !st) {
    base::LogError("Failed to broadcast the message: %v", st.error());
  }
}

void reelmarkSubAppActionsWs::Register(std::function<void()> manualClip, std::function<void(bool)> desktopMode) {
  if (!socket_) return;
  socket_->Register(kActionsEvent, [this, manualClip = std::move(manualClip),
                                    desktopMode = std::move(desktopMode)](const nlohmann::json& data) {
    handleAction(data, manualClip, desktopMode);
  });
}

void reelmarkSubAppActionsWs::handleAction(const nlohmann::json& data, const std::function<void()>& manualClip,
                                           const std::function<void(bool)>& desktopMode) {
  eventing::SubAppActionData action;
  base::Status decoded = data.is_object() ? base::JsonFromValue(data, action)
                                          : base::Fail(base::Sprintf("cannot decode %s into an action", data.type_name()));
  if (!decoded) {
    base::LogError("Error decoding fetch sub app action payload: %v", decoded.error());
    return;
  }
  if (action.Id == dm::kDesktopModeActionId) {
    if (!action.Value.is_boolean()) {
      base::LogError("Ignoring the desktop mode action: its value %s is not a boolean",
                     base::strings::Excerpt(base::NlohmannDump(action.Value)));
      return;
    }
    if (desktopMode) desktopMode(action.Value.get<bool>());
  } else if (action.Id == dm::kManualClipActionId) {
    if (manualClip) manualClip();
  }
}

}  // namespace core::models::reelmark::reelmark_subapp_actions_ws
