// The multimedia device info service and its driver handler.
#include "core/mm_device_info/mm_device_info.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::mm_device_info {

// The static is built once, on first use, and lives until the program ends, so the reference stays
// valid. Sharing one value lets callers recognise this failure with Is().
const base::Error& ErrDeviceNotFound() {
  static const base::Error e = base::Error::New("device not found");
  return e;
}

// The function is stored before the driver learns of the callback, so a refresh that arrives at
// once already finds it. The callback holds a plain `this`, so the handler must outlive the
// driver's use of it.
void driverHandler::registerMultimediaDeviceRefreshCallback(MMDeviceRefreshCallback fn) {
  fn_ = std::move(fn);
  if (driver_) driver_->RegisterMultimediaDeviceRefreshCallback([this] { Refresh(); });
}

// Uses driver_ without a null check, relying on being called through the callback above, which is
// registered only when there is a driver.
void driverHandler::Refresh() {
  auto cached = driver_->GetCachedMultimediaDevices();
  // A failed read ends here without calling fn_, so the service keeps its previous endpoints and
  // broadcasts nothing for this refresh.
  if (cached.Code != 0) {
    base::LogError("Error in GetCachedMultimediaDevices during refresh 0x%08x", cached.Code);
    return;
  }
  EndpointMap endpoints;
  // Render and capture endpoints land in one map. Should an id occur in both lists, the capture
  // entry wins because it is written last.
  for (const auto* list : {&cached.RenderDevices, &cached.CaptureDevices}) {
    for (const auto& e : *list) {
      if (e.DerivedVidPid != 0) {
        base::LogDebug("Multimedia device with hardware ID %s mapped to VID/PID %d", e.HardwareId, e.DerivedVidPid);
        endpoints[e.Id] = e.DerivedVidPid;
      } else {
        base::LogDebug("Multimedia device with hardware ID %s could not be mapped to a VID/PID", e.HardwareId);
      }
    }
  }
  // Called with an empty map too, which is how the service learns that the last endpoint has gone.
  if (fn_) fn_(endpoints);
}

mmDeviceInfoService::mmDeviceInfoService(std::shared_ptr<device::driver::Driver> driver,
                                         std::shared_ptr<EventBroadcasterI> eventManager,
                                         std::shared_ptr<power_events::IPowerEvents> powerEventsService,
                                         std::shared_ptr<DeviceLookupI> deviceService)
    : driver_(std::move(driver)),
      eventManager_(std::move(eventManager)),
      powerEventsService_(std::move(powerEventsService)),
      deviceService_(std::move(deviceService)) {}

void mmDeviceInfoService::Initialize() {
  driver_.registerMultimediaDeviceRefreshCallback([this](const EndpointMap& m) { Refresh(m); });
  if (powerEventsService_) {
    // A wake-up sends the features again.
    (void)powerEventsService_->RegisterPowerEventCallback([this](int value) {
      if (value == 1) SendFeaturesToTova();
    });
  }
}

// The list must be updated first, because the broadcast reads existingDevices_ and would otherwise
// describe the previous refresh. The registered callbacks run last, so a lookup made inside one
// sees the new endpoints.
void mmDeviceInfoService::Refresh(const EndpointMap& endpoints) {
  UpdateMMDeviceList(endpoints);
  SendFeaturesToTova();
  MurmelStatusRefresh(endpoints);
  std::vector<MMDeviceRefreshCallback> callbacks;
  {
    std::shared_lock g(mu_);
    callbacks = mmDeviceRefreshCallbacks_;
  }
  for (const auto& cb : callbacks) cb(endpoints);
}

void mmDeviceInfoService::UpdateMMDeviceList(const EndpointMap& endpoints) {
  std::lock_guard g(mu_);
  // Built from nothing, so endpoints that have vanished drop out. The registered flag is worked
  // out again from drevonDeviceMap_, which refreshes leave alone, so a device registered earlier
  // stays recognised when its endpoint returns.
  std::map<std::string, drevonMMDevice> next;
  for (const auto& [id, vidPid] : endpoints) next[id] = {vidPid, drevonDeviceMap_.contains(vidPid)};
  existingDevices_ = std::move(next);
}

void mmDeviceInfoService::RegisterDeviceFeatures(std::uint32_t productId, std::int64_t endpointKind,
                                                 const std::vector<std::string>& features) {
  // Keeps the low 32 bits: 0x14B56A020 becomes 0x4B56A020, the form the driver's endpoint ids
  // take. Registering again under the same id replaces both the product id and the features.
  const auto combined = static_cast<std::uint32_t>(static_cast<std::uint64_t>(endpointKind) & 0xFFFFFFFFu);
  std::lock_guard g(mu_);
  drevonDeviceMap_[combined] = productId;
  featuresMap_[combined] = features;
  // Endpoints may have been listed before their device was registered. Without this loop they
  // would stay unregistered until the next refresh.
  for (auto& [id, dev] : existingDevices_) {
    if (dev.vidPid == combined) dev.registered = true;
  }
}

std::map<std::string, std::vector<DeviceFeatures>> mmDeviceInfoService::GetFeaturesForAllDevices() {
  std::shared_lock g(mu_);
  std::map<std::string, std::vector<DeviceFeatures>> out;
  for (const auto& [id, dev] : existingDevices_) {
    if (!dev.registered) continue;
    // RegisterDeviceFeatures fills both maps under one lock, so a registered endpoint has an entry
    // here, though its feature list may be empty.
    auto it = featuresMap_.find(dev.vidPid);
    out[id] = it == featuresMap_.end() ? std::vector<DeviceFeatures>{} : it->second;
  }
  return out;
}

