// The main API's handler records for the applications' own key store, the sub-applications'
// in-game overlays, the vision game-event companion and the window information. Each record
// holds interfaces of the services it calls (the From* functions see the hub's services through
// them), keeps no state and turns one or two calls into a handler result.
//
// Key store failures map by error identity along the chain: the store's two validation errors
// 400, its "app/key pair not found" 404, anything else 500. Overlays draw nothing on this
// platform, but the host's queues still take and refuse show requests. The companion's two
// routes answer at once; its service runs them in the background and logs its own failures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/escape.h"
#include "lib/base/json.h"
#include "lib/base/json_any.h"
#include "shared/types/overlays/overlays.h"
#include "tova/app_key_store/app_key_store.h"
#include "tova/publicapi/responses.h"

namespace tova::overlay_notification {
class gameOverlay;
}
namespace tova::cvvyrel {
class cvvyrelService;
}
namespace tova::app_window_parser {
class appWindowParserService;
}

namespace tova::publicapi {

// ---- App key store -------------------------------------------------------------------------

class appKeyStoreService {
 public:
  virtual ~appKeyStoreService() = default;
  virtual base::Result<app_key_store::Entry> GetAppKeyPair(const std::string& app, const std::string& key) = 0;
  virtual base::Result<std::vector<app_key_store::Entry>> GetAllKeysForApp(const std::string& app) = 0;
  virtual base::Result<app_key_store::SetResult> SetAppKey(const std::string& app, const std::string& key,
                                                           const std::string& value) = 0;
  virtual base::Result<bool> DeleteAppKey(const std::string& app, const std::string& key) = 0;
};
std::shared_ptr<appKeyStoreService> FromAppKeyStore(std::shared_ptr<app_key_store::Service> store);

struct appKeyStorePutPayload {
  std::string App;
  std::string Key;
  std::string Value;
  static base::JsonFields JsonDecl();
};

struct AppKeyStoreHandler {
  std::shared_ptr<appKeyStoreService> AppKeyStoreService;

  // With the query key "key" present (even empty) the one pair under "appKey", else the app's
  // pairs under "keys"; an absent "app" counts as empty.
  HandlerResult handleGet(const base::url::Values& query) const;
  HandlerResult handleGetAppKeyPair(const std::string& app, const std::string& key) const;
  HandlerResult handleGetAllKeysForApp(const std::string& app) const;
  // 201 when the pair was created, 200 when its value was replaced; "appKey": the stored pair.
  HandlerResult handlePut(appKeyStorePutPayload& payload) const;
  // The empty form, also when no such pair was there.
  HandlerResult handleDelete(const base::url::Values& query) const;
  static int statusCodeForError(const base::Error& err);
};

// ---- Overlays ------------------------------------------------------------------------------

class overlayService {
 public:
  virtual ~overlayService() = default;
  virtual base::Status RegisterOverlays(const std::string& productName, const std::vector<overlays::OverlayData>& list) = 0;
  virtual base::Result<base::JsonAny> GetAllOverlays() = 0;
  virtual base::Result<base::JsonAny> GetProductOverlays(const std::string& productName) = 0;
  virtual base::Status UpdateOverlaySetting(const std::string& product, const std::string& overlayName, bool value) = 0;
  virtual base::Status UpdateOverlayProductSetting(const std::string& product, bool value) = 0;
  virtual base::Status UpdateOverlayPositionSetting(const std::string& product, const std::string& overlayName,
                                                    overlays::OverlayPosition position) = 0;
  virtual base::Status UpdateAllOverlaysPositionSetting(const std::string& product, overlays::OverlayPosition position) = 0;
  virtual base::Status QueueOverlay(const std::string& subAppId, const std::string& overlayName,
                                    const overlays::ShowOverlayPayload& payload) = 0;
  virtual base::Result<bool> ShowFeedbackOverlay(const std::string& subAppId, const std::string& overlayName,
                                                 const overlays::ShowFeedbackOverlayPayload& payload) = 0;
};
std::shared_ptr<overlayService> FromGameOverlay(std::shared_ptr<overlay_notification::gameOverlay> host);

// An absent key leaves that setting as it is.
struct OverlaySettingsData {
  std::optional<std::int64_t> Enabled;
  std::optional<overlays::OverlayPosition> Position;
  static base::JsonFields JsonDecl();
};

struct GameOverlayHandler {
  std::shared_ptr<overlayService> Service;

  // Under the body's productName, or its subAppId when that is empty.
  HandlerResult RegisterOverlays(overlays::RegisterOverlaysPayload& payload) const;
  // "get_overlay_settings" / "get_product_overlays_settings": the host's answer, the empty form
  // when it answers nothing.
  HandlerResult GetAllOverlays() const;
  HandlerResult GetProductOverlays(const std::string& productName) const;
  // Product-wide when `overlayName` is empty, else for that overlay: "enabled" first, then
  // "position", each only when present; the first failing update answers 500.
  HandlerResult UpdateOverlaySettings(const std::string& productName, const std::string& overlayName,
                                      OverlaySettingsData& settings) const;
  // Queued without waiting, the product name as the sub-application; a priority outside 0-2 or
  // a full queue answers 500.
  HandlerResult ShowOverlay(const std::string& productName, const std::string& overlayName,
                            overlays::ShowOverlayPayload& payload) const;
  HandlerResult ShowFeedbackOverlay(const std::string& productName, const std::string& overlayName,
                                    overlays::ShowFeedbackOverlayPayload& payload) const;
};

// ---- The vision game-event companion -------------------------------------------------------

class cvVyrelService {
 public:
  virtual ~cvVyrelService() = default;
  // Both return at once.
  virtual void StartCVVyrel(const std::string& gameName, const std::string& packageOptions) = 0;
  virtual void StopCVVyrel() = 0;
};
std::shared_ptr<cvVyrelService> FromCVVyrel(std::shared_ptr<cvvyrel::cvvyrelService> companion);

struct CVVyrelStartPayload {
  std::string GameName;
  std::string PackageOptions;
  static base::JsonFields JsonDecl();
};

struct CVVyrelHandler {
  std::shared_ptr<cvVyrelService> CVVyrelService;
  // The empty form, at once, whatever becomes of the companion.
  HandlerResult StartCVVyrel(CVVyrelStartPayload& payload) const;
  HandlerResult StopCVVyrel() const;
};

// ---- Window information --------------------------------------------------------------------

struct WindowInformation {
  std::string App;
  std::uint32_t Pid = 0;
  std::uint64_t AppHwnd = 0;
  static base::JsonFields JsonDecl();
};

class windowParserService {
 public:
  virtual ~windowParserService() = default;
  virtual base::Result<WindowInformation> GetWindowInformation(std::uint64_t hwnd) = 0;
};
std::shared_ptr<windowParserService> FromWindowParser(std::shared_ptr<app_window_parser::appWindowParserService> parser);

struct WindowInformationRequest {
  std::uint64_t Hwnd = 0;
  static base::JsonFields JsonDecl();
};

struct AppWindowParserHandler {
  std::shared_ptr<windowParserService> Service;
  // "windowInformation": the owner of the window (empty on this platform), else 500.
  HandlerResult GetWindowInformation(WindowInformationRequest& request) const;
};

}  // namespace tova::publicapi
