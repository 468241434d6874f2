// The hub's error reporter: failures reach it from the log (every ERROR record, through
// SentryLogger) and from services that call CaptureError or CapturePanic. Reports are sent only
// from installed environments (staging, production), are rate-limited (a bucket of 100, one
// token per 900 s, 50 left at start), skip the copied output lines of sub-applications, and
// carry the installation GUID, the hub version and the signed-in user as tags.
//
// Off until Init succeeds. Captures may come from any task; each uses a scope of its own.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "lib/base/ratelimit.h"
#include "lib/base/sync.h"
#include "shared/ioutils/ioutils.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/sentry/reporter.h"
#include "tova/config/config.h"

namespace web {
class HttpClient;
}

namespace tova::error_reports {

using Tags = sentry::Tags;

// The user as reports need them.
struct ReportUser {
  std::string uuid;
  bool hasToken = false;  // signed in
};

class UserProvider {
 public:
  virtual ~UserProvider() = default;
  virtual base::Result<ReportUser> Current() = 0;
};

class IErrorReports {
 public:
  virtual ~IErrorReports() = default;
  virtual std::string CaptureError(const base::Error& err, const Tags& tags) = 0;
  // `value` counts only when it holds a base::Error.
  virtual std::string CapturePanic(const std::string& message, const std::any& value, const Tags& tags) = 0;
  virtual bool ReportingEnabled() = 0;
  virtual void SetUserProvider(std::shared_ptr<UserProvider> provider) = 0;
};

struct InitOptions {
  config::ConfigI* config = nullptr;  // none: environment "default", no GUID, no version
  // The transport to the ingest; one on the system roots when null.
  std::shared_ptr<web::HttpClient> http{};
  // The DSN; the build's setting when unset (empty there: reporting is off).
  std::optional<std::string> dsn{};
  base::TokenBucket::Clock clock{};
  std::function<double()> random{};
  ioutils::IUtils* utils = nullptr;  // reads guid.json; ioutils::Default() when null
  size_t queueSize = 100;
};

class ErrorReports final : public IErrorReports {
 public:
  ErrorReports() = default;
  // Once, after the configuration and before logging is set up.
  void Init(InitOptions options);

  std::string CaptureError(const base::Error& err, const Tags& tags) override;
  std::string CapturePanic(const std::string& message, const std::any& value, const Tags& tags) override;
  bool ReportingEnabled() override;
  void SetUserProvider(std::shared_ptr<UserProvider> provider) override;

  // Waits until queued reports were sent (tests, shutdown).
  bool Flush(base::Duration timeout);
  const std::string& Guid() const { return guid_; }
  const std::string& Version() const { return version_; }

 private:
  // The provider's signed-in user, for the reporter's UserId tag.
  base::Result<std::optional<std::string>> SignedInUser();

  // Written by Init before enabled_ is set, read-only afterwards.
  std::string environment_ = "default";
  std::string guid_;
  std::string version_ = "Unavailable";
  std::unique_ptr<sentry::Reporter> reporter_;
  std::atomic<bool> enabled_{false};

  base::RWMutex userMu_;  // guards user_
  std::shared_ptr<UserProvider> user_;
};

// The process-wide reporter and its Init.
ErrorReports& Reporter();
void Init(InitOptions options);

// Routes the failures caught by panicprotection guards to a reporter.
class PanicReporter final : public panicprotection::IPanicReporter {
 public:
  explicit PanicReporter(IErrorReports& reports) : reports_(reports) {}
  void CapturePanic(const std::string& message, const base::Error& err, const panicprotection::Flags* flags) override {
    reports_.CapturePanic(message, std::any(err), flags ? *flags : Tags{});
  }

 private:
  IErrorReports& reports_;
};

}  // namespace tova::error_reports
