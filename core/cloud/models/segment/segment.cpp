// The installation report's client set-up and messages.
#include "core/cloud/models/segment/segment.h"

#include <atomic>
#include <cctype>
#include <mutex>

#include "core/config/config.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "shared/dynamic_config/dynamic_config.h"

namespace core::cloud::models::segment {
namespace {

constexpr std::string_view kRecordPrefix = "legacy._segment._tcp.";

// Shared by every report's task: true until the first non-production set-up clears it.
std::atomic<bool> httpsRequired{true};

Settings BuildSettings() {
  return {KV_CORE_ANALYTICS_DOMAIN_PRODUCTION, KV_CORE_ANALYTICS_DOMAIN_PRERELEASE, KV_CORE_ANALYTICS_DOMAIN_TEST,
          KV_CORE_ANALYTICS_RELAY_HOST_PREFIX, KV_CORE_ANALYTICS_INGEST_HOST};
}

std::mutex settingsMu;  // guards settings
Settings settings = BuildSettings();

Settings Current() {
  std::lock_guard lock(settingsMu);
  return settings;
}

struct Endpoint {
  std::string scheme;
  std::string host;  // without port
};

bool SchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// The scheme and host of a URL; nullopt when the text is no URL (control characters or
// blanks, a bad scheme, a bad port, an unclosed IPv6 literal).
std::optional<Endpoint> ParseEndpoint(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return std::nullopt;
  }
  Endpoint out;
  std::string_view rest = text;
  const auto colon = rest.find(':');
  const auto delimiter = rest.find_first_of("/?#");
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty()) return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i) {
      if (!SchemeChar(scheme[i], i == 0)) return std::nullopt;
    }
    out.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }
  if (!rest.starts_with("//")) return out;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  out.host = std::string(host);
  return out;
}

}  // namespace

std::string Domain(bool isProductionEnv, bool isPreReleaseBuild) {
  const Settings s = Current();
  return !isProductionEnv ? s.testDomain : isPreReleaseBuild ? s.preReleaseDomain : s.productionDomain;
}

std::string RecordName(bool isProductionEnv, bool isPreReleaseBuild) {
  return std::string(kRecordPrefix) + Domain(isProductionEnv, isPreReleaseBuild);
}

std::vector<std::string> HostWhitelist() {
  const Settings s = Current();
  // A relay host is listed only under a domain that is set.
  auto relay = [&s](const std::string& domain) { return domain.empty() ? std::string() : s.relayHostPrefix + domain; };
  return {s.ingestHost, relay(s.productionDomain), relay(s.preReleaseDomain), relay(s.testDomain), "127.0.0.1"};
}

void ResetHttpsRequirementForTesting() { httpsRequired = true; }

void SetSettingsForTesting(std::optional<Settings> replacement) {
  std::lock_guard lock(settingsMu);
  settings = replacement ? *replacement : BuildSettings();
}

base::Result<std::shared_ptr<::segment::Client>> update(const core::config::ConfigI& config, const Options& options) {
  const std::string record = RecordName(config.IsProductionEnv(), config.IsPreReleaseBuild());
  if (!config.IsProductionEnv()) httpsRequired = false;

  auto entries = dynamic_config::FetchDynamicConfig(record);
  if (!entries) return base::Fail(base::Sprintf("Error fetching dynamic config: %s", entries.error()));
  auto key = entries->find("writekey");
  if (key == entries->end()) return base::Fail("Expected a writekey from config");
  base::LogDebug("Read the analytics write key from %s", record);

  // A record without an endpoint entry is an incomplete endpoint, as an empty one is.
  std::string endpoint;
  if (auto e = entries->find("endpoint"); e != entries->end()) endpoint = e->second;
  auto parsed = ParseEndpoint(endpoint);
  if (!parsed) return base::Fail(base::Sprintf("Received malformed endpoint '%s' from %s", endpoint, record));
  if (parsed->scheme.empty() || parsed->host.empty()) {
    return base::Fail(base::Sprintf("Received incomplete endpoint '%s' from %s", endpoint, record));
  }
  bool listed = false;
  for (const auto& host : HostWhitelist()) listed |= !host.empty() && host == parsed->host;
  if (!listed) {
    return base::Fail(
        base::Sprintf("Endpoint %s hostname '%s' is not in the whitelist for %s", endpoint, parsed->host, record));
  }
  if (httpsRequired && parsed->scheme != "https") {
    return base::Fail(base::Sprintf("Endpoint %s does not have required scheme 'https' from %s", endpoint, record));
  }

  base::LogDebug("Updating segment client with endpoint=%s from %s", endpoint, record);
  ::segment::Config clientConfig;
  clientConfig.endpoint = endpoint;
  clientConfig.writeKey = key->second;
  clientConfig.pinnedPem = options.trustedCertificate;
  clientConfig.logf = [](const std::string& line) { base::LogInfo("%s", line); };
  clientConfig.errorf = [](const std::string& line) { base::LogError("%s", line); };
  auto client = ::segment::Client::New(std::move(clientConfig));
  if (!client) return base::Fail(base::Sprintf("Error creating segment client: %s", client.error()));
  return *client;
}

