// The application, application-information and keyboard routes and their handlers.
#include "core/frontend/application_routes/application_routes.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/devices.h"
#include "core/domains/configuration.h"
#include "core/domains/device.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/app_metadata/app_metadata.h"
#include "core/models/application/application.h"
#include "core/models/application/application_detector/application_detector.h"
#include "core/utils/keyboardregion/keyboardregion.h"
#include "lib/base/log.h"

namespace core::frontend::application_routes {

namespace {

namespace comm = communication;
using comm::errorOf;
using comm::keyed;
using web::kUUIDGroup;

// The launcher's report of the keyboard input source.
struct KeyboardLayout {
  std::string Region;
  static base::JsonFields JsonDecl() { return {"KeyboardLayout", {base::JsonField<&KeyboardLayout::Region>("region")}}; }
};

// The association routes answer for themselves: {} or the hidden error, both with status 200.
web::RouteAnswer plainAnswer(const base::Status& st) { return comm::handleResponse("", {}, errorOf(st)); }

void registerApplications(web::Server& server, std::shared_ptr<const ApplicationsHandler> h) {
  server.addRoute("/applications", "GET", comm::noParamsHandler([h]() -> comm::Outcome {
                    auto user = h->CurrentUser();
                    if (!user) return {"applications", {}, user.error()};
                    auto apps = h->ApplicationsService->ApplicationsForUser(user->Id);
                    if (!apps) return {"applications", {}, apps.error()};
                    return {"applications", *apps, {}};
                  }));
  server.addRoute("/application", "POST",
                  comm::domainHandler<domains::Application>([h](domains::Application& body) -> comm::Outcome {
                    auto user = h->CurrentUser();
                    if (!user) return {"application", {}, user.error()};
                    // The client's image text is never taken: the model finds the game's own.
                    auto app = h->ApplicationsService->Create(user->Id, body.Name, body.Path, "", body.LibraryPath,
                                                              body.LibraryGameUniqueId, body.SpecialIconCss,
                                                              body.ScannerId);
                    if (!app) return {"application", {}, app.error()};
                    return {"application", *app, {}};
                  }));
  server.addRoute("/application/deployConfigs", "POST",
                  comm::domainHandler<domains::Application>([h](domains::Application& body) -> comm::Outcome {
                    if (h->QueueApplicationPath) (void)h->QueueApplicationPath(body.Path);
                    return {};
                  }));
  // Groups: application id, then configuration id (and the software name between them).
  server.addRoute(web::UUIDRoute("/application/", "/associateConfiguration/") + std::string(kUUIDGroup), "POST",
                  web::TextHandler(2, [h](const std::vector<std::string>& a) {
                    return plainAnswer(h->ApplicationsService->AssociateAppToConfig(a[0], a[1]));
                  }));
  server.addRoute(web::UUIDRoute("/application/", "/dissociateConfiguration/") + std::string(kUUIDGroup), "POST",
                  web::TextHandler(2, [h](const std::vector<std::string>& a) {
                    return plainAnswer(h->ApplicationsService->DissociateAppFromConfig(a[0], a[1]));
                  }));
  server.addRoute(web::UUIDRoute("/application/", "/associateSoftwareConfiguration/([a-zA-Z0-9]+)/") + std::string(kUUIDGroup),
                  "POST", web::TextHandler(3, [h](const std::vector<std::string>& a) {
                    return plainAnswer(h->ApplicationsService->AssociateAppToSoftwareConfig(a[0], a[2], a[1]));
                  }));
  server.addRoute(web::UUIDRoute("/application/", "/dissociateSoftwareConfiguration/([a-zA-Z0-9]+)"), "POST",
                  web::TextHandler(2, [h](const std::vector<std::string>& a) {
                    return plainAnswer(h->ApplicationsService->DissociateAppFromSoftwareConfig(a[0], a[1]));
                  }));
  server.addRoute(web::UUIDRoute("/application/"), "DELETE", comm::stringidHandler([h](const std::string& id) -> comm::Outcome {
                    return {"", {}, errorOf(h->ApplicationsService->Delete(id))};
                  }));
}

void registerKeyboard(web::Server& server, std::shared_ptr<const KeyboardRegionHandler> h) {
  server.addRoute("/keyboardRegion", "GET", comm::noParamsHandler([h]() -> comm::Outcome {
                    auto [region, st] = h->KeyboardRegionService->GetRegionFromClient();
                    return {"region", region, errorOf(st)};
                  }));
  server.addRoute("/keyboardRegion/regionChanged", "POST",
                  comm::domainHandler<KeyboardLayout>([h](KeyboardLayout& body) -> comm::Outcome {
                    auto [layout, st] = h->KeyboardRegionService->SetRegionFromClient(body.Region);
                    // The client reads the answer under the region exactly as it posted it.
                    return {body.Region, layout, errorOf(st)};
                  }));
  server.addRoute("/keyboardLayoutFallback/([0-9]+)", "GET", comm::idHandler([](std::int64_t deviceId) -> comm::Outcome {
                    base::LogDebug("keyboardLayoutFallback");
                    auto layout = db::MustGetLayoutIdForDevice(deviceId);
                    if (!layout) {
                      base::LogDebug("keyboardLayoutFallback err: %v", layout.error());
                      return {"layout_id", {}, layout.error()};
                    }
                    return {"layout_id", *layout, {}};
                  }));
  server.addRoute("/keyboardLayoutFallback/set", "POST",
                  comm::domainHandler<domains::KeyboardLayoutFallback>(
                      [](domains::KeyboardLayoutFallback& body) -> comm::Outcome {
                        return {"", {}, errorOf(db::AddOrSetLayoutIdForDevice(body.DeviceId, body.LayoutId))};
                      }));
}

}  // namespace

Handlers ProcessHandlers(std::shared_ptr<models::application::application_detector::applicationDetectorService> detector,
                         std::shared_ptr<models::app_metadata::AppMetadata> metadata) {
  Handlers h;
  h.Applications.ApplicationsService = models::application::Instance();
  h.Applications.CurrentUser = []() -> base::Result<models::user::User> {
    auto users = models::user::Service();
    if (!users) return base::Fail("no user service");
    return users->GetCurrent();
  };
  h.Applications.QueueApplicationPath = [detector](std::string path) {
    return detector && detector->QueueApplicationPath(std::move(path));
  };
  h.AppMetadata.GetAppInfo = [metadata]() -> base::Result<db::keyvalue_datastore::AppInfo> {
    if (!metadata) return base::Fail("no application metadata");
    return metadata->GetAppInfo();
  };
  h.KeyboardRegion.KeyboardRegionService = utils::keyboardregion::KeyboardRegionService();
  return h;
}

void RegisterRoutes(web::Server& server, Handlers handlers) {
  registerApplications(server, std::make_shared<const ApplicationsHandler>(std::move(handlers.Applications)));
  auto metadata = std::make_shared<const AppMetadataHandler>(std::move(handlers.AppMetadata));
  server.addRoute("/appInfo", "GET", comm::noParamsHandler([metadata]() -> comm::Outcome {
                    auto info = metadata->GetAppInfo();
                    if (!info) return {"application_info", {}, info.error()};
                    return {"application_info", *info, {}};
                  }));
  registerKeyboard(server, std::make_shared<const KeyboardRegionHandler>(std::move(handlers.KeyboardRegion)));
}

}  // namespace core::frontend::application_routes
