// Universal triggers of configurations: when a configuration is deployed, the triggers last
// handed to the hub for its device are removed there and the configuration's own are added.
//
// The proxy remembers, per device, what it last added. A device with an entry differs from one
// without: only the former causes a removal. An entry holds a list (possibly empty) or no list at
// all, which is what a failed deployment leaves; no list is sent as JSON null, an empty one as [].
// The cache lives in memory only, for the life of the process.
//
// Each cache operation takes the cache's lock for its own duration; the exchange as a whole takes
// none, and two deployments for one device are ordered by the caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/domains/configuration.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "shared/types/keyloom/universal_trigger.h"

namespace core::utils::core_module_ipc {
class ICoreModuleIPC;
}

namespace core::models::universal_trigger {

using TriggerList = std::optional<std::vector<keyloom::UniversalTrigger>>;

class ConfigBoundUTs {
 public:
  void Clear();
  void Put(std::int64_t deviceId, TriggerList list);
  // The stored list and whether the device has an entry.
  std::pair<TriggerList, bool> Get(std::int64_t deviceId) const;

 private:
  std::map<std::int64_t, TriggerList> uts;  // guarded by mtx
  mutable base::RWMutex mtx;
};

class universalTriggerProxy {
 public:
  // Hub calls go through `hub` (the process-wide input-listener calls when null).
  explicit universalTriggerProxy(std::shared_ptr<core::utils::core_module_ipc::ICoreModuleIPC> hub = nullptr);

  // Replaces the device's triggers on the hub by the configuration's, resolved to their
  // commands' local ids. The configuration is not changed. Errors come back unchanged.
  base::Status LoadUniversalTriggersForConfig(const domains::Configuration& config);
  ConfigBoundUTs& Bound() { return bound_; }

 private:
  std::shared_ptr<core::utils::core_module_ipc::ICoreModuleIPC> hub() const;

  std::shared_ptr<core::utils::core_module_ipc::ICoreModuleIPC> hub_;
  ConfigBoundUTs bound_;
};

// The package-wide proxy, created empty on first use.
universalTriggerProxy& UniversalTriggerProxy();

}  // namespace core::models::universal_trigger
