// The companion-application and background-install routes and their handlers.
#include "core/frontend/companion_app_routes/companion_app_routes.h"

#include <memory>
#include <string_view>
#include <utility>

#include "core/db/device_tables.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/device/device.h"
#include "core/models/drevon_app_launch/drevon_app_launch.h"
#include "core/utils/background_software_install/background_software_install.h"

namespace core::frontend::companion_app_routes {

namespace {

namespace comm = communication;
using comm::errorOf;
using comm::keyed;

std::string appRoute(std::string_view after = "") { return "/drevonApp/" + std::string(web::kUUIDGroup) + std::string(after); }

void registerCompanionApps(web::Server& server, std::shared_ptr<const CompanionAppsHandler> h) {
  server.addRoute(appRoute(), "GET", comm::stringidHandler([h](const std::string& id) {
                    return keyed("launchableDrevonAppMetadata", h->GetLaunchableDrevonAppById(id));
                  }));
  server.addRoute(appRoute("/start"), "POST", comm::stringidHandler([h](const std::string& id) -> comm::Outcome {
                    return {"", {}, errorOf(h->LaunchDrevonApp(id))};
                  }));
  server.addRoute(appRoute("/stop"), "POST", comm::stringidHandler([h](const std::string& id) -> comm::Outcome {
                    return {"", {}, errorOf(h->StopDrevonApp(id))};
                  }));
  server.addRoute(appRoute("/startUI"), "POST", comm::stringidHandler([h](const std::string& id) -> comm::Outcome {
                    return {"", {}, errorOf(h->LaunchDrevonAppUI(id))};
                  }));
  server.addRoute("/drevonApps/supported", "GET", comm::noParamsHandler([h] {
                    return keyed("launchableDrevonAppsSupported", h->GetDrevonAppsSupportedMap());
                  }));
}

}  // namespace

Handlers ProcessHandlers(std::shared_ptr<models::device::DeviceModel> devices) {
  namespace launch = models::drevon_app_launch;
  Handlers h;
  h.CompanionApps = {.GetLaunchableDrevonAppById = [](const std::string& id) { return db::GetLaunchableDrevonAppById(id); },
                     .LaunchDrevonApp = [](const std::string& id) { return launch::LaunchDrevonApp(id); },
                     .StopDrevonApp = [](const std::string& id) { return launch::StopDrevonApp(id); },
                     .LaunchDrevonAppUI = [](const std::string& id) { return launch::LaunchDrevonAppUI(id); },
                     .GetDrevonAppsSupportedMap = [] { return db::GetDrevonAppsSupportedMap(); }};
  h.BackgroundInstall = {.Find = [devices](std::int64_t id) { return devices->Find(id); },
                         .DownloadAndInstall = [](const domains::Device& d) {
                           return utils::background_software_install::DownloadAndInstall(d);
                         }};
  return h;
}

void RegisterRoutes(web::Server& server, Handlers handlers) {
  registerCompanionApps(server, std::make_shared<const CompanionAppsHandler>(std::move(handlers.CompanionApps)));
  auto install = std::make_shared<const BackgroundInstallHandler>(std::move(handlers.BackgroundInstall));
  server.addRoute("/backgroundInstall/([0-9]+)", "POST", comm::idHandler([install](std::int64_t id) -> comm::Outcome {
                    auto device = install->Find(id);
                    if (!device) return {"background_software_install", {}, device.error()};
                    return {"background_software_install", {}, errorOf(install->DownloadAndInstall(*device))};
                  }));
}

}  // namespace core::frontend::companion_app_routes
