// The hub's analytics client settings.
#include "tova/analytics/segment/segment.h"

#include <ctime>

#include "tova/platform/platform.h"

namespace tova::analytics::segment {
namespace {

// Prepares the configuration for the shared tracking client: it validates the endpoint and key,
// fills in defaults, routes the client's log lines to the hub logger and hands the result to the
// client's factory. The default context is put together from the platform's version data and the
// current time zone.
std::string ZoneAbbreviation(const base::Time& now) {
  std::time_t t = static_cast<std::time_t>(now.Unix());
  std::tm local{};
  // localtime_r fills the caller's own struct, so concurrent calls do not share a buffer as they
  // may with localtime.
  if (::localtime_r(&t, &local) == nullptr || local.tm_zone == nullptr) return {};
  return local.tm_zone;
}

}  // namespace

Context NewContext(const std::string& appName, const std::string& version, const OSInfo& os,
                   const std::string& locale, const base::Time& now) {
  Context c;
  c.appName = appName;
  c.appVersion = version;
  c.osName = os.name;
  c.osVersion = os.version;
  c.locale = locale;
  c.timezone = ZoneAbbreviation(now);
  return c;
}

Context DefaultContext() {
  OSInfo os;
  // If the version cannot be read, both operating system fields stay empty and the context is
  // still built.
  if (auto v = tova::platform::Service().GetVersion()) {
    os.name = v->OSName;
    os.version = v->OSVersion;
  }
  return NewContext("tova", "UNKNOWN", os, "", base::Time::Now());
}

base::Result<std::shared_ptr<Client>> NewWithConfig(const std::string& endpoint, const std::string& writeKey,
                                                    int batchSize, std::optional<Context> context,
                                                    base::Logger* logger,
                                                    std::optional<std::string> trustedCertificate) {
  if (endpoint.empty() || writeKey.empty()) return base::Fail("config invalid");
  if (!logger) logger = &base::DefaultLogger();
  ::segment::Config config;
  config.endpoint = endpoint;
  config.writeKey = writeKey;
  // Only 0 is replaced; other values pass through unchanged.
  config.batchSize = batchSize == 0 ? 1 : batchSize;
  config.context = context ? std::move(*context) : DefaultContext();
  // Both callbacks keep the bare pointer, so the logger must outlive the client's last log line.
  config.logf = [logger](const std::string& line) { logger->Log(base::LogLevel::kDebug, "segment", line); };
  config.errorf = [logger](const std::string& line) { logger->Log(base::LogLevel::kInfo, "segment", line); };
  // An empty certificate text counts as none given.
  if (trustedCertificate && !trustedCertificate->empty()) config.pinnedPem = std::move(trustedCertificate);
  return Client::New(std::move(config));
}

}  // namespace tova::analytics::segment
