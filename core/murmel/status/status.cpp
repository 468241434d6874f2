// The audio mixer's status record and its forwards.
#include "core/murmel/status/status.h"

#include <mutex>
#include <shared_mutex>

namespace core::murmel::status {

std::map<std::string, redirectionDevice> DefaultRedirectionDevices() {
  return {{"game", {}}, {"chatRender", {}}, {"chatCapture", {}}};
}

// Any of the three services may be null, and the forwards test for that on each call. The pointers
// are set here and not replaced afterwards, so they are read without mu_, which covers only the
// two values.
murmelStatusService::murmelStatusService(std::shared_ptr<MMDeviceInfo> mmDevices, std::shared_ptr<ChatmixService> chatmix,
                                         std::shared_ptr<PowerMonitor> power, bool isMurmelEnabled,
                                         std::map<std::string, redirectionDevice> currentRedirectionDevices)
    : mmDevices_(std::move(mmDevices)),
      chatmix_(std::move(chatmix)),
      power_(std::move(power)),
      isMurmelEnabled_(isMurmelEnabled),
      currentRedirectionDevices_(std::move(currentRedirectionDevices)) {}

void murmelStatusService::RequestMurmelStatusRefresh() {
  // Loading gives this call its own reference, so a refresher swapped out by SetRefresher
  // meanwhile stays alive until the refresh returns.
  if (auto r = refresher_.load()) r->RefreshMurmelStatus();
}

base::Status murmelStatusService::Initialize() {
  // The callback holds a bare this pointer, so this object must outlive both services' use of it.
  auto refresh = [this] { RequestMurmelStatusRefresh(); };
  // A null or refusing power listener ends the set-up here, before the multimedia service is given
  // the callback.
  if (auto st = RegisterCallback(2, refresh); !st) return st;
  RegisterMurmelRefreshCallback(refresh);
  return {};
}

bool murmelStatusService::IsMurmelEnabled() const {
  std::shared_lock lock(mu_);
  return isMurmelEnabled_;
}

std::map<std::string, redirectionDevice> murmelStatusService::CurrentRedirectionDevices() const {
  std::shared_lock lock(mu_);
  return currentRedirectionDevices_;
}

base::Result<std::uint32_t> murmelStatusService::GetDrevonPhysicalDeviceFromMMDevice(const std::string& endpointId) {
  if (!mmDevices_) return base::Fail("no multimedia device service");
  return mmDevices_->GetDrevonPhysicalDeviceFromMMDevice(endpointId);
}

void murmelStatusService::RegisterMurmelRefreshCallback(std::function<void()> fn) {
  // With no multimedia service the callback is dropped silently, since there is no status to
  // return; RegisterCallback reports a missing listener as an error.
  if (mmDevices_) mmDevices_->RegisterMurmelRefreshCallback(std::move(fn));
}

base::Status murmelStatusService::RegisterCallback(int powerEvent, std::function<void()> fn) {
  if (!power_) return base::Fail("no power listener");
  return power_->RegisterCallback(powerEvent, std::move(fn));
}

void murmelStatusService::SetDeviceChatmixStatus(bool enabled, std::int64_t productId) {
  if (chatmix_) chatmix_->SetDeviceChatmixStatus(enabled, productId);
}

}  // namespace core::murmel::status
