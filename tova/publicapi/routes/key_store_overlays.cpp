// The main API's key store, overlay, vision companion and window information handlers.
#include "tova/publicapi/routes/key_store_overlays.h"

#include <limits>

#include "tova/app_window_parser/app_window_parser.h"
#include "tova/cvvyrel/cvvyrel.h"
#include "tova/overlay_notification/overlay_notification.h"

namespace tova::publicapi {

using base::JsonField;

// ---- App key store -------------------------------------------------------------------------

std::shared_ptr<appKeyStoreService> FromAppKeyStore(std::shared_ptr<app_key_store::Service> store) {
  class Adapter final : public appKeyStoreService {
   public:
    explicit Adapter(std::shared_ptr<app_key_store::Service> s) : s_(std::move(s)) {}
    base::Result<app_key_store::Entry> GetAppKeyPair(const std::string& app, const std::string& key) override {
      return s_->GetAppKeyPair(app, key);
    }
    base::Result<std::vector<app_key_store::Entry>> GetAllKeysForApp(const std::string& app) override {
      return s_->GetAllKeysForApp(app);
    }
    base::Result<app_key_store::SetResult> SetAppKey(const std::string& app, const std::string& key,
                                                     const std::string& value) override {
      return s_->SetAppKey(app, key, value);
    }
    base::Result<bool> DeleteAppKey(const std::string& app, const std::string& key) override {
      return s_->DeleteAppKey(app, key);
    }

   private:
    std::shared_ptr<app_key_store::Service> s_;
  };
  return std::make_shared<Adapter>(std::move(store));
}

base::JsonFields appKeyStorePutPayload::JsonDecl() {
  using T = appKeyStorePutPayload;
  return {"appKeyStorePutPayload",
          {JsonField<&T::App>("app"), JsonField<&T::Key>("key"), JsonField<&T::Value>("value")}};
}

int AppKeyStoreHandler::statusCodeForError(const base::Error& err) {
  if (err.Is(app_key_store::ErrEmptyPair()) || err.Is(app_key_store::ErrEmptyApp())) return 400;
  if (err.Is(app_key_store::ErrPairNotFound())) return 404;
  return 500;
}

HandlerResult AppKeyStoreHandler::handleGet(const base::url::Values& query) const {
  const std::string app = base::url::Get(query, "app");
  if (query.contains("key")) return handleGetAppKeyPair(app, base::url::Get(query, "key"));
  return handleGetAllKeysForApp(app);
}

HandlerResult AppKeyStoreHandler::handleGetAppKeyPair(const std::string& app, const std::string& key) const {
  auto entry = AppKeyStoreService->GetAppKeyPair(app, key);
  if (!entry) return MakeResult("appKey", {}, statusCodeForError(entry.error()), entry.error());
  return MakeResult("appKey", *entry);
}

HandlerResult AppKeyStoreHandler::handleGetAllKeysForApp(const std::string& app) const {
  auto entries = AppKeyStoreService->GetAllKeysForApp(app);
  if (!entries) return MakeResult("keys", {}, statusCodeForError(entries.error()), entries.error());
  return MakeResult("keys", *entries);
}

HandlerResult AppKeyStoreHandler::handlePut(appKeyStorePutPayload& payload) const {
  auto stored = AppKeyStoreService->SetAppKey(payload.App, payload.Key, payload.Value);
  if (!stored) return MakeResult("appKey", {}, statusCodeForError(stored.error()), stored.error());
  return MakeResult("appKey", stored->entry, stored->created ? 201 : 200);
}

HandlerResult AppKeyStoreHandler::handleDelete(const base::url::Values& query) const {
  auto deleted = AppKeyStoreService->DeleteAppKey(base::url::Get(query, "app"), base::url::Get(query, "key"));
  if (!deleted) return MakeResult("", {}, statusCodeForError(deleted.error()), deleted.error());
  return {};
}

// ---- Overlays ------------------------------------------------------------------------------

std::shared_ptr<overlayService> FromGameOverlay(std::shared_ptr<overlay_notification::gameOverlay> host) {
  class Adapter final : public overlayService {
   public:
    explicit Adapter(std::shared_ptr<overlay_notification::gameOverlay> s) : s_(std::move(s)) {}
    base::Status RegisterOverlays(const std::string& productName, const std::vector<overlays::OverlayData>& list) override {
      return s_->RegisterOverlays(productName, list);
    }
    base::Result<base::JsonAny> GetAllOverlays() override { return s_->GetAllOverlays(); }
    base::Result<base::JsonAny> GetProductOverlays(const std::string& productName) override {
      return s_->GetProductOverlays(productName);
    }
    base::Status UpdateOverlaySetting(const std::string& product, const std::string& overlayName, bool value) override {
      return s_->UpdateOverlaySetting(product, overlayName, value);
    }
    base::Status UpdateOverlayProductSetting(const std::string& product, bool value) override {
      return s_->UpdateOverlayProductSetting(product, value);
    }
    base::Status UpdateOverlayPositionSetting(const std::string& product, const std::string& overlayName,
                                              overlays::OverlayPosition position) override {
      return s_->UpdateOverlayPositionSetting(product, overlayName, position);
    }
    base::Status UpdateAllOverlaysPositionSetting(const std::string& product, overlays::OverlayPosition position) override {
      return s_->UpdateAllOverlaysPositionSetting(product, position);
    }
    base::Status QueueOverlay(const std::string& subAppId, const std::string& overlayName,
                              const overlays::ShowOverlayPayload& payload) override {
      return s_->QueueOverlay(subAppId, overlayName, payload);
    }
    base::Result<bool> ShowFeedbackOverlay(const std::string& subAppId, const std::string& overlayName,
                                           const overlays::ShowFeedbackOverlayPayload& payload) override {
      return s_->ShowFeedbackOverlay(subAppId, overlayName, payload);
    }

   private:
    std::shared_ptr<overlay_notification::gameOverlay> s_;
  };
  return std::make_shared<Adapter>(std::move(host));
}

base::JsonFields OverlaySettingsData::JsonDecl() {
  return {"OverlaySettingsData",
          {JsonField<&OverlaySettingsData::Enabled>("enabled"), JsonField<&OverlaySettingsData::Position>("position")}};
}

HandlerResult GameOverlayHandler::RegisterOverlays(overlays::RegisterOverlaysPayload& payload) const {
  const std::string& product = payload.ProductName.empty() ? payload.SubAppId : payload.ProductName;
  if (auto st = Service->RegisterOverlays(product, payload.Overlays); !st) return MakeResult("", {}, 500, st.error());
  return {};
}

HandlerResult GameOverlayHandler::GetAllOverlays() const {
  auto answer = Service->GetAllOverlays();
  if (!answer) return MakeResult("get_overlay_settings", {}, 500, answer.error());
  return MakeResult("get_overlay_settings", std::move(*answer));
}

HandlerResult GameOverlayHandler::GetProductOverlays(const std::string& productName) const {
  auto answer = Service->GetProductOverlays(productName);
  if (!answer) return MakeResult("get_product_overlays_settings", {}, 500, answer.error());
  return MakeResult("get_product_overlays_settings", std::move(*answer));
}

HandlerResult GameOverlayHandler::UpdateOverlaySettings(const std::string& productName, const std::string& overlayName,
                                                        OverlaySettingsData& settings) const {
  const bool perOverlay = !overlayName.empty();
  if (settings.Enabled) {
    const bool enabled = *settings.Enabled != 0;
    auto st = perOverlay ? Service->UpdateOverlaySetting(productName, overlayName, enabled)
                         : Service->UpdateOverlayProductSetting(productName, enabled);
    if (!st) return MakeResult("", {}, 500, st.error());
  }
  if (settings.Position) {
    auto st = perOverlay ? Service->UpdateOverlayPositionSetting(productName, overlayName, *settings.Position)
                         : Service->UpdateAllOverlaysPositionSetting(productName, *settings.Position);
    if (!st) return MakeResult("", {}, 500, st.error());
  }
  return {};
}

HandlerResult GameOverlayHandler::ShowOverlay(const std::string& productName, const std::string& overlayName,
                                              overlays::ShowOverlayPayload& payload) const {
  if (auto st = Service->QueueOverlay(productName, overlayName, payload); !st) return MakeResult("", {}, 500, st.error());
  return {};
}

HandlerResult GameOverlayHandler::ShowFeedbackOverlay(const std::string& productName, const std::string& overlayName,
                                                      overlays::ShowFeedbackOverlayPayload& payload) const {
  if (auto shown = Service->ShowFeedbackOverlay(productName, overlayName, payload); !shown) {
    return MakeResult("", {}, 500, shown.error());
  }
  return {};
}

// ---- The vision game-event companion -------------------------------------------------------

std::shared_ptr<cvVyrelService> FromCVVyrel(std::shared_ptr<cvvyrel::cvvyrelService> companion) {
  class Adapter final : public cvVyrelService {
   public:
    explicit Adapter(std::shared_ptr<cvvyrel::cvvyrelService> s) : s_(std::move(s)) {}
    void StartCVVyrel(const std::string& gameName, const std::string& packageOptions) override {
      s_->StartCVVyrel(gameName, packageOptions);
    }
    void StopCVVyrel() override { s_->StopCVVyrel(); }

   private:
    std::shared_ptr<cvvyrel::cvvyrelService> s_;
  };
  return std::make_shared<Adapter>(std::move(companion));
}

base::JsonFields CVVyrelStartPayload::JsonDecl() {
  return {"CVVyrelStartPayload",
          {JsonField<&CVVyrelStartPayload::GameName>("gameName"),
           JsonField<&CVVyrelStartPayload::PackageOptions>("packageOptions,omitempty")}};
}

HandlerResult CVVyrelHandler::StartCVVyrel(CVVyrelStartPayload& payload) const {
  CVVyrelService->StartCVVyrel(payload.GameName, payload.PackageOptions);
  return {};
}

HandlerResult CVVyrelHandler::StopCVVyrel() const {
  CVVyrelService->StopCVVyrel();
  return {};
}

// ---- Window information --------------------------------------------------------------------

base::JsonFields WindowInformation::JsonDecl() {
  return {"WindowInformation",
          {JsonField<&WindowInformation::App>("app"), JsonField<&WindowInformation::Pid>("pid"),
           JsonField<&WindowInformation::AppHwnd>("appHwnd")}};
}

base::JsonFields WindowInformationRequest::JsonDecl() {
  return {"WindowInformationRequest", {JsonField<&WindowInformationRequest::Hwnd>("hwnd")}};
}

std::shared_ptr<windowParserService> FromWindowParser(std::shared_ptr<app_window_parser::appWindowParserService> parser) {
  class Adapter final : public windowParserService {
   public:
    explicit Adapter(std::shared_ptr<app_window_parser::appWindowParserService> s) : s_(std::move(s)) {}
    base::Result<WindowInformation> GetWindowInformation(std::uint64_t hwnd) override {
      static_assert(sizeof(std::uintptr_t) == sizeof(std::uint64_t), "window handles are 64 bits wide");
      auto info = s_->GetWindowInformation(static_cast<std::uintptr_t>(hwnd));
      if (!info) return base::Fail(info.error());
      WindowInformation out;
      out.App = info->ApplicationPath;
      // A process id is 32 bits wide; anything else is no process.
      if (info->ProcessId > 0 && info->ProcessId <= std::numeric_limits<std::uint32_t>::max()) {
        out.Pid = static_cast<std::uint32_t>(info->ProcessId);
      }
      out.AppHwnd = info->WindowHandle;
      return out;
    }

   private:
    std::shared_ptr<app_window_parser::appWindowParserService> s_;
  };
  return std::make_shared<Adapter>(std::move(parser));
}

HandlerResult AppWindowParserHandler::GetWindowInformation(WindowInformationRequest& request) const {
  auto info = Service->GetWindowInformation(request.Hwnd);
  if (!info) return MakeResult("windowInformation", {}, 500, info.error());
  return MakeResult("windowInformation", *info);
}

}  // namespace tova::publicapi
