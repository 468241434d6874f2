// The error-report set-up the hub and the lighting service share, on a Client made from each
// program's settings: reports go out only from the installed environments ("staging",
// "production"), are rate-limited (a bucket of 100, one token per 900 s, 50 left at start) and
// only for values that hold a base::Error (checked after the token is taken: any other value
// spends one), and carry the tags GUID, the program's version tag, UserId, the caller's tags and
// last the program's AppName (a later key replaces an earlier one).
//
// Settings are fixed at New; Capture may come from any task, each with a scope of its own.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "lib/base/ratelimit.h"
#include "lib/base/time.h"
#include "shared/ioutils/ioutils.h"
#include "shared/sentry/sentry.h"

namespace sentry {

using Tags = std::map<std::string, std::string>;

// True for the environments that report: "staging" and "production".
bool ReportsFrom(const std::string& environment);

// The value of "guid" in the installation's guid.json at `path`; empty when the file is missing
// or not such an object.
std::string InstallationGuid(ioutils::IUtils& utils, const std::string& path);

struct ReporterSettings {
  std::string environment = "default";
  std::string guid;          // the tag "GUID" and the event's user id
  std::string version;       // the release "tova@<version>" and the version tag
  std::string versionTag;    // the version tag's name
  std::string appName;       // the tag "AppName"
  std::string dsn;           // empty: events are made and dropped
  double sampleRate = 1.0;
  std::shared_ptr<web::HttpClient> http{};  // one on the system roots when null
  std::function<double()> random{};
  base::TokenBucket::Clock clock{};
  size_t queueSize = 100;
  // Messages that are never reported; checked before a token is taken. None when empty.
  std::function<bool(const std::string& message)> excluded{};
  // How long each report waits for its delivery; zero: it does not wait.
  base::Duration waitForDelivery{0};
};

// The signed-in user's id, nullopt when no one is signed in; asked only for a report that goes
// out.
using SignedInUser = std::function<base::Result<std::optional<std::string>>()>;

class Reporter {
 public:
  // Fails as Client::New does (a DSN that is neither empty nor well-formed).
  static base::Result<std::unique_ptr<Reporter>> New(ReporterSettings settings);

  bool ReportingEnabled() const { return ReportsFrom(settings_.environment); }
  // The report's id, or "" when nothing was reported. UserId is the signed-in user's id, else
  // "Unavailable" (also when `user` is empty or fails; a failure is logged at DEBUG).
  std::string Capture(const std::string& message, const std::any& value, const Tags& tags, const SignedInUser& user);
  // Waits until queued reports were sent (or dropped); false after `timeout`.
  bool Flush(base::Duration timeout) { return client_->Flush(timeout); }
  const ReporterSettings& Settings() const { return settings_; }

 private:
  explicit Reporter(ReporterSettings settings);

  ReporterSettings settings_;
  base::TokenBucket limiter_;
  std::unique_ptr<Client> client_;
};

}  // namespace sentry
