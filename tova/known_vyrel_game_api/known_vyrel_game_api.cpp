#include "tova/known_vyrel_game_api/known_vyrel_game_api.h"

#include <utility>

#include "lib/base/atomic_file.h"
#include "lib/base/format.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "lib/web/http_client/http_client.h"
#include "shared/scheduler/scheduler.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"
#include "tova/config/config.h"
#include "tova/logger/logger.h"
#include "tova/vyrel/vyrel_storage/vyrel_storage.h"

namespace tova::known_vyrel_game_api {

namespace {

class hubConfig final : public configInterface {
 public:
  explicit hubConfig(const tova::config::ConfigI& config) : config_(config) {}
  std::string ApplicationIconsDirectory() const override { return config_.ApplicationIconsDirectory(); }

 private:
  const tova::config::ConfigI& config_;
};

class storeView final : public vyrelDbStorage {
 public:
  explicit storeView(std::shared_ptr<tova::vyrel_storage::dbStorage> store) : store_(std::move(store)) {}
  base::Result<std::map<std::string, vyrel_types::KnownGame>> GetKnownGamesMap() override {
    return store_->GetKnownGamesMap();
  }
  base::Result<std::map<std::string, vyrel_types::GameWithAPIMetadata>> GetGameIntegrationGamesWithAPIMetadataMap()
      override {
    return store_->GetGameIntegrationGamesWithAPIMetadataMap();
  }
  base::Status InsertOrUpdateKnownGame(const vyrel_types::KnownGame& game) override {
    return store_->InsertOrUpdateKnownGame(game);
  }
  base::Status UpdateGameIntegrationGameAPIMetadata(const vyrel_types::GameWithAPIMetadata& game) override {
    return store_->UpdateGameIntegrationGameAPIMetadata(game);
  }

 private:
  std::shared_ptr<tova::vyrel_storage::dbStorage> store_;
};

class webRequestor final : public requestorInterface {
 public:
  webRequestor(std::string url, std::shared_ptr<web::HttpClient> list, std::shared_ptr<web::HttpClient> images)
      : url_(std::move(url)), list_(std::move(list)), images_(std::move(images)) {}

  apiCheckResult apiCheck() override {
    apiCheckResult out;
    const std::string request = "GET " + web::RedactUrl(url_);
    auto resp = list_->Get(url_, {{"Content-Type", "application/json"}});
    if (!resp) {
      out.err = resp.error();
      return out;
    }
    out.status = resp->status;
    if (resp->status == 200) {
      if (resp->body.empty()) return out;
      if (auto st = base::JsonUnmarshal(resp->body, out.results); !st) {
        out.results.clear();
        out.err = st.error();
      }
      return out;
    }
    const std::string statusLine = sub_apps_ipc::StatusLine(resp->status);
    if (resp->status < 400) {
      out.err = base::Errorf("Unexpected HTTP Status - %v %v", statusLine, request);
      return out;
    }
    std::string body = resp->body.substr(0, kErrorBodyBytes);
    out.err = base::Errorf("HTTP Error - %v %v %v", statusLine, body, request);
    return out;
  }

  base::Status downloadHelper(const std::string& url, const std::string& path) override {
    if (!url.starts_with("https://")) return base::Fail(base::Errorf("not an https URL: %s", web::RedactUrl(url)));
    auto resp = images_->Get(url);
    if (!resp) return base::Fail(resp.error());
    if (resp->status != 200)
      return base::Fail(base::Errorf("answer %s for %s", sub_apps_ipc::StatusLine(resp->status), web::RedactUrl(url)));
    return base::WriteFileAtomic(path, resp->body, 0644);
  }

