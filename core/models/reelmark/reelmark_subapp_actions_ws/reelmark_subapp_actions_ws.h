// The clip service's side of EVENT_SUB_APP_ACTIONS_DATA_CHANGED on its hub event socket: it
// announces desktop mode going on or off (the action "reelmarkDesktopToggle" of the
// sub-application "reelmark"), and runs the desktop-mode and manual-clip actions other
// services send. Actions that came in are not echoed: the functions it runs are the
// sub-application forms of the desktop-mode operations, which do not announce.
//
// The handler runs on the socket's handler tasks; it holds no state of its own.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/reelmark_domains/eventing/eventing.h"

namespace core::models::reelmark::reelmark_subapp_actions_ws {

class reelmarkSubAppActionsWs {
 public:
  explicit reelmarkSubAppActionsWs(std::shared_ptr<reelmark_domains::eventing::ClipEventSocket> socket)
      : socket_(std::move(socket)) {}

  // Broadcasts the desktop-mode action with `value` = enabled; a failure is logged.
  void DesktopModeToggle(bool enabled);
  // Registers the handler: the manual-clip action id runs `manualClip`, the desktop-mode id runs
  // `desktopMode` with the action's boolean value. A value that is not a boolean is logged and
  // ignored; other ids are ignored.
  void Register(std::function<void()> manualClip, std::function<void(bool)> desktopMode);

  void handleAction(const nlohmann::json& data, const std::function<void()>& manualClip,
                    const std::function<void(bool)>& desktopMode);

 private:
  std::shared_ptr<reelmark_domains::eventing::ClipEventSocket> socket_;
};

}  // namespace core::models::reelmark::reelmark_subapp_actions_ws
