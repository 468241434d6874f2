// The core's start-up steps that build the clip service's hub connection and small services,
// each called by its step of the services phase. Where the clip service is not supported (the
// configuration's gate, shut on this platform) the clip database and the clip event socket are
// not made; everything else is built at every start, and registrations on the clip socket's
// registry wait there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/config/config.h"
#include "shared/eventing/event_manager.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace orvane {

// Pushes a named shutdown callback with the stack's default time limit.
using PushShutdown = std::function<void(std::string name, std::function<void()> fn)>;

// Step 1: the clip settings with no hub instance yet and this platform's audio-device source.
// Raises "error creating reelmark config : %s".
void InitializeReelmarkConfig();
// Step 2: the clip database, only where the clip service is supported. Logged on failure.
void OpenReelmarkDatabase(const core::config::ConfigI& config);
// Step 5: the clip module client with the hub's certificate and token (the address read from
// the configuration at each request), over an empty client cache.
void BuildReelmarkModuleIpc(const std::shared_ptr<core::config::ConfigI>& config);
// Step 33: the clip error reports.
void InitReelmarkErrorReports();
// Step 34: the clip service's own hub API instance, its localization and its user service.
std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> BuildReelmarkHubClients(
    const core::config::ConfigI& config);
// Step 37: the clip log-in and log-out registrations on the core's main socket.
void RegisterReelmarkUserSessionEvents();
// Step 47 (its socket): only where the clip service is supported, the clip event socket, which
// takes over the registrations waiting for it, and its "reelmarkEventManager" push; `onError`
// is called once the socket is lost for good. Null otherwise and when it cannot be built.
std::shared_ptr<eventing::eventManager> BuildReelmarkEventSocket(const core::config::ConfigI& config,
                                                                 std::function<void()> onError,
                                                                 const PushShutdown& push);
// Step 89: the promotional content source for the clip routes over the configuration's two base
// addresses, test content while the giveaways-test-data setting is on.
void BuildReelmarkPromos(const std::shared_ptr<core::config::ConfigI>& config);
void BuildReelmarkPromos(const std::shared_ptr<core::config::ConfigI>& config, std::string testBase, std::string base);

}  // namespace orvane