 private:
  std::string url_;
  std::shared_ptr<web::HttpClient> list_;
  std::shared_ptr<web::HttpClient> images_;
};

// "<prefix>-<game>.png" in the icons folder.
base::Result<std::string> ImagePath(const std::string& folder, std::string_view prefix, const std::string& game) {
  return base::path::JoinWithin(folder, base::Sprintf("%s-%s.png", prefix, game), base::path::NameRule::kSingleElement);
}

// The four image columns of a known or a registered game.
template <class Record>
void PutImages(Record& r, const downloadedImages& images) {
  r.AppLogoUrl = images.AppLogoUrl;
  r.AppTileUrl = images.AppTileUrl;
  r.LocalAppLogoPath = images.AppLogoPath;
  r.LocalAppTilePath = images.AppTilePath;
}

}  // namespace

std::shared_ptr<configInterface> FromHubConfig(const tova::config::ConfigI& config) {
  return std::make_shared<hubConfig>(config);
}

std::shared_ptr<vyrelDbStorage> FromStore(std::shared_ptr<tova::vyrel_storage::dbStorage> store) {
  return std::make_shared<storeView>(std::move(store));
}

base::Result<std::shared_ptr<requestorInterface>> NewRequestor(RequestorOptions options) {
  web::HttpClientOptions common;
  common.timeout = kRequestTimeout;
  common.pinnedPem = options.pinnedPem;
  auto list = web::HttpClient::New(common);
  if (!list) return base::Fail(list.error());
  web::HttpClientOptions images = common;
  images.protocols = "https";
  auto imageClient = web::HttpClient::New(images);
  if (!imageClient) return base::Fail(imageClient.error());
  std::string base = options.baseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return std::shared_ptr<requestorInterface>(
      std::make_shared<webRequestor>(base + std::string(kKnownGamesPath), *list, *imageClient));
}

interactorService::interactorService(std::shared_ptr<configInterface> cfg, std::shared_ptr<vyrelDbStorage> store,
                                     std::shared_ptr<requestorInterface> req, std::shared_ptr<tova::logger::Logger> l)
    : config(std::move(cfg)), db(std::move(store)), requestor(std::move(req)), log(std::move(l)) {}

interactorService::~interactorService() = default;

bool interactorService::WaitForDownloads(base::Duration timeout) const { return downloads.WaitFor(timeout); }

void interactorService::checkApiAndUpdateLocal() {
  downloadedImagePaths.clear();

  auto known = db->GetKnownGamesMap();
  if (!known) {
    log->Error("Error getting known Vyrel game during API check: %s", known.error());
    return;
  }
  auto registered = db->GetGameIntegrationGamesWithAPIMetadataMap();
  if (!registered) {
    log->Error("Error getting game integration games during API check: %s", registered.error());
    return;
  }
  for (const auto& [name, k] : *known)
    downloadedImagePaths[name] = {k.AppLogoUrl, k.AppTileUrl, k.LocalAppLogoPath, k.LocalAppTilePath};
  for (const auto& [name, g] : *registered) {
    if (!downloadedImagePaths.contains(name))
      downloadedImagePaths[name] = {g.AppLogoUrl, g.AppTileUrl, g.LocalAppLogoPath, g.LocalAppTilePath};
  }

  auto check = requestor->apiCheck();
  if (check.err || check.status != 200) {
    const auto inner = base::Errorf("Non-200 status code (%d) or error making known Vyrel game API check: %v",
                                    check.status, check.err ? check.err->Text() : std::string("<nil>"));
    log->Error("Error checking known Vyrel game API: %s", inner);
    return;
  }
  std::map<std::string, drevonAppApiResult> results;
  for (auto& r : check.results) results[r.Game] = std::move(r);

  for (const auto& [name, entry] : results) {
    auto stored = known->find(name);
    if (stored != known->end() && stored->second.Version >= entry.Version) continue;
    vyrel_types::KnownGame k;
    k.Game = entry.Game;
    k.GameDisplayName = entry.GameDisplayName;
    k.WebsiteUri = entry.WebsiteUri;
    k.Developer = entry.Developer;
    k.Version = entry.Version;
    k.GameId = entry.Id;
    k.Available = entry.Available;
    PutImages(k, getLocalPathsAndInitiateAsyncDownload(entry));
    if (auto st = db->InsertOrUpdateKnownGame(k); !st)
      log->Error("Error inserting or updating known drevon app entry.  apiResult: %#v, err: %s", entry, st.error());
  }

  if (auto st = reconcileGameIntegrationGames(results, *registered); !st)
    log->Error("Error reconciling game integration games: %s", st.error());
}

base::Status interactorService::reconcileGameIntegrationGames(
    const std::map<std::string, drevonAppApiResult>& results,
    const std::map<std::string, vyrel_types::GameWithAPIMetadata>& registered) {
  base::Status last;
  for (const auto& [name, entry] : results) {
    auto existing = registered.find(name);
    if (existing == registered.end() || existing->second.Version >= entry.Version) continue;
    vyrel_types::GameWithAPIMetadata g = existing->second;
    g.GameDisplayName = entry.GameDisplayName;
    g.Developer = entry.Developer;
    g.Version = entry.Version;
    g.UserVisible = entry.Available;
    PutImages(g, getLocalPathsAndInitiateAsyncDownload(entry));
    last = db->UpdateGameIntegrationGameAPIMetadata(g);
    if (!last) {
      log->Error("Error updating existing game integration game entry.  existing: %#v, apiResult:%#v, err: %s",
                 existing->second, entry, last.error());
    }
  }
  return last;
}

downloadedImages interactorService::getLocalPathsAndInitiateAsyncDownload(const drevonAppApiResult& entry) {
  downloadedImages images;
  if (auto found = downloadedImagePaths.find(entry.Game); found != downloadedImagePaths.end()) images = found->second;

  // The name becomes part of a file name: one that breaks the game-name rule gets no file.
  if (auto valid = vyrel_types::GameNameCheckValidity(entry.Game); !valid) {
    log->Error("Not saving images of known game %q: %s", entry.Game, valid.error());
    images.AppLogoPath.clear();
    images.AppTilePath.clear();
    if (!entry.AppTileUrl.empty()) images.AppTileUrl = entry.AppTileUrl;
    if (!entry.AppLogoUrl.empty()) images.AppLogoUrl = entry.AppLogoUrl;
    downloadedImagePaths[entry.Game] = images;
    return images;
  }

  const std::string folder = config->ApplicationIconsDirectory();
  bool changed = false;
  auto take = [&](const std::string& url, std::string& seenUrl, std::string& seenPath, std::string_view prefix) {
    if (url.empty() || url == seenUrl) return;
    auto path = ImagePath(folder, prefix, entry.Game);
    if (!path) {
      log->Error("Not saving image of known game %q: %s", entry.Game, path.error());
      return;
    }
    seenUrl = url;
    seenPath = *path;
    changed = true;
  };
  take(entry.AppTileUrl, images.AppTileUrl, images.AppTilePath, kTileImagePrefix);
  take(entry.AppLogoUrl, images.AppLogoUrl, images.AppLogoPath, kLogoImagePrefix);
  downloadedImagePaths[entry.Game] = images;

  if (changed) {
    // A path seeded from the store is used only where it lies in the icons folder.
    auto target = [&](const std::string& path) { return base::path::IsWithin(folder, path) ? path : std::string(); };
    std::string tileUrl = entry.AppTileUrl, logoUrl = entry.AppLogoUrl;
    std::string tilePath = target(images.AppTilePath), logoPath = target(images.AppLogoPath);
    if (tilePath.empty()) tileUrl.clear();
    if (logoPath.empty()) logoUrl.clear();
    downloads.Start("known game images",
                    [req = requestor, l = log, tileUrl, logoUrl, tilePath, logoPath] {
                      if (!tileUrl.empty()) {
                        if (auto st = req->downloadHelper(tileUrl, tilePath); !st)
                          l->Error("Error downloading app tile from %s to %s: %s", tileUrl, tilePath,
                                   st.error());
                      }
                      if (!logoUrl.empty()) {
                        if (auto st = req->downloadHelper(logoUrl, logoPath); !st)
                          l->Error("Error downloading app logo from %s to %s: %s", logoUrl, logoPath,
                                   st.error());
                      }
                    });
  }
  return images;
}

base::Result<std::shared_ptr<interactorService>> Initialize(std::shared_ptr<configInterface> config,
                                                            std::shared_ptr<vyrelDbStorage> db,
                                                            scheduler::IScheduler& scheduler,
                                                            std::shared_ptr<requestorInterface> requestor,
                                                            std::shared_ptr<tova::logger::Logger> log) {
  auto service = std::make_shared<interactorService>(std::move(config), std::move(db), std::move(requestor),
                                                     std::move(log));
  if (auto st = scheduler.ScheduleEvery([service] { service->checkApiAndUpdateLocal(); }, kCheckPeriod); !st)
    return base::Fail(st.error());
  return service;
}

}  // namespace tova::known_vyrel_game_api
