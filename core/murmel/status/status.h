// The audio mixer's status as the core keeps it: whether the mixer runs, the current routing
// of its three roles, and the hook through which the device-support runtime asks for a status
// refresh. No refresher is attached in this system, so a refresh request is taken and does
// nothing. The record forwards the multimedia, chat-mix and power calls it is asked for.
//
// Threading: the routing record is guarded by a reader/writer lock; the refresher is read
// atomically. Safe from any task.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/device/support/service.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"

namespace core::murmel::status {

// The multimedia device service, as far as the mixer needs it.
class MMDeviceInfo {
 public:
  virtual ~MMDeviceInfo() = default;
  virtual base::Result<std::uint32_t> GetDrevonPhysicalDeviceFromMMDevice(const std::string& endpointId) = 0;
  virtual void RegisterMurmelRefreshCallback(std::function<void()> fn) = 0;
};
class ChatmixService {
 public:
  virtual ~ChatmixService() = default;
  virtual void SetDeviceChatmixStatus(bool enabled, std::int64_t productId) = 0;
};
class PowerMonitor {
 public:
  virtual ~PowerMonitor() = default;
  virtual base::Status RegisterCallback(int powerEvent, std::function<void()> fn) = 0;
};
class MurmelRefresher {
 public:
  virtual ~MurmelRefresher() = default;
  virtual void RefreshMurmelStatus() = 0;
};

struct redirectionDevice {
  std::string mmDeviceId;
  std::int64_t drevonProductId = 0;
};

// The routing table the start-up makes: "game", "chatRender" and "chatCapture", all empty.
std::map<std::string, redirectionDevice> DefaultRedirectionDevices();

class murmelStatusService final : public device::support::MurmelStatusService {
 public:
  murmelStatusService(std::shared_ptr<MMDeviceInfo> mmDevices, std::shared_ptr<ChatmixService> chatmix,
                      std::shared_ptr<PowerMonitor> power, bool isMurmelEnabled,
                      std::map<std::string, redirectionDevice> currentRedirectionDevices);

  // Calls the attached refresher, if any.
  void RequestMurmelStatusRefresh() override;
  // Registers the refresh request for power event 2 (system resumed) and with the multimedia
  // device service. The start-up does not call it.
  base::Status Initialize();
  void SetRefresher(std::shared_ptr<MurmelRefresher> refresher) { refresher_.store(std::move(refresher)); }

  bool IsMurmelEnabled() const;
  std::map<std::string, redirectionDevice> CurrentRedirectionDevices() const;

  base::Result<std::uint32_t> GetDrevonPhysicalDeviceFromMMDevice(const std::string& endpointId);
  void RegisterMurmelRefreshCallback(std::function<void()> fn);
  base::Status RegisterCallback(int powerEvent, std::function<void()> fn);
  void SetDeviceChatmixStatus(bool enabled, std::int64_t productId);

 private:
  std::shared_ptr<MMDeviceInfo> mmDevices_;
  std::shared_ptr<ChatmixService> chatmix_;
  std::shared_ptr<PowerMonitor> power_;
  std::atomic<std::shared_ptr<MurmelRefresher>> refresher_;
  mutable base::RWMutex mu_;  // guards the two fields below
  bool isMurmelEnabled_;
  std::map<std::string, redirectionDevice> currentRedirectionDevices_;
};

}  // namespace core::murmel::status
