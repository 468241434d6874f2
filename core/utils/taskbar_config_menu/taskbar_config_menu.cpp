// The configuration menu: its rebuild, its clicks and the debouncer in front of both.
#include "core/utils/taskbar_config_menu/taskbar_config_menu.h"

#include <algorithm>

#include "core/utils/localization/localization.h"
#include "core/utils/taskbar/taskbar.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::utils::taskbar_config_menu {

namespace {

class taskbarMenuWrapper final : public menuSink {
 public:
  explicit taskbarMenuWrapper(std::shared_ptr<taskbar::TovaVersion> proxy) : proxy_(std::move(proxy)) {}
  base::Status SetContextMenuJSON(const std::string& json) override {
    contextmenu::ContextMenuPayload payload;
    // Text that does not parse returns here, before the proxy is called, so a half-filled payload
    // is never posted.
    if (auto st = base::JsonUnmarshal(json, payload); !st) return st;
    return proxy_->SetContextMenu(payload);
  }

 private:
  std::shared_ptr<taskbar::TovaVersion> proxy_;
};

class randomGuids final : public guidGenerator {
 public:
  std::string NewGuid() override { return base::NewUUIDString(); }
};

// Stands for no deadline. Being the largest time point, it gives way to any real due time in the
// std::min calls of Run, and with nothing pending the task waits for a new request or a stop.
constexpr base::Clock::TimePoint kNever = base::Clock::TimePoint::max();

}  // namespace

std::shared_ptr<menuSink> TaskbarMenuWrapper(std::shared_ptr<taskbar::TovaVersion> proxy) {
  return std::make_shared<taskbarMenuWrapper>(std::move(proxy));
}

std::shared_ptr<guidGenerator> RandomGuids() { return std::make_shared<randomGuids>(); }

// The thresholds are tested from the top down, so the first match wins: 89 fails the first test
// and gives 2, 39 gives 4, and 9 falls through to 5. A negative level would also give 5 and one
// above 100 would give 1, so updateLocked checks the range first.
contextmenu::MenuBitmapId BatteryBitmap(std::int64_t level) {
  if (level >= 90) return 1;
  if (level >= 70) return 2;
  if (level >= 40) return 3;
  if (level >= 10) return 4;
  return 5;
}

requestDebouncer::requestDebouncer(base::Clock::Duration quiet, std::function<void(const std::string&)> click,
                                   std::function<void()> rebuild, base::Clock& clock)
    : clock_(clock), quiet_(quiet), click_(std::move(click)), rebuild_(std::move(rebuild)) {
  // Started in the constructor body, once the members that Run reads are initialised, because the
  // task may begin before the constructor returns.
  task_ = base::StartTask("taskbar menu", [this](std::stop_token stop) { Run(std::move(stop)); });
}

requestDebouncer::~requestDebouncer() { Stop(); }

void requestDebouncer::Click(std::string uuid) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  clickUuid_ = std::move(uuid);
  // A newer click replaces the uuid and restarts the quiet time. Clicks at 0 ms and 100 ms with a
  // quiet time of 250 ms give one callback at 350 ms, with the second uuid.
  clickAt_ = clock_.Now() + quiet_;
  version_++;
  cv_.notify_all();
}

void requestDebouncer::Rebuild() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  rebuildPending_ = true;
  rebuildAt_ = clock_.Now() + quiet_;
  version_++;
  cv_.notify_all();
}

void requestDebouncer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    clickUuid_.reset();
    rebuildPending_ = false;
    version_++;
    cv_.notify_all();
  }
  // The join happens after mu_ is released, because Run must take the mutex again to leave its
  // wait or to return from a callback.
  task_.RequestStop();
  task_.Join();
}

