// The status-item proxy: bodies posted to the hub and the hub's status-item events.
#include "core/utils/taskbar/taskbar.h"

#include <nlohmann/json.hpp>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/maputils/maputils.h"

namespace core::utils::taskbar {

using base::JsonField;

base::JsonFields TaskbarStatusPayload::JsonDecl() {
  using T = TaskbarStatusPayload;
  return {"TaskbarStatusPayload", {JsonField<&T::HoverText>("hoverText"), JsonField<&T::IsRecording>("isRecording")}};
}

base::JsonFields DisplayNotificationPayload::JsonDecl() {
  using T = DisplayNotificationPayload;
  return {"DisplayNotificationPayload",
          {JsonField<&T::Title>("title"), JsonField<&T::Text>("text"), JsonField<&T::OnClickMode>("onClickMode"),
           JsonField<&T::GameName>("gameName")}};
}

base::JsonFields NotificationClickEvent::JsonDecl() {
  using T = NotificationClickEvent;
  return {"NotificationClickEvent", {JsonField<&T::OnClickMode>("onClickMode"), JsonField<&T::GameName>("gameName")}};
}

void FormatValue(base::FormatState& st, const NotificationClickEvent& e) {
  base::FormatRecord(st, "taskbar.NotificationClickEvent", "OnClickMode", e.OnClickMode, "GameName", e.GameName);
}

base::JsonFields MenuItemClickEvent::JsonDecl() {
  return {"MenuItemClickEvent", {JsonField<&MenuItemClickEvent::UUID>("uuid")}};
}

void FormatValue(base::FormatState& st, const MenuItemClickEvent& e) {
  base::FormatRecord(st, "taskbar.MenuItemClickEvent", "UUID", e.UUID);
}

namespace {

class PackageEventListener final : public EventListener {
 public:
  std::string Register(const std::string& event, std::function<void(const nlohmann::json&)> handler) override {
    return eventing::Register(event, std::move(handler));
  }
  void Unregister(const std::string& event, const std::string& id) override {
    if (auto manager = eventing::ProcessEventManager()) manager->Unregister(event, id);
  }
};

}  // namespace

std::shared_ptr<EventListener> ProcessEventListener() { return std::make_shared<PackageEventListener>(); }

std::vector<std::string> TaskbarEventNames() {
  return {kIconLeftDoubleClickEvent, kNotificationClickEvent, kMouseSettingsChangedEvent, kMenuItemClickEvent};
}

TovaVersion::TovaVersion(std::shared_ptr<core_module_ipc::tova_api::ApiInstanceI> tovaApi,
                         std::shared_ptr<EventListener> listener, const std::vector<std::string>& eventNames)
    : tovaApi_(std::move(tovaApi)), eventListener_(std::move(listener)) {
  for (const auto& name : eventNames) registeredEvents_[name];
}

base::Status TovaVersion::SetContextMenu(const contextmenu::ContextMenuPayload& payload) {
  auto r = tovaApi_->PostJson("taskbar/setMenu", payload);
  if (r.Err) return base::Fail(base::Sprintf("SetContextMenu: %v", *r.Err));
  return {};
}

void TovaVersion::SetTaskBarStatus(int status, const std::string& hoverText) {
  auto r = tovaApi_->PostJson("taskbar/icon", TaskbarStatusPayload{hoverText, status == 1});
  if (r.Err) base::LogError("SetTaskBarStatus: %v", *r.Err);
}

base::Status TovaVersion::DisplayNotification(const std::string& title, const std::string& text, std::int64_t onClickMode,
                                              const std::string& gameName) {
  auto r = tovaApi_->PostJson("notification", DisplayNotificationPayload{title, text, onClickMode, gameName});
  if (r.Err) return base::Fail(base::Sprintf("DisplayNotification: %v", *r.Err));
  return {};
}

void TovaVersion::Keep(const std::string& event, std::function<void(const nlohmann::json&)> handler) {
  registeredEvents_[event].push_back(eventListener_->Register(event, std::move(handler)));
}

void TovaVersion::SetIconLeftDoubleClickCb(std::function<void()> cb) {
  Keep(kIconLeftDoubleClickEvent, [cb = std::move(cb)](const nlohmann::json&) { cb(); });
}

void TovaVersion::SetNotificationClickCb(std::function<void(std::int64_t, const std::string&)> cb) {
  Keep(kNotificationClickEvent, [cb = std::move(cb)](const nlohmann::json& data) {
    NotificationClickEvent e;
    if (auto st = maputils::DecodeWithTimeFields(data, e); !st) {
      base::LogError("Data could not be converted into the correct format for SetNotificationClickCb: %#v\n", e);
      return;
    }
    cb(e.OnClickMode, e.GameName);
  });
}

void TovaVersion::SetMouseSettingsChangeCb(std::function<void()> cb) {
  Keep(kMouseSettingsChangedEvent, [cb = std::move(cb)](const nlohmann::json&) { cb(); });
}

void TovaVersion::SetContextMenuItemClickedCb(std::function<void(const std::string&)> cb) {
  Keep(kMenuItemClickEvent, [cb = std::move(cb)](const nlohmann::json& data) {
    MenuItemClickEvent e;
    if (auto st = maputils::DecodeWithTimeFields(data, e); !st) {
      base::LogError("Data could not be converted into the correct format for SetContextMenuItemClickedCb: %#v\n", e);
      return;
    }
    cb(e.UUID);
  });
}

void TovaVersion::Clear() {
  for (const auto& [event, ids] : registeredEvents_) {
    for (const auto& id : ids) eventListener_->Unregister(event, id);
  }
}

}  // namespace core::utils::taskbar
