// The lighting service's error reports (Sentry protocol): every ERROR or CRITICAL log line is
// offered (through SentryLogger) and reported only in "staging" and "production", rate-limited
// (a bucket of 100, one token per 900 s, 50 available at start) and sampled (0.001, or all when
// the configuration says so), tagged with the installation GUID, the app version, the signed-in
// user and AppName "Glim". Each report waits at most 20 s for delivery.
//
// Captures may come from any task; each uses a scope of its own.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "glimSync/config/config.h"
#include "glimSync/utils/glimsync_module_ipc/tova_api.h"
#include "lib/base/error.h"
#include "lib/base/log.h"
#include "lib/base/ratelimit.h"
#include "shared/sentry/reporter.h"

namespace web {
class HttpClient;
}

namespace glimSync::error_reports {

using Tags = sentry::Tags;

// The signed-in user as the hub reports it.
struct User {
  int64_t Id = 0;
  std::string Name, Username, Avatar, Email;
  bool LoggedIn = false;
  std::string Uuid;
  std::vector<std::string> ApplicationAccess;
  std::string CreatedAt;
  static base::JsonFields JsonDecl();
};

class currentUserService {
 public:
  virtual ~currentUserService() = default;
  virtual base::Result<User> GetCurrent() = 0;
};

// GET "user" on the hub; the answer's member "user".
std::shared_ptr<currentUserService> NewUserService(std::shared_ptr<utils::glimsync_module_ipc::tova_api::ApiServiceI> api);

struct Options {
  // The DSN; the build's setting when unset (empty there: nothing is delivered).
  std::optional<std::string> dsn;
  std::shared_ptr<web::HttpClient> http;  // the transport; one on the system roots when null
  base::TokenBucket::Clock clock;
  std::function<double()> random;
  base::Duration flushTimeout = 20 * base::kSecond;
};

class errorReports {
 public:
  // Error: "error creating Tova sentry client: %s".
  static base::Result<std::shared_ptr<errorReports>> NewService(const config::ConfigI& config,
                                                               std::shared_ptr<currentUserService> user, Options options = {});
  // The report's id, or "" when nothing was reported.
  std::string CaptureError(const base::Error& err, const Tags& tags);
  // Only values that hold a base::Error are reported.
  std::string CapturePanic(const std::string& message, const std::any& value, const Tags& tags);
  bool ReportingEnabled() const;
  const std::string& Environment() const { return reporter->Settings().environment; }

 private:
  std::unique_ptr<sentry::Reporter> reporter;
  std::shared_ptr<currentUserService> userProvider;
};

// The log writer that offers every record it gets (the filter passes ERROR and above).
class sentryLogger final : public base::LogWriter {
 public:
  explicit sentryLogger(std::shared_ptr<errorReports> reports) : reports(std::move(reports)) {}
  void LogWrite(const base::LogRecord& record) override;
  void Close() override {}

 private:
  std::shared_ptr<errorReports> reports;
};

}  // namespace glimSync::error_reports