void requestDebouncer::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    const auto now = clock_.Now();
    std::optional<std::string> click;
    bool rebuild = false;
    // The slot is emptied before the callback runs. A click that arrives during the callback then
    // fills it afresh and is not lost.
    if (clickUuid_ && now >= clickAt_) click = std::exchange(clickUuid_, std::nullopt);
    if (rebuildPending_ && now >= rebuildAt_) {
      rebuild = true;
      rebuildPending_ = false;
    }
    if (click || rebuild) {
      // The callbacks run unlocked, so Click and Rebuild can still record requests while slow hub
      // calls are in progress.
      lock.unlock();
      if (click) click_(*click);
      if (rebuild) rebuild_();
      lock.lock();
      // Goes round again with a fresh time, as another request may have fallen due while the
      // callbacks ran.
      continue;
    }
    auto deadline = kNever;
    if (clickUuid_) deadline = std::min(deadline, clickAt_);
    if (rebuildPending_) deadline = std::min(deadline, rebuildAt_);
    // Taken under the same lock as the deadline. Any later request changes version_ and ends the
    // wait, so the deadline is worked out again from the new due times.
    const std::uint64_t seen = version_;
    clock_.WaitUntil(lock, cv_, deadline, stop, [&] { return version_ != seen; });
  }
}

service::service(Services services) : s_(std::move(services)) {
  if (!s_.guid) s_.guid = RandomGuids();
  {
    std::lock_guard lock(mu_);
    readTitle();
  }
  // Created last, because its task calls back into this object and needs the title and services in
  // place.
  debouncer_ = std::make_unique<requestDebouncer>(
      kQuietTime, [this](const std::string& uuid) { onClick(uuid); }, [this] { update(); },
      s_.clock ? *s_.clock : base::SystemClock());
}

service::~service() { debouncer_->Stop(); }

void service::Update() { debouncer_->Rebuild(); }

void service::OnClick(const std::string& uuid) { debouncer_->Click(uuid); }

void service::readTitle() {
  // Starting from a failed result lets a missing locale service take the same fallback path as a
  // failed lookup.
  base::Result<std::string> title = base::Fail("no localization service");
  if (s_.locale) title = s_.locale->GetLocalizedText(kTitleKey);
  // A locale without the text reads as an empty one: treated as a failed lookup.
  if (!title || title->empty()) {
    base::LogError("Error getting localized text for key deviceConfig.taskbar.configMenuTitle");
    configText_ = kFallbackTitle;
    return;
  }
  configText_ = *title;
}

// Rebuilds on the calling thread without the debouncer. A rebuild already waiting there is not
// cancelled and still runs when due.
void service::handleLocaleChanged() {
  std::lock_guard lock(mu_);
  readTitle();
  updateLocked();
}

void service::update() {
  std::lock_guard lock(mu_);
  updateLocked();
}

