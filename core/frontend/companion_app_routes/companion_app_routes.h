// The UI API routes of the core's companion applications (their metadata, starting and
// stopping them, which ones this platform supports) and the background install of a device's
// companion software.
//
// The handler objects hold their services only; the launcher and the installer serialise their
// own work, so the routes run concurrently on the server's tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/domains/device.h"
#include "core/frontend/web/web.h"
#include "lib/base/error.h"
#include "shared/types/vyrel_types/types.h"

namespace core::models::device {
class DeviceModel;
}

namespace core::frontend::companion_app_routes {

struct CompanionAppsHandler {
  std::function<base::Result<vyrel_types::LaunchableDrevonAppMetadata>(const std::string& id)> GetLaunchableDrevonAppById;
  std::function<base::Status(const std::string& id)> LaunchDrevonApp;
  std::function<base::Status(const std::string& id)> StopDrevonApp;
  std::function<base::Status(const std::string& id)> LaunchDrevonAppUI;
  // App id to whether this platform runs it.
  std::function<base::Result<std::map<std::string, bool>>()> GetDrevonAppsSupportedMap;
};

struct BackgroundInstallHandler {
  std::function<base::Result<domains::Device>(std::int64_t deviceId)> Find;
  // Starts the install and returns at once; fails at once for a device without companion
  // software.
  std::function<base::Status(const domains::Device&)> DownloadAndInstall;
};

struct Handlers {
  CompanionAppsHandler CompanionApps;
  BackgroundInstallHandler BackgroundInstall;
};

// The process's companion-app launcher and the core database; the stored device records and
// the process's background installer, finding devices in `devices`.
Handlers ProcessHandlers(std::shared_ptr<models::device::DeviceModel> devices);

// "/drevonApp/{uuid}" (GET), its "/start", "/stop" and "/startUI" (POST), GET
// "/drevonApps/supported" and POST "/backgroundInstall/([0-9]+)".
void RegisterRoutes(web::Server& server, Handlers handlers);

}  // namespace core::frontend::companion_app_routes
