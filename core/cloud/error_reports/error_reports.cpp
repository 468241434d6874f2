// The core's reporter: its start-up, tags, capture and the before-send filter.
#include "core/cloud/error_reports/error_reports.h"

#include <mutex>
#include <sstream>

#include "core/config/config.h"
#include "core/device/device_connection_errors/device_init_error.h"
#include "core/models/user/user.h"
#include "core/utils/version/version.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "shared/sentry/sentry.h"

#ifndef ORVANE_SENTRY_DSN
#define ORVANE_SENTRY_DSN ""
#endif
#ifndef ORVANE_SENTRY_DEVICES
#define ORVANE_SENTRY_DEVICES ""
#endif

namespace core::cloud::error_reports {

namespace {

std::vector<std::string> ReportStackLines() {
  std::vector<std::string> lines;
  std::istringstream in(base::CurrentStackTrace(3));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The filter: only device-connection panics of a listed device leave the process.
bool SendsDeviceConnectionPanic(const std::set<std::string>& devices, const sentry::Event& event) {
  if (event.tags.empty()) return false;
  if (!event.tags.contains("isDeviceConnectionPanicv2")) return false;
  auto device = event.tags.find("device");
  if (device == event.tags.end() || !devices.contains(device->second)) return false;
  base::LogDebug("sending drevon sentry event for device connection: %v", device->second);
  return true;
}

}  // namespace

std::set<std::string> DefaultDeviceList() {
  std::set<std::string> out;
  std::string list = ORVANE_SENTRY_DEVICES;
  for (char& c : list) {
    if (c == ';' || c == ',') c = ' ';
  }
  std::istringstream in(list);
  for (std::string id; in >> id;) out.insert(id);
  return out;
}

ErrorReports::ErrorReports() = default;
ErrorReports::~ErrorReports() = default;

void ErrorReports::Init(InitOptions options) {
  config_ = options.config ? options.config : core::config::Get();
  auto version = options.version ? options.version : core::utils::version::versionUtilsModel();
  users_ = options.users ? options.users : [] { return core::models::user::Service(); };
  devices_ = options.devices.value_or(DefaultDeviceList());
  flushTimeout_ = options.flushTimeout;

  // 1. The installation GUID, 2. the application version.
  auto guid = version->GuidInfo();
  // A first start has no guid.json yet (the core writes it later in its start-up): no GUID, as
  // an empty one is, and no error.
  if (!guid && !guid.error().Is(base::ErrNotExist())) {
    base::LogError("Error checking for app guid: %s", guid.error().Text());
    guid_ = "Unavailable";
  } else if (!guid || guid->empty()) {
    base::LogInfo("GUID for error reports is empty");
    guid_ = "Unavailable";
  } else {
    guid_ = *guid;
  }
  auto appVersion = version->AppVersion();
  if (!appVersion) {
    base::LogError("Error checking for app version: %s", appVersion.error().Text());
    version_ = "Unavailable";
  } else {
    version_ = *appVersion;
  }
  // 3. The environment name and the sample rate.
  sampleRate_ = 0.01;
  if (config_) {
    if (config_->IsPreReleaseBuild()) {
      environment_ = "staging";
    } else if (config_->IsDevelopmentEnv()) {
      environment_ = "development";
    } else if (config_->IsProductionEnv()) {
      environment_ = "production";
    } else if (config_->IsTestEnv()) {
      environment_ = "test";
    }
    if (config_->ShouldSampleAllErrors()) sampleRate_ = 1.0;
  }
  // 4. The client, 5. the hub.
  sentry::ClientOptions client;
  const std::string dsn = options.dsn.value_or(ORVANE_SENTRY_DSN);
  client.dsn = dsn;
  client.release = base::Sprintf("tova@%s", version_);
  client.environment = environment_;
  client.serverName = "N/A";
  client.attachStacktrace = true;
  client.sampleRate = sampleRate_;
  client.http = std::move(options.http);
  client.random = std::move(options.random);
  client.beforeSend = [devices = devices_](const sentry::Event& event) { return SendsDeviceConnectionPanic(devices, event); };
  auto made = sentry::Client::New(std::move(client));
  if (!made) {
    // The DSN holds the project's key: its text never leaves in the message.
    std::string why = made.error().Text();
    if (!dsn.empty()) {
      for (size_t at = why.find(dsn); at != std::string::npos; at = why.find(dsn, at)) why.replace(at, dsn.size(), "(DSN)");
    }
    (void)base::WriteAll(1, base::Sprintf("error creating %s sentry client: %s\n", kDefaultHub, why));
    return;
  }
  hub_ = std::move(*made);
  initialized_.store(true);
}

bool ErrorReports::ReportingEnabled() {
  if (!config_) {
    base::LogDebug("ReportingEnabled: config was not initialized?");
    return false;
  }
  return config_->IsDevelopmentEnv() || config_->IsTestEnv() || config_->IsPreReleaseBuild() || config_->IsProductionEnv();
}

std::string ErrorReports::UserId() {
  auto users = users_ ? users_() : nullptr;
  if (!users) return "Unavailable";
  auto user = users->GetCurrent();
  if (!user) {
    base::LogError("Error fetching user for sentry reports: %s", user.error().Text());
    return "Unavailable";
  }
  if (!user->LoggedIn) return "Unavailable";
  return user->Uuid;
}

std::string ErrorReports::CaptureError(const base::Error& err, const Tags& tags) {
  if (err.Text().empty()) return {};
  return Reporter()->CapturePanic(err.Text(), err, tags);
}

std::string ErrorReports::CaptureErrorForDevice(const base::Error& err, const std::string& device) {
  return Reporter()->CaptureError(err, Tags{{"device", device}});
}

std::string ErrorReports::CapturePanic(const std::string& message, const base::Error& err, const Tags& tags) {
  if (!initialized_.load() || !Reporter()->ReportingEnabled()) return {};
  sentry::Scope scope;
  scope.SetTag("GUID", guid_);
  scope.SetTag("DrevonVersion", version_);
  scope.SetTag("UserId", UserId());
  scope.SetTags(tags);
  if (err.Is(core::device::device_connection_errors::ErrDeviceInit())) scope.SetTag("isInitFunctionError", "true");
  scope.SetLevel("error");

  sentry::Event event;
  event.level = "error";
  event.message = message;
  event.userId = guid_;
  event.threads = {sentry::Thread{ReportStackLines(), true, false}};
  std::string id = hub_->CaptureEvent(std::move(event), scope);
  (void)hub_->Flush(flushTimeout_);
  return id;
}

namespace {

struct ProcessReporter {
  std::mutex mu;
  std::shared_ptr<IErrorReports> value = std::make_shared<ErrorReports>();
};

ProcessReporter& Process() {
  static ProcessReporter* p = new ProcessReporter();  // lives until exit: late panics still report
  return *p;
}

}  // namespace

std::shared_ptr<IErrorReports> Reporter() {
  std::lock_guard lock(Process().mu);
  return Process().value;
}

void SetReporter(std::shared_ptr<IErrorReports> reporter) {
  std::lock_guard lock(Process().mu);
  Process().value = reporter ? std::move(reporter) : std::make_shared<ErrorReports>();
}

void Init(InitOptions options) {
  auto reports = std::dynamic_pointer_cast<ErrorReports>(Reporter());
  if (reports) reports->Init(std::move(options));
}

}  // namespace core::cloud::error_reports
