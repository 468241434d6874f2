// The core's side of the hub's status item and desktop notifications: `TovaVersion` posts menus,
// the icon state and notifications to the hub, and turns the hub's four status-item events into
// callbacks.
//
// The callback setters and Clear are called by start-up and the shutdown callback only (the
// registrations they keep are not guarded); the three posting operations may be called from any
// task.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "shared/types/contextmenu/contextmenu.h"

namespace base {
class FormatState;
}
namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::utils::taskbar {

inline constexpr const char* kIconLeftDoubleClickEvent = "EVENT_TASKBAR_ICON_LEFT_DOUBLE_CLICK";
inline constexpr const char* kNotificationClickEvent = "EVENT_TASKBAR_NOTIFICATION_CLICK";
inline constexpr const char* kMouseSettingsChangedEvent = "EVENT_TASKBAR_MOUSE_SETTINGS_CHANGED";
inline constexpr const char* kMenuItemClickEvent = "EVENT_TASKBAR_MENU_ITEM_CLICK";

// On-click modes of the core's notifications.
inline constexpr std::int64_t kOnClickOpenClient = 6;
inline constexpr std::int64_t kOnClickDoNothing = 7;

struct TaskbarStatusPayload {
  std::string HoverText;     // "hoverText"
  bool IsRecording = false;  // "isRecording"
  static base::JsonFields JsonDecl();
};

struct DisplayNotificationPayload {
  std::string Title;             // "title"
  std::string Text;              // "text"
  std::int64_t OnClickMode = 0;  // "onClickMode"
  std::string GameName;          // "gameName"
  static base::JsonFields JsonDecl();
};

struct NotificationClickEvent {
  std::int64_t OnClickMode = 0;  // "onClickMode"
  std::string GameName;          // "gameName"
  static base::JsonFields JsonDecl();
};
void FormatValue(base::FormatState& st, const NotificationClickEvent& e);

struct MenuItemClickEvent {
  std::string UUID;  // "uuid"
  static base::JsonFields JsonDecl();
};
void FormatValue(base::FormatState& st, const MenuItemClickEvent& e);

// Where the status-item events are registered.
class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual std::string Register(const std::string& event, std::function<void(const nlohmann::json&)> handler) = 0;
  virtual void Unregister(const std::string& event, const std::string& id) = 0;
};

// The package-level registration (the process-wide event manager of the moment, or the pending
// list the next manager takes over); Unregister reaches the process-wide manager when there is
// one, else does nothing.
std::shared_ptr<EventListener> ProcessEventListener();

// The events of `registeredEvents` that start-up passes.
std::vector<std::string> TaskbarEventNames();

class TovaVersion {
 public:
  // `eventNames` starts `registeredEvents`, each with an empty list.
  TovaVersion(std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> tovaApi, std::shared_ptr<EventListener> listener,
              const std::vector<std::string>& eventNames);

  // POST "taskbar/setMenu". Error: "SetContextMenu: %v".
  base::Status SetContextMenu(const contextmenu::ContextMenuPayload& payload);
  // POST "taskbar/icon", recording when `status` is 1; a failure is logged, "SetTaskBarStatus: %v".
  void SetTaskBarStatus(int status, const std::string& hoverText);
  // POST "notification". Error: "DisplayNotification: %v".
  base::Status DisplayNotification(const std::string& title, const std::string& text, std::int64_t onClickMode,
                                   const std::string& gameName);

  void SetIconLeftDoubleClickCb(std::function<void()> cb);
  void SetNotificationClickCb(std::function<void(std::int64_t onClickMode, const std::string& gameName)> cb);
  void SetMouseSettingsChangeCb(std::function<void()> cb);
  void SetContextMenuItemClickedCb(std::function<void(const std::string& uuid)> cb);
  // Unregisters every registration the four setters made.
  void Clear();

  // The registration ids by event name (for tests and the shutdown callback).
  const std::map<std::string, std::vector<std::string>>& RegisteredEvents() const { return registeredEvents_; }

 private:
  void Keep(const std::string& event, std::function<void(const nlohmann::json&)> handler);

  std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> tovaApi_;
  std::shared_ptr<EventListener> eventListener_;
  std::map<std::string, std::vector<std::string>> registeredEvents_;
};

}  // namespace core::utils::taskbar
