// The main API's game-library handlers.
#include "tova/publicapi/routes/library.h"

#include "tova/application_library/service.h"

namespace tova::publicapi {

using base::JsonField;

std::shared_ptr<libraryService> FromLibrary(std::shared_ptr<application_library::service> library) {
  class Adapter final : public libraryService {
   public:
    explicit Adapter(std::shared_ptr<application_library::service> s) : s_(std::move(s)) {}
    void ScanApplicationLibrary(bool extractIcons) override { s_->ScanApplicationLibrary(extractIcons); }
    base::Result<std::vector<::loadouts::CondensedLibraryGame>> GetScannedGames() override { return s_->GetScannedGames(); }
    base::Status SetTags(const std::string& id, const std::optional<std::vector<std::string>>& tags) override {
      return s_->SetTags(id, tags);
    }
    base::Status RemoveUninstalledOrManualGame(const std::string& id) override {
      return s_->RemoveUninstalledOrManualGame(id);
    }
    base::Result<::loadouts::CondensedLibraryGame> AddManualGame(const std::string& path) override {
      return s_->AddManualGame(path);
    }
    std::vector<application_library::ApplicationScannerInfo> GetApplicationScannerInfo() override {
      return s_->GetApplicationScannerInfo();
    }

   private:
    std::shared_ptr<application_library::service> s_;
  };
  return std::make_shared<Adapter>(std::move(library));
}

base::JsonFields SetTagsPayload::JsonDecl() { return {"SetTagsPayload", {JsonField<&SetTagsPayload::Tags>("tags")}}; }

base::JsonFields AddManualGamePayload::JsonDecl() {
  return {"AddManualGamePayload", {JsonField<&AddManualGamePayload::Path>("path")}};
}

HandlerResult ApplicationScanningHandler::ScanForApplications(module_ipc::ApplicationScanningOptions& options) const {
  Service->ScanApplicationLibrary(options.ExtractIconsSynchronously);
  return {};
}

HandlerResult ApplicationScanningHandler::GetScannedGames() const {
  auto games = Service->GetScannedGames();
  if (!games) return MakeResult("scannedGames", {}, 500, games.error());
  return MakeResult("scannedGames", *games);
}

HandlerResult ApplicationScanningHandler::SetTags(const std::string& id, SetTagsPayload& payload) const {
  if (auto st = Service->SetTags(id, payload.Tags); !st) return MakeResult("tags", {}, 500, st.error());
  return MakeResult("tags", payload.Tags);
}

HandlerResult ApplicationScanningHandler::RemoveGame(const std::string& id) const {
  if (auto st = Service->RemoveUninstalledOrManualGame(id); !st) return MakeResult("", {}, 500, st.error());
  return {};
}

HandlerResult ApplicationScanningHandler::AddManualGame(AddManualGamePayload& payload) const {
  auto game = Service->AddManualGame(payload.Path);
  if (!game) return MakeResult("addGame", {}, 500, game.error());
  return MakeResult("addGame", *game);
}

HandlerResult ApplicationScanningHandler::GetApplicationScannerInfo() const {
  return MakeResult("applicationScannerInfo", Service->GetApplicationScannerInfo());
}

}  // namespace tova::publicapi
