// The clip service's own error reports (Sentry protocol, a project key of its own, apart from
// the core's reports): set up once by the core's start-up from the clip settings that are not
// saved, so it works before the clip database is open.
//
// Reporting is on in the development, test and production environments and in pre-release
// builds. Each report asks the hub for the signed-in user, carries the tags GUID (installation
// identifier), DrevonVersion (app version) and UserId, then the caller's tags (which win), and
// waits up to 20 s for its delivery. The DSN's key, host and project are build settings; without
// a host and a project no report leaves the machine.
//
// Process-wide state (set once by Init, read by every capture) is guarded by one lock that is
// never held across the hub request or the delivery wait; each capture uses a scope of its own,
// so concurrent captures do not mix their tags. Captures may come from any task.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace web {
class HttpClient;
}

namespace core::reelmark_error_reports {

inline constexpr std::string_view HubName = "reelmark";
inline constexpr base::Duration kDeliveryWait = 20 * base::kSecond;
using Tags = std::map<std::string, std::string>;

class IErrorReports {
 public:
  virtual ~IErrorReports() = default;
  // "" for no error, else CapturePanic with the error's text.
  virtual std::string CaptureError(const std::optional<base::Error>& err, const Tags& tags) = 0;
  // The event id, "" when nothing was sent.
  virtual std::string CapturePanic(const std::string& message, const std::optional<base::Error>& err, const Tags& tags) = 0;
  virtual bool ReportingEnabled() = 0;
};

class ErrorReports final : public IErrorReports {
 public:
  std::string CaptureError(const std::optional<base::Error>& err, const Tags& tags) override;
  std::string CapturePanic(const std::string& message, const std::optional<base::Error>& err, const Tags& tags) override;
  bool ReportingEnabled() override;
};

// What tests put in place of the build's DSN and transport.
struct InitOptions {
  std::optional<std::string> dsn;            // none: the build settings' DSN
  std::shared_ptr<web::HttpClient> http;     // none: one on the system roots
  std::function<double()> random;            // none: a random source
};

// Installation identifier ("Unavailable" when it cannot be read or is empty), app version
// ("Unavailable" when absent), options, environment ("staging" for a pre-release build, else
// "development", "production" or "test" by the settings' environment, else "default"), the
// client and its scope. A client that cannot be made is said on standard output and leaves the
// reports off.
void Init(InitOptions options = {});
// The reports off again and the state of Init cleared (tests).
void Reset();

// Through the process-wide reporter.
std::string CapturePanic(const std::string& message, const std::optional<base::Error>& err, const Tags& tags);
std::string CaptureError(const std::optional<base::Error>& err, const Tags& tags);
bool ReportingEnabled();

// The process-wide reporter (an ErrorReports unless a test put another).
std::shared_ptr<IErrorReports> Reporter();
void SetReporter(std::shared_ptr<IErrorReports> reporter);

// The DSN the build settings give ("" without a host or a project).
std::string BuildDsn();

}  // namespace core::reelmark_error_reports