// Answers with the registered product id, so an endpoint that is listed but not registered fails
// just like an unknown one.
base::Result<std::int64_t> mmDeviceInfoService::GetDrevonDeviceFromMMDevice(const std::string& endpointId) {
  std::shared_lock g(mu_);
  auto it = existingDevices_.find(endpointId);
  if (it == existingDevices_.end() || !it->second.registered) return base::Fail(ErrDeviceNotFound());
  auto d = drevonDeviceMap_.find(it->second.vidPid);
  if (d == drevonDeviceMap_.end()) return base::Fail(ErrDeviceNotFound());
  return d->second;
}

// Needs no registration: it returns the combined id of any listed endpoint, even where the product
// lookup above fails.
base::Result<std::uint32_t> mmDeviceInfoService::GetDrevonPhysicalDeviceFromMMDevice(const std::string& endpointId) {
  std::shared_lock g(mu_);
  auto it = existingDevices_.find(endpointId);
  if (it == existingDevices_.end()) return base::Fail(ErrDeviceNotFound());
  return it->second.vidPid;
}

// Fails in two cases: no features were registered under the id, or they were but no endpoint
// carries it now. A successful result is therefore never empty, and its ids come in map order,
// sorted by endpoint id.
base::Result<std::vector<std::string>> mmDeviceInfoService::GetMMDevicesFromDrevonPhysicalDevice(std::uint32_t combinedId) {
  std::shared_lock g(mu_);
  if (!featuresMap_.contains(combinedId)) return base::Fail(ErrDeviceNotFound());
  std::vector<std::string> ids;
  for (const auto& [id, dev] : existingDevices_) {
    if (dev.vidPid == combinedId) ids.push_back(id);
  }
  if (ids.empty()) return base::Fail(ErrDeviceNotFound());
  return ids;
}

// Joins each endpoint's features with its product id and then with the device record's name. The
// two lookups take the lock themselves, so the caller must not hold it; the record search and the
// broadcast run without it.
void mmDeviceInfoService::SendFeaturesToTova() {
  auto features = GetFeaturesForAllDevices();
  base::LogInfo("MMDeviceInfoService broadcast features: %+v", features);
  std::vector<MMDeviceInfo> list;
  for (const auto& [id, f] : features) {
    auto pid = GetDrevonDeviceFromMMDevice(id);
    if (!pid) {
      base::LogDebug("DeviceId %v is not a kelvara device. Error: %v", id, pid.error());
      continue;
    }
    // Without device records every endpoint is skipped, and the empty list is still broadcast.
    if (!deviceService_) continue;
    auto device = deviceService_->FindByProductId(*pid);
    if (!device) {
      base::LogDebug("Error finding device for PID %v: %v", *pid, device.error());
      continue;
    }
    list.push_back({id, device->Name, f});
  }
  if (!eventManager_) return;
  if (auto st = eventManager_->BroadcastEvent(kEventMMDeviceMetadata, base::JsonAny(list)); !st) {
    base::LogError("error broadcasting metadata message: %v", st.error());
  }
}

// The same join as the broadcast, but returned to the caller and with the record's own Id added.
// An endpoint whose record cannot be found is left out; the others are still listed.
std::vector<MMDeviceApiInfo> mmDeviceInfoService::GetDeviceFeaturesForAllDevices() {
  std::vector<MMDeviceApiInfo> list;
  for (const auto& [id, f] : GetFeaturesForAllDevices()) {
    auto pid = GetDrevonDeviceFromMMDevice(id);
    if (!pid) {
      base::LogDebug("Error finding device for ID %v: %v", id, pid.error());
      continue;
    }
    if (!deviceService_) continue;
    auto device = deviceService_->FindByProductId(*pid);
    if (!device) {
      base::LogDebug("Error finding device for PID %v: %v", *pid, device.error());
      continue;
    }
    list.push_back({device->Id, id, device->Name, f});
  }
  return list;
}

void mmDeviceInfoService::RegisterMMDeviceRefreshCallback(MMDeviceRefreshCallback fn) {
  std::lock_guard g(mu_);
  mmDeviceRefreshCallbacks_.push_back(std::move(fn));
}

void mmDeviceInfoService::RegisterMurmelRefreshCallback(std::function<void()> fn) {
  std::lock_guard g(mu_);
  murmelRefreshCallbacks_.push_back(std::move(fn));
}

// Looks through the endpoints it is given, not the stored ones, and stops at the first integrated
// device. The callbacks thus run once per refresh however many such devices are present. One that
// a callback adds meanwhile goes into the stored list, not the copy, and first runs at a later
// refresh.
void mmDeviceInfoService::MurmelStatusRefresh(const EndpointMap& endpoints) {
  bool integrated = false;
  std::vector<std::function<void()>> callbacks;
  {
    std::shared_lock g(mu_);
    for (const auto& [id, vidPid] : endpoints) {
      auto it = featuresMap_.find(vidPid);
      if (it != featuresMap_.end() &&
          std::find(it->second.begin(), it->second.end(), kMurmelIntegratedDevice) != it->second.end()) {
        integrated = true;
        break;
      }
    }
    callbacks = murmelRefreshCallbacks_;
  }
  if (!integrated) return;
  for (const auto& cb : callbacks) cb();
}

}  // namespace core::mm_device_info
