// The sub-application registry.
#include "tova/sub_apps/sub_apps_service/app_manager.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "shared/module_ipc/module_ipc.h"
#include "shared/sub_app_process/sub_app_process.h"

namespace tova::sub_apps {

const std::vector<std::string>& ConsoleColors() { return sub_app_process::ConsoleColors::All(); }

base::Result<std::unique_ptr<appManagerService>> newAppManager(std::shared_ptr<subAppsStorage> storage,
                                                               const SubAppsConfigI& config,
                                                               ICorePropsService& coreProps,
                                                               appManagerService::PruneFn prune) {
  if (!prune) prune = [](const std::vector<std::string>& texts) { module_ipc::PruneClients(texts); };
  auto rows = storage->getAllSubApps();
  if (!rows) return base::Fail(rows.error());
  std::unique_ptr<appManagerService> m(new appManagerService(std::move(storage), config, coreProps, std::move(prune)));
  for (SubApp& row : *rows) {
    row.Metadata = m->EmptyMetadataFor(row);
    m->knownSubApps_[row.Name] = row;
  }
  return m;
}

std::string appManagerService::buildOfflineFrontendAddress(const std::string& name) const {
  // A name the configuration refuses has no install folder, and so no offline front end.
  auto folder = config_.SubAppInstallPath(name);
  if (!folder) return "";
  return "file://" + base::path::Join(*folder, "frontend", "offline", "index.html");
}

SubAppMetadata appManagerService::EmptyMetadataFor(const SubApp& app) const {
  SubAppMetadata md;
  if (app.IsBrowserViewSupported) md.OfflineFrontendAddress = buildOfflineFrontendAddress(app.Name);
  return md;
}

bool appManagerService::isSubAppEnabled(const std::string& name) {
  if (config_.IsDevelopmentEnv()) {
    if (auto forced = sub_app_process::EnvironmentSwitch(name)) return *forced;
  }
  return storage_->isSubAppEnabled(name);
}

base::Result<SubApp> appManagerService::createSubApp(const SubApplicationConfiguration& config) {
  auto row = storage_->createSubApp(config);
  if (!row) return base::Fail(row.error());
  std::unique_lock lock(knownMu_);
  knownSubApps_[row->Name] = *row;
  return *row;
}

bool appManagerService::isSubAppRunning(const std::string& name) {
  std::shared_lock lock(knownMu_);
  auto it = knownSubApps_.find(name);
  return it != knownSubApps_.end() && it->second.IsRunning;
}

void appManagerService::markSubAppReady(const std::string& name) {
  std::unique_lock lock(knownMu_);
  knownSubApps_[name].IsReady = true;  // a name without an entry gets one holding only the flag
}

void appManagerService::markSubAppRunning(const std::string& name) {
  std::unique_lock lock(knownMu_);
  knownSubApps_[name].IsRunning = true;
}

void appManagerService::setSubAppExitCode(const std::string& name, std::int64_t code) {
  std::unique_lock lock(knownMu_);
  knownSubApps_[name].ExitCode = code;
}

void appManagerService::markSubAppNotRunning(const std::string& name) {
  std::unique_lock lock(knownMu_);
  auto it = knownSubApps_.find(name);
  if (it == knownSubApps_.end()) {
    knownSubApps_[name];
    return;
  }
  SubApp& app = it->second;
  app.IsReady = false;
  app.IsRunning = false;
  app.Metadata = EmptyMetadataFor(app);
  app.SecretMetadata = {};
}

std::pair<std::map<std::string, SubApp>, std::optional<base::Error>> appManagerService::getAllSubAppData() {
  auto names = storage_->getAllSubAppNames();
  if (!names) return {{}, names.error()};
  std::map<std::string, SubApp> out;
  std::shared_lock lock(knownMu_);
  for (const auto& name : *names) {
    auto it = knownSubApps_.find(name);
    if (it == knownSubApps_.end()) continue;
    SubApp copy = it->second;
    copy.IsEnabled = isSubAppEnabled(name);
    out[name] = std::move(copy);
  }
  return {std::move(out), std::nullopt};
}

base::Result<SubApp> appManagerService::getSubAppStatusAndMetadata(const std::string& name) {
  std::shared_lock lock(knownMu_);
  auto it = knownSubApps_.find(name);
  if (it == knownSubApps_.end()) return base::Fail(base::Errorf("cannot return status for app: %v", name));
  SubApp copy = it->second;
  copy.IsEnabled = isSubAppEnabled(name);
  return copy;
}

base::Status appManagerService::registerSubApp(const std::string& name, const SubAppMetadata& metadata,
                                               const SubAppSecretMetadata& secretMetadata) {
  std::unique_lock lock(knownMu_);
  auto it = knownSubApps_.find(name);
  if (it == knownSubApps_.end()) return base::Fail(base::Errorf("cannot register for non existant sub app: %v", name));
  SubApp& app = it->second;

  SubAppMetadata stored = metadata;
  if (app.IsBrowserViewSupported) {
    stored.OfflineFrontendAddress = buildOfflineFrontendAddress(name);
    if (stored.OnlineFrontendAddress.empty()) stored.OnlineFrontendAddress = stored.OfflineFrontendAddress;
  }
  app.Metadata = stored;
  app.SecretMetadata = secretMetadata;

  if (name == kDrevon) {
    coreProps_.StoreCoreEncryptedAddress(metadata.EncryptedWebServerAddress);
    coreProps_.StoreLauncherCoreFile(metadata.EncryptedWebServerAddress, secretMetadata.EncryptedWebServerAddressCertText);
  }

  if (!secretMetadata.EncryptedWebServerAddressCertText.empty()) {
    auto names = storage_->getAllSubAppNames();
    if (!names) return base::Fail(names.error());
    std::vector<std::string> texts;
    for (const auto& n : *names) {
      auto known = knownSubApps_.find(n);
      if (known != knownSubApps_.end() && !known->second.SecretMetadata.EncryptedWebServerAddressCertText.empty()) {
        texts.push_back(known->second.SecretMetadata.EncryptedWebServerAddressCertText);
      }
    }
    // Clients built for certificates of earlier runs of a child are dropped.
    prune_(texts);
  }
  return {};
}

std::string appManagerService::assignSubAppConsoleColor(const std::string& name) { return consoleColors_.Assign(name); }

void appManagerService::removeSubAppConsoleColor(const std::string& name) { consoleColors_.Remove(name); }

}  // namespace tova::sub_apps
