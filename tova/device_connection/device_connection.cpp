// The device connection cache.
#include "tova/device_connection/device_connection.h"

#include <mutex>
#include <shared_mutex>

#include "lib/base/log.h"
#include "shared/eventing/message.h"
#include "shared/maputils/maputils.h"
#include "tova/loadouts/service.h"

namespace tova::device_connection {

namespace {

// Forwards each call unchanged to the hub's profile service, and shares ownership of it so that it
// lives at least as long as this adapter.
class hubLoadouts final : public loadoutsService {
 public:
  explicit hubLoadouts(std::shared_ptr<tova::loadouts::service> s) : s_(std::move(s)) {}
  base::Status SetEligible() override { return s_->SetEligible(); }
  base::Status SetDeviceFamilyEligible(const std::string& id) override { return s_->SetDeviceFamilyEligible(id); }
  void CreateDefaultLoadoutForConnectedDevice() override { s_->CreateDefaultLoadoutForConnectedDevice(); }

 private:
  std::shared_ptr<tova::loadouts::service> s_;
};

}  // namespace

std::shared_ptr<loadoutsService> FromLoadouts(std::shared_ptr<tova::loadouts::service> service) {
  return std::make_shared<hubLoadouts>(std::move(service));
}

// Built on the first call, which C++ makes thread-safe for a local static, and constant
// afterwards, so concurrent handlers read it without a lock.
const std::set<int64_t>& ProfileCapableDevices() {
  static const std::set<int64_t> ids = {161, 162, 203, 215, 232, 238, 242, 243, 245, 248, 252, 274, 275, 276, 277,
                                        278, 279, 302, 303, 314, 315, 316, 320, 328, 329, 330, 334, 335, 350, 351,
                                        352, 353, 355, 357, 358, 360, 362, 308, 310, 340, 324, 326, 364, 366};
  return ids;
}

const base::Error& ErrUnableToProcessDeviceUpdate() {
  static const base::Error err("Unable to process device update data");
  return err;
}

// The event manager is kept by reference and must outlive the service. Registration cannot happen
// here: weak_from_this is still empty until a shared_ptr owns the object.
deviceConnectionService::deviceConnectionService(eventing::IEventManager& eventManager,
                                                 std::shared_ptr<event_distribution::IEventDistributor> eventDistributor,
                                                 std::shared_ptr<loadoutsService> loadouts)
    : EventManager(eventManager), EventDistributor(std::move(eventDistributor)), LoadoutsService(std::move(loadouts)) {}

void deviceConnectionService::RegisterDeviceConnectedEvent() {
  // A strong pointer in the handler would keep the service alive as long as the registration.
  // lock() holds it for the length of one delivery, and a notice after its end does nothing.
  std::weak_ptr<deviceConnectionService> self = weak_from_this();
  EventManager.Register(std::string(kDeviceConnectedEvent), [self](const nlohmann::json& payload) {
    if (auto s = self.lock()) s->handleDeviceConnected(payload);
  });
}

void deviceConnectionService::makeEligible(int64_t deviceId, bool preConnect) {
  if (!ProfileCapableDevices().contains(deviceId)) return;
  if (auto st = LoadoutsService->SetEligible(); !st) {
    if (preConnect) {
      base::LogError("Error setting pivra eligibility in PreConnect: %w", st.error());
    } else {
      base::LogError("Error setting pivra eligibility in handleDeviceConnected: %w", st.error());
    }
  }
  // The family is passed as the model id in decimal: 161 becomes "161".
  if (auto st = LoadoutsService->SetDeviceFamilyEligible(std::to_string(deviceId)); !st) {
    if (preConnect) {
      base::LogError("Error setting pivra device family eligibility in PreConnect: %w", st.error());
    } else {
      base::LogError("Error setting pivra device family eligibility in handleDeviceConnected: %w", st.error());
    }
  }
  LoadoutsService->CreateDefaultLoadoutForConnectedDevice();
}

void deviceConnectionService::handleDeviceConnected(const nlohmann::json& payload) {
  module_ipc::DeviceConnectionData data;
  // A payload that does not decode stops here, so a partly filled record never reaches the
  // eligibility steps.
  if (auto st = maputils::DecodeWithTimeFields(payload, data); !st) {
    base::LogError("Invalid device connected message data: %#v\n", payload);
    return;
  }
  makeEligible(data.DeviceId, false);
}

// Nothing remembers which models were seen, so a device announced here and connected later goes
// through the steps twice.
void deviceConnectionService::PreConnect(const module_ipc::DevicePreConnectData& data) {
  makeEligible(data.DeviceId, true);
}

void deviceConnectionService::DrevonDevicePreConnectionComplete() {
  EventDistributor->BroadcastToGroup(event_distribution::ServiceGroup,
                                     eventing::EVENT_DREVON_DEVICE_PRECONNECTION_COMPLETE, nullptr);
}

base::Status deviceConnectionService::CacheDevices(const ::loadouts::UpdateDevicesPayloadV1& payload) {
  std::unique_lock lock(drevonEligibleDevicesMutex);
  if (payload.Version != 1 || payload.AppName != "drevon") return base::Fail(ErrUnableToProcessDeviceUpdate());
  // Filtered into a local list first: should a copy throw, the old list and flag are still
  // untouched. Devices 161, 999, 366 leave 161, 366.
  std::vector<::loadouts::LoadoutDeviceNoStatus> eligible;
  for (const auto& d : payload.Devices) {
    if (ProfileCapableDevices().contains(d.Id)) eligible.push_back(d);
  }
  drevonEligibleDevices = std::move(eligible);
  // Set even when no device passed the filter, and not set back by later calls; it tells "none
  // eligible" from "not told yet".
  drevonEligibleDevicesReady = true;
  return {};
}

// Returns a copy made while the shared lock is held, so list and flag belong together and a later
// CacheDevices does not alter what the caller has.
std::pair<std::vector<::loadouts::LoadoutDeviceNoStatus>, bool> deviceConnectionService::GetCachedLoadoutsEligibleDevices() {
  std::shared_lock lock(drevonEligibleDevicesMutex);
  return {drevonEligibleDevices, drevonEligibleDevicesReady};
}

}  // namespace tova::device_connection
