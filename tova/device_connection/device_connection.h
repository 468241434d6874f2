// The device connection cache: turns the core's device notices into profile eligibility and
// default-profile creation, and keeps the core's list of profile-capable devices for the client.
//
// Profiles are offered only to users who own one of the profile-capable device models (a fixed
// table of the core's model ids, built once). A model of the table, announced by the core's
// pre-connection pass or connected later ("deviceConnected" on the hub's event bus), makes
// profiles eligible, marks its device family eligible and creates the default profile; each of
// the three steps runs even when the one before it failed.
//
// Notices arrive on request tasks and event-bus tasks at once: the cached list and its ready
// flag change together under drevonEligibleDevicesMutex (exclusive to replace, shared to read);
// the eligibility calls rely on the profile service's own locking.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/loadouts/loadouts.h"
#include "shared/module_ipc/types.h"

namespace tova::loadouts {
class service;
}

namespace tova::device_connection {

// The profile service's operations the cache uses.
class loadoutsService {
 public:
  virtual ~loadoutsService() = default;
  virtual base::Status SetEligible() = 0;
  virtual base::Status SetDeviceFamilyEligible(const std::string& deviceId) = 0;
  virtual void CreateDefaultLoadoutForConnectedDevice() = 0;
};
std::shared_ptr<loadoutsService> FromLoadouts(std::shared_ptr<tova::loadouts::service> service);

// The core's model ids of the profile-capable devices.
const std::set<int64_t>& ProfileCapableDevices();

inline constexpr std::string_view kDeviceConnectedEvent = "deviceConnected";

// The cache's answer to a refused device list.
const base::Error& ErrUnableToProcessDeviceUpdate();  // "Unable to process device update data"

class deviceConnectionService : public std::enable_shared_from_this<deviceConnectionService> {
 public:
  // Not ready, with an empty list.
  deviceConnectionService(eventing::IEventManager& eventManager,
                          std::shared_ptr<event_distribution::IEventDistributor> eventDistributor,
                          std::shared_ptr<loadoutsService> loadouts);

  // Registers the "deviceConnected" handler; once, right after construction (the service is
  // held by a shared_ptr; the handler holds it weakly).
  void RegisterDeviceConnectedEvent();
  // Eligibility for a device the core is about to connect.
  void PreConnect(const module_ipc::DevicePreConnectData& data);
  // Tells the service group (the start-up gate among its listeners) that the pass has ended.
  void DrevonDevicePreConnectionComplete();
  // Accepts version 1 from "drevon" only: the devices of the table, in payload order, replace
  // the list and the cache is ready. Anything else fails and changes nothing.
  base::Status CacheDevices(const ::loadouts::UpdateDevicesPayloadV1& payload);
  // The list and whether the core has sent one yet.
  std::pair<std::vector<::loadouts::LoadoutDeviceNoStatus>, bool> GetCachedLoadoutsEligibleDevices();

  void handleDeviceConnected(const nlohmann::json& payload);

 private:
  // The three eligibility steps for a model of the table; `preConnect` picks the log texts.
  void makeEligible(int64_t deviceId, bool preConnect);

  eventing::IEventManager& EventManager;
  std::shared_ptr<event_distribution::IEventDistributor> EventDistributor;
  std::shared_ptr<loadoutsService> LoadoutsService;
  base::RWMutex drevonEligibleDevicesMutex;
  bool drevonEligibleDevicesReady = false;                                // guarded by the lock above
  std::vector<::loadouts::LoadoutDeviceNoStatus> drevonEligibleDevices;  // guarded by the lock above
};

}  // namespace tova::device_connection