std::vector<::segment::Message> InstallInfoMessages(const InstallationInfo& info) {
  const bool loggedIn = info.User.LoggedIn;
  const std::string userId = loggedIn ? info.User.Uuid : std::string();
  const std::string anonymousId = loggedIn ? std::string() : info.GUID;
  std::vector<::segment::Message> out;
  out.push_back(::segment::Identify(userId, anonymousId,
                                    {{"drevon_platform", info.Platform},
                                     {"drevon_locale", info.Locale},
                                     {"drevon_app_version", info.AppVersion},
                                     {"drevon_autostart", info.AutoStartup},
                                     {"drevon_notifications_disabled", info.NotificationsDisabled},
                                     {"drevon_download_before_notify", info.DownloadBeforeNotify},
                                     {"drevon_guid", info.GUID}}));
  if (loggedIn) out.push_back(::segment::Alias(info.User.Uuid, info.GUID));
  out.push_back(::segment::Track(anonymousId, userId, "Drevon In Use",
                                 {{"platform", info.Platform},
                                  {"locale", info.Locale},
                                  {"app_version", info.AppVersion},
                                  {"autostart", info.AutoStartup},
                                  {"notifications_disabled", info.NotificationsDisabled},
                                  {"download_before_notify", info.DownloadBeforeNotify},
                                  {"guid", info.GUID}}));
  for (const auto& d : info.Devices) {
    auto firstConnection = d.FirstConnectionTime.MarshalJSON();
    nlohmann::json when = firstConnection ? base::NlohmannParse(*firstConnection) : nlohmann::json();
    out.push_back(::segment::Track(anonymousId, userId, "Device Connected",
                                   {{"device", d.Device},
                                    {"full_name", d.FullName},
                                    {"product_id", d.ProductId},
                                    {"unique_id", d.UniqueId},
                                    {"firmware", d.Firmware},
                                    {"number_of_configs", d.NumberOfConfigs},
                                    {"hidden", d.Hidden},
                                    {"connected", d.Connected},
                                    {"drevon_guid", info.GUID},
                                    {"first_connection_time", when}}));
  }
  if (loggedIn) {
    for (const auto& app : info.Applications) {
      out.push_back(::segment::Track("", info.User.Uuid, "Application Bound To Device",
                                     {{"name", app}, {"drevon_guid", info.GUID}}));
    }
  }
  return out;
}

base::Status SendInstallInfo(const InstallationInfo& info, const core::config::ConfigI& config, const Options& options) {
  // No domain, no record to ask for: nothing is looked up and nothing is sent.
  if (Domain(config.IsProductionEnv(), config.IsPreReleaseBuild()).empty()) {
    base::LogDebug("No installation report: no analytics domain is set for this build");
    return {};
  }
  auto client = update(config, options);
  if (!client) return base::Fail(client.error());
  for (auto& m : InstallInfoMessages(info)) {
    if (auto st = (*client)->Enqueue(std::move(m)); !st) base::LogError("%s", st.error());
  }
  return (*client)->Close();
}

base::Status SendInstallInfo(const InstallationInfo& info) {
  auto config = core::config::Get();
  if (!config) return base::Fail("Error fetching dynamic config: no configuration");
  return SendInstallInfo(info, *config);
}

}  // namespace core::cloud::models::segment