// Held across the hub calls (devices, configurations, the menu post): a click waits for the
// menu being built, so it never looks its uuid up in maps about to be replaced.
void service::updateLocked() {
  // A failed list returns before anything is sent or replaced, so the menu already shown keeps
  // answering clicks.
  auto devices = s_.dp->GetDevices();
  if (!devices) {
    base::LogError("GetDevices: %v", devices.error());
    return;
  }
  // Names compare by byte value, so "Mouse" comes before "mouse". The stable sort keeps devices of
  // equal name in the provider's order, so they do not swap places between rebuilds.
  std::stable_sort(devices->begin(), devices->end(), [](const DeviceData& a, const DeviceData& b) { return a.Name < b.Name; });

  // Filled locally and moved into the members at the end, so an early return leaves the earlier
  // maps whole.
  std::map<std::string, std::string> configIds;
  std::map<std::string, std::int64_t> deviceIds;
  contextmenu::MenuItem root;
  root.UUID = s_.guid->NewGuid();
  root.Text = configText_.empty() ? kEmptyTitle : configText_;
  root.Children.emplace();
  for (const auto& device : *devices) {
    if (device.Hidden || !device.Connected) continue;
    contextmenu::MenuItem item;
    item.UUID = s_.guid->NewGuid();
    item.Text = device.Name;
    if (s_.battery) {
      auto [level, known] = s_.battery->GetBatteryPercentage(device.ConnectedProductId, device.SecondaryConnectedProductId);
      // A known level outside 0 to 100 leaves the bare name and no bitmap. A known 0 is valid and
      // shows as "0%".
      if (known && (level < 0 || level > 100)) {
        base::LogDebug("Invalid battery level for device %d in taskbar update: %d%%", device.ID, level);
      } else if (known) {
        item.Text = base::Sprintf("%d%% %s", level, device.Name);
        item.Style.MenuBitmap = BatteryBitmap(level);
      }
    }
    std::vector<ConfigData> configs;
    // A failure here costs this device its configurations and nothing more; the device stays in
    // the menu with an empty list.
    if (auto got = s_.cs->GetConfigsForDevice(device.ID); !got) {
      base::LogError("GetConfigsForDevice %d: %v", device.ID, got.error());
    } else {
      configs = std::move(*got);
    }
    item.Children.emplace();
    for (const auto& config : configs) {
      contextmenu::MenuItem child;
      child.UUID = s_.guid->NewGuid();
      child.Text = config.Name;
      child.Style.Checkmark = config.Active;
      configIds[child.UUID] = config.ID;
      deviceIds[child.UUID] = device.ID;
      item.Children->push_back(std::move(child));
    }
    // The device's own uuid goes into deviceIds but not configIds, so onClick ignores a click on
    // the device item.
    deviceIds[item.UUID] = device.ID;
    root.Children->push_back(std::move(item));
  }

  auto text = base::JsonMarshal(contextmenu::ContextMenuPayload{kMenuKey, std::move(root)});
  if (!text) {
    base::LogError("%v", text.error());
    return;
  }
  if (auto st = s_.cm->SetContextMenuJSON(*text); !st) base::LogError("SetContextMenuJSON: %v", st.error());
  // Replaced even when the post failed: the items the hub may still show are of an older menu.
  uuidToConfigId_ = std::move(configIds);
  uuidToDeviceId_ = std::move(deviceIds);
}

void service::onClick(const std::string& uuid) {
  std::lock_guard lock(mu_);
  auto config = uuidToConfigId_.find(uuid);
  // Covers the root, device items and uuids of a replaced menu. These are expected, so nothing is
  // logged.
  if (config == uuidToConfigId_.end()) return;
  const std::string configId = config->second;
  if (auto st = s_.cs->DeployConfig(configId); !st) {
    base::LogError("DeployConfig %s: %v", configId, st.error());
    return;
  }
  auto device = uuidToDeviceId_.find(uuid);
  if (device == uuidToDeviceId_.end()) {
    base::LogError("device ID not found for uuid %s", uuid);
    return;
  }
  // The steps run in order and the first failure ends them. A deploy that has succeeded is not
  // undone when this notification fails, and the active profile is then not updated.
  if (auto st = s_.fn->SwitchConfigEvent(device->second, configId); !st) {
    base::LogError("SwitchConfigEvent(%d, %s): %v", device->second, configId, st.error());
    return;
  }
  if (auto st = s_.fn->LoadoutAddOrUpdateDeviceConfigToActive(device->second, configId); !st) {
    base::LogError("LoadoutAddOrUpdateDeviceConfigToActive(%d, %s): %v", device->second, configId, st.error());
  }
}

std::shared_ptr<service> New(Services services) {
  // Copied before services is moved from, because the registration below still needs it.
  auto locale = services.locale;
  auto built = std::make_shared<service>(std::move(services));
  if (locale) {
    // Registered here and not in the constructor, because the weak pointer needs the shared owner
    // that make_shared creates. Once the service is gone the callback does nothing.
    locale->RegisterLocaleChangedCallback([weak = std::weak_ptr<service>(built)] {
      if (auto s = weak.lock()) s->handleLocaleChanged();
    });
  }
  return built;
}

}  // namespace core::utils::taskbar_config_menu
