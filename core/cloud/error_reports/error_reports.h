// Error reports of the core (Sentry protocol). Every guarded panic reaches CapturePanic; device
// connection and firmware failures come through CaptureError and CaptureErrorForDevice. A
// before-send filter lets only one kind of report leave the process: a panic while connecting a
// device of the build's device list (tags "isDeviceConnectionPanicv2" and "device").
//
// Reports are wanted in the development and test environments, in pre-release builds and in
// production. Each capture builds its report in a fresh scope and waits up to 20 s for the
// delivery. Off until Init succeeds; captures may come from any task.
//
// The DSN holds the project's key: it is never logged.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "shared/panicprotection/panicprotection.h"

namespace web {
class HttpClient;
}
namespace sentry {
class Client;
}
namespace core::config {
class ConfigI;
}
namespace core::utils::version {
class IVersionUtils;
}
namespace core::models::user {
class ServiceInterface;
}

namespace core::cloud::error_reports {

using Tags = std::map<std::string, std::string>;

class IErrorReports {
 public:
  virtual ~IErrorReports() = default;
  // The captured event's id; empty when nothing was captured (also for an empty error).
  virtual std::string CaptureError(const base::Error& err, const Tags& tags) = 0;
  // CaptureError with the single tag "device" = `device`.
  virtual std::string CaptureErrorForDevice(const base::Error& err, const std::string& device) = 0;
  virtual std::string CapturePanic(const std::string& message, const base::Error& err, const Tags& tags) = 0;
  virtual bool ReportingEnabled() = 0;
};

// The one hub's name.
using HubName = std::string;
inline const HubName kDefaultHub = "default";

// What Init reads; every member has a process-wide default.
struct InitOptions {
  // The configuration; core::config::Get() when null (none there: environment "default").
  std::shared_ptr<const core::config::ConfigI> config{};
  // The version files; versionUtilsModel() when null.
  std::shared_ptr<core::utils::version::IVersionUtils> version{};
  // The current user; core::models::user::Service() when null (asked on every capture).
  std::function<std::shared_ptr<core::models::user::ServiceInterface>()> users{};
  // The DSN; the build's setting when unset (empty there: reports are made and dropped).
  std::optional<std::string> dsn{};
  // The filter's devices (combined product ids in decimal); the build's list when unset.
  std::optional<std::set<std::string>> devices{};
  std::shared_ptr<web::HttpClient> http{};  // the transport; one on the system roots when null
  std::function<double()> random{};         // sampling draws; a random source when empty
  base::Duration flushTimeout = 20 * base::kSecond;
};

class ErrorReports final : public IErrorReports {
 public:
  ErrorReports();
  ~ErrorReports() override;
  // Once at start-up, after the configuration and before the logger.
  void Init(InitOptions options = {});

  std::string CaptureError(const base::Error& err, const Tags& tags) override;
  std::string CaptureErrorForDevice(const base::Error& err, const std::string& device) override;
  std::string CapturePanic(const std::string& message, const base::Error& err, const Tags& tags) override;
  bool ReportingEnabled() override;

  // As Init chose them.
  const std::string& Guid() const { return guid_; }
  const std::string& Version() const { return version_; }
  const std::string& Environment() const { return environment_; }
  double SampleRate() const { return sampleRate_; }
  bool Initialized() const { return initialized_.load(); }

 private:
  std::string UserId();

  // Written by Init before initialized_ is set, read-only afterwards.
  std::string guid_ = "Unavailable";
  std::string version_ = "Unavailable";
  std::string environment_ = "default";
  double sampleRate_ = 0.01;
  std::shared_ptr<const core::config::ConfigI> config_;
  std::function<std::shared_ptr<core::models::user::ServiceInterface>()> users_;
  std::set<std::string> devices_;
  base::Duration flushTimeout_{};
  std::unique_ptr<sentry::Client> hub_;
  std::atomic<bool> initialized_{false};
};

// The build's device list of the filter.
std::set<std::string> DefaultDeviceList();

// The process-wide reporter: exists from process start; the capture operations reach each other
// through it, so a replacement takes effect everywhere.
std::shared_ptr<IErrorReports> Reporter();
void SetReporter(std::shared_ptr<IErrorReports> reporter);
// Init of the process-wide ErrorReports (nothing when the value was replaced by another kind).
void Init(InitOptions options = {});

// Routes the failures caught by panicprotection guards to the process-wide reporter.
class PanicReporter final : public panicprotection::IPanicReporter {
 public:
  void CapturePanic(const std::string& message, const base::Error& err, const panicprotection::Flags* flags) override {
    Reporter()->CapturePanic(message, err, flags ? *flags : Tags{});
  }
};

}  // namespace core::cloud::error_reports
