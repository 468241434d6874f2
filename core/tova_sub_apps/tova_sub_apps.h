// A view of the hub's sub-application table: which sibling sub-applications are enabled and
// ready, where their APIs listen, callbacks when a named one becomes ready or is disabled, and
// GET requests to a sibling's API. Refreshed from the hub's "subApps" route at start and on each
// of the hub's five sub-application events, never on a timer.
//
// Lock: `subAppsMutex_` (reader/writer) guards the record, client and callback maps. A refresh
// holds the write lock across its hub request (up to the 70 s transport time-out), so readers
// and registrations wait for it. Get holds the read lock across the sibling's request. The ready
// and disabled callbacks run after the lock is released, so they may read the view (Get,
// IsSubAppReady) and register callbacks; a refresh may have run between the event's refresh and
// a callback.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tova_sub_apps/sub_apps_view.h"
#include "lib/base/sync.h"
#include "shared/module_ipc/module_ipc.h"
#include "shared/types/sub_app_types/sub_app_types.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}
namespace eventing {
class IEventManager;
}

namespace core::tova_sub_apps {

// A sibling's API: `address` with its scheme; `nonTLS` when it does not begin with "https".
struct api {
  std::string address;
  module_ipc::SecurityOptions securityOptions;  // the sibling's certificate, no bearer token
  bool nonTLS = false;

  // GET "%s/%s" of the address and the route: plain HTTP through the core's shared client, or
  // TLS pinned to the sibling's certificate.
  module_ipc::IpcResponse Get(const std::string& route) const;
};

// The client of an enabled and ready record (its address rules in the .cpp).
api ApiFor(const sub_app_types::SubApp& record);

class tovaSubAppsService : public SubAppsView, public std::enable_shared_from_this<tovaSubAppsService> {
 public:
  tovaSubAppsService(std::shared_ptr<eventing::IEventManager> eventManager,
                     std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> tovaApi)
      : eventManager_(std::move(eventManager)), tovaApi_(std::move(tovaApi)) {}

  // Registers EVENT_SUB_APP_CREATED, _SHUTDOWN, _STARTING, _DISABLE and _READY, then fetches
  // the table once.
  void Initialize();

  void RegisterSubAppDisabledCallback(const std::string& name, std::function<void()> callback) override;
  void RegisterSubAppReadyCallback(const std::string& name, std::function<void()> callback) override;
  // False for a name the hub never reported.
  bool IsSubAppEnabled(const std::string& name);
  bool IsSubAppReady(const std::string& name) override;
  // The sibling's answer; "sub app not ready" (status 0) without a client for the name.
  module_ipc::IpcResponse Get(const std::string& name, const std::string& route) override;

  // One sub-application event: refresh, then (for disable and ready) the callbacks of the
  // payload's subAppName in registration order.
  enum class callbackKind { kNone, kDisabled, kReady };
  void handleSubAppEvent(const nlohmann::json& data, callbackKind kind);
  void refresh();

 private:
  std::shared_ptr<eventing::IEventManager> eventManager_;
  std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> tovaApi_;
  base::RWMutex subAppsMutex_;
  std::map<std::string, sub_app_types::SubApp> subApps_;  // guarded by subAppsMutex_
  std::map<std::string, api> subAppApis_;                  // guarded by subAppsMutex_
  std::map<callbackKind, std::map<std::string, std::vector<std::function<void()>>>> subAppCallbacks_;  // guarded by subAppsMutex_
};

}  // namespace core::tova_sub_apps
