// The update service's error reports (Sentry protocol). Reports go out only in the
// "production" environment (a run without `dev`), through a token bucket of 100 that gains one
// token every 900 s and starts with 50, sampled at 0.01, with the release "tova@<version>" and
// the tags GUID, TovaVersion, the caller's tags and last AppName. The tags stay in the service's
// scope for the later reports of the run.
//
// Captures may come from any task.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "lib/base/ratelimit.h"
#include "shared/ioutils/ioutils.h"
#include "shared/sentry/sentry.h"
#include "update-service/config/config.h"

namespace web {
class HttpClient;
}

namespace update_service::error_reports {

using Tags = std::map<std::string, std::string>;

// What the log writer needs of the service.
class ErrorCapturer {
 public:
  virtual ~ErrorCapturer() = default;
  // The report's id, or "" when nothing was sent.
  virtual std::string CaptureError(const base::Error& err, const Tags& tags) = 0;
};

struct Options {
  // The DSN; the build's setting when unset (empty there: reports are made and dropped).
  std::optional<std::string> dsn{};
  // The tag "AppName"; the build's setting when unset.
  std::optional<std::string> appName{};
  std::shared_ptr<web::HttpClient> http{};  // the transport; one on the system roots when null
  base::TokenBucket::Clock clock{};
  std::function<double()> random{};  // the sampling draw; a random source when empty
};

class errorReportingService final : public ErrorCapturer {
 public:
  // Error: "unable to create Tova sentry client: %v".
  static base::Result<std::shared_ptr<errorReportingService>> New(const config::Config& config, Options options = {});

  std::string CaptureError(const base::Error& err, const Tags& tags) override;
  // Only a value holding a base::Error is reported; the token is taken before that test.
  std::string CapturePanic(const std::string& message, const std::any& value, const Tags& tags);
  bool ReportingEnabled() const { return sentryEnv == "production"; }

  const std::string& GUID() const { return drevonGUID; }
  const std::string& Version() const { return tovaVersion; }
  const std::string& Environment() const { return sentryEnv; }
  // Waits until the queued reports were sent (or dropped); false after `timeout`.
  bool Flush(base::Duration timeout);

 private:
  explicit errorReportingService(base::TokenBucket::Clock clock);
  sentry::Event createEventFromMessage(const std::string& message, const std::string& level) const;

  std::string drevonGUID;
  std::string tovaVersion;
  std::string appName;
  std::unique_ptr<sentry::Client> client;
  std::mutex scopeMu;  // guards scope
  sentry::Scope scope;
  base::TokenBucket limit;
  std::string sentryEnv;
  std::atomic<bool> setUp{false};
};

// "guid" of dataPath/shared/guid.json; empty when unreadable or not an object of texts.
std::string retrieveGUID(const config::Config& config, ioutils::IUtils& fs);
// "version" of installPath/version.json; "Unavailable" when unreadable or not an object of
// texts, empty when the key is missing.
std::string retrieveAppVersion(const config::Config& config, ioutils::IUtils& fs);

}  // namespace update_service::error_reports
