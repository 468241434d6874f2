// Opening the welcome page on the first run.
#include "tova/welcome_page/welcome_page.h"

#include <nlohmann/json.hpp>

#include "lib/base/escape.h"
#include "lib/base/log.h"
#include "tova/application_metadata/application_metadata.h"
#include "tova/config/config.h"

namespace tova::welcome_page {

namespace {

class metadataAdapter final : public metadataService {
 public:
  explicit metadataAdapter(const application_metadata::Service& m) : m_(m) {}
  bool IsFirstRun() const override { return m_.IsFirstRun(); }

 private:
  const application_metadata::Service& m_;
};

class configAdapter final : public configService {
 public:
  explicit configAdapter(const config::ConfigI& c) : c_(c) {}
  bool SkipOpenWelcomePage() const override { return c_.SkipOpenWelcomePage(); }
  std::string Campaign() const override { return c_.Campaign(); }
  std::string WelcomePageURL() const override { return c_.WelcomePageURL(); }

 private:
  const config::ConfigI& c_;
};

}  // namespace

std::pair<bool, std::optional<base::Error>> LoadWelcomePageOnFirstRun(const metadataService* metadata,
                                                                      const configService* config,
                                                                      const std::string& installID,
                                                                      executils::IExec* exec, Tracker* tracker) {
  if (metadata == nullptr) return {false, base::Error("metadata service cannot be nil")};
  if (config == nullptr) return {false, base::Error("config cannot be nil")};
  if (installID.empty()) return {false, base::Error("install ID cannot be empty")};
  if (exec == nullptr) return {false, base::Error("exec utility cannot be nil")};
  if (tracker == nullptr) return {false, base::Error("analytics tracker cannot be nil")};

  if (!metadata->IsFirstRun() || config->SkipOpenWelcomePage()) return {false, std::nullopt};
  if (config->WelcomePageURL().empty()) {
    base::LogDebug("No welcome page: no web site is set");
    return {false, std::nullopt};
  }

  std::string_view id = installID;
  if (id.starts_with(kInstallIDPrefix)) id.remove_prefix(kInstallIDPrefix.size());
  std::string suffix;
  if (const std::string campaign = config->Campaign(); !campaign.empty()) {
    suffix = "?utm_campaign=" + base::url::QueryEscape(campaign);
  }
  const std::string address = config->WelcomePageURL() + "/" + std::string(id) + suffix;

  if (auto st = exec->LoadURL(address); !st) return {false, st.error()};

  Event redirect;
  redirect.Event = "External Redirect";
  redirect.Properties = {{"app", "tova"}, {"redirect_name", "welcome_to_tova"}, {"redirect_uri", address}};
  if (auto st = tracker->Track(redirect); !st) return {true, st.error()};
  return {true, std::nullopt};
}

std::unique_ptr<metadataService> FromApplicationMetadata(const application_metadata::Service& metadata) {
  return std::make_unique<metadataAdapter>(metadata);
}

std::unique_ptr<configService> FromConfig(const config::ConfigI& config) { return std::make_unique<configAdapter>(config); }

}  // namespace tova::welcome_page
