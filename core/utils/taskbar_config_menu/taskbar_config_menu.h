// The status-item menu of the current user's connected devices: each device with its battery
// level and its configurations, the active one checked; picking a configuration deploys it.
//
// Threading: `Update` and `OnClick` only hand their request to the menu's debouncer, whose task
// runs the rebuild or the click; `handleLocaleChanged` runs on the localisation service's
// callback task. Both paths take `mu_`, which guards the title and the uuid maps, and hold it
// across the hub calls they make, so a rebuild and a click never overlap and a click always
// sees the maps of the menu last built.
//
// Clicks and rebuild requests are debounced apart, 250 ms each, each keeping only its latest
// request: a rebuild asked for just after a click must not swallow the click. When both are due
// the click runs first, so the rebuild shows its outcome.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"
#include "shared/types/contextmenu/contextmenu.h"

namespace core::utils::localization {
class ILocaleUtils;
}
namespace core::utils::taskbar {
class TovaVersion;
}

namespace core::utils::taskbar_config_menu {

inline constexpr const char* kMenuKey = "taskbar_config_menu";
inline constexpr const char* kTitleKey = "deviceConfig.taskbar.configMenuTitle";
inline constexpr const char* kFallbackTitle = "Drevon configs";
inline constexpr const char* kEmptyTitle = "Configs";
inline constexpr std::chrono::milliseconds kQuietTime{250};

struct DeviceData {
  std::int64_t ID = 0;
  std::string Name;
  bool Hidden = false;
  bool Connected = false;
  std::int64_t ConnectedProductId = 0;
  std::int64_t SecondaryConnectedProductId = 0;
};

struct ConfigData {
  std::string ID;
  std::string Name;
  bool Active = false;
};

class deviceProvider {
 public:
  virtual ~deviceProvider() = default;
  virtual base::Result<std::vector<DeviceData>> GetDevices() = 0;
};

class configService {
 public:
  virtual ~configService() = default;
  virtual base::Result<std::vector<ConfigData>> GetConfigsForDevice(std::int64_t deviceId) = 0;
  virtual base::Status DeployConfig(const std::string& configId) = 0;
};

// The desktop client and the hub's active profile, told of a configuration picked in the menu.
class clientNotifier {
 public:
  virtual ~clientNotifier() = default;
  virtual base::Status SwitchConfigEvent(std::int64_t deviceId, const std::string& configId) = 0;
  virtual base::Status LoadoutAddOrUpdateDeviceConfigToActive(std::int64_t deviceId, const std::string& configId) = 0;
};

// Where the menu goes, as JSON text.
class menuSink {
 public:
  virtual ~menuSink() = default;
  virtual base::Status SetContextMenuJSON(const std::string& json) = 0;
};

class guidGenerator {
 public:
  virtual ~guidGenerator() = default;
  virtual std::string NewGuid() = 0;
};

// The last battery level a device reported: (level, known).
class batteryCache {
 public:
  virtual ~batteryCache() = default;
  virtual std::pair<std::int64_t, bool> GetBatteryPercentage(std::int64_t connectedProductId,
                                                             std::int64_t secondaryConnectedProductId) = 0;
};

// The menu sink over the hub's status item: the text is parsed back into the menu record (a
// parse error is returned as it is) and posted.
std::shared_ptr<menuSink> TaskbarMenuWrapper(std::shared_ptr<taskbar::TovaVersion> proxy);
// Fresh random UUIDs.
std::shared_ptr<guidGenerator> RandomGuids();

// The bitmap beside a device for a battery level within 0-100: 1 (90 and above) to 5 (below 10).
contextmenu::MenuBitmapId BatteryBitmap(std::int64_t level);

// Runs the latest click and the latest rebuild request, each once its own quiet time has passed
// without a newer one of its kind, on one task of its own; a click that falls due with a rebuild
// runs first.
class requestDebouncer {
 public:
  requestDebouncer(base::Clock::Duration quiet, std::function<void(const std::string&)> click, std::function<void()> rebuild,
                   base::Clock& clock);
  ~requestDebouncer();
  requestDebouncer(const requestDebouncer&) = delete;
  requestDebouncer& operator=(const requestDebouncer&) = delete;

  void Click(std::string uuid);
  void Rebuild();
  // Drops what is waiting and ends the task, waiting for a running request (never call it from one).
  void Stop();

 private:
  void Run(std::stop_token stop);

  base::Clock& clock_;
  const base::Clock::Duration quiet_;
  std::function<void(const std::string&)> click_;
  std::function<void()> rebuild_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<std::string> clickUuid_;   // guarded by mu_
  base::Clock::TimePoint clickAt_{};       // guarded by mu_
  bool rebuildPending_ = false;            // guarded by mu_
  base::Clock::TimePoint rebuildAt_{};     // guarded by mu_
  bool stopped_ = false;                   // guarded by mu_
  std::uint64_t version_ = 0;              // guarded by mu_
  base::Task task_;
};

struct Services {
  std::shared_ptr<deviceProvider> dp;
  std::shared_ptr<configService> cs;
  std::shared_ptr<clientNotifier> fn;
  std::shared_ptr<menuSink> cm;
  std::shared_ptr<guidGenerator> guid;     // RandomGuids() when empty
  std::shared_ptr<batteryCache> battery;   // none: every level is unknown
  std::shared_ptr<localization::ILocaleUtils> locale;  // none: the fallback title
  base::Clock* clock = nullptr;            // the system clock when null
};

class service {
 public:
  // Reads the title; New also registers for locale changes.
  explicit service(Services services);
  ~service();
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // A rebuild, through the debouncer.
  void Update();
  // A picked menu item, through the debouncer.
  void OnClick(const std::string& uuid);

  // The title read again and the menu rebuilt at once.
  void handleLocaleChanged();

 private:
  void readTitle();  // with mu_ held
  void update();
  void updateLocked();
  void onClick(const std::string& uuid);

  Services s_;
  std::mutex mu_;
  std::string configText_;                                  // guarded by mu_
  std::map<std::string, std::string> uuidToConfigId_;      // guarded by mu_
  std::map<std::string, std::int64_t> uuidToDeviceId_;     // guarded by mu_
  // Last: its task runs update and onClick, so it stops before the rest goes.
  std::unique_ptr<requestDebouncer> debouncer_;
};

// The menu over its peers (the menu sink is TaskbarMenuWrapper over the status item in the
// core), registered for locale changes; the callback holds the service weakly.
std::shared_ptr<service> New(Services services);

}  // namespace core::utils::taskbar_config_menu
