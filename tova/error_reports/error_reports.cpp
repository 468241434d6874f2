// The hub's settings of the shared reporter, its user and its start-up.
#include "tova/error_reports/error_reports.h"

#include <re2/re2.h>

#include <shared_mutex>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/path.h"

#ifndef TOVA_SENTRY_KEY
#define TOVA_SENTRY_KEY "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
#endif
#ifndef TOVA_SENTRY_HOST
#define TOVA_SENTRY_HOST ""
#endif
#ifndef TOVA_SENTRY_PROJECT
#define TOVA_SENTRY_PROJECT ""
#endif

namespace tova::error_reports {

namespace {

// A sub-application's copied output line: its name padded to 11 characters, " | ", the line.
const RE2& ExcludedPattern() {
  static const RE2 re("^.{11} \\| .*");
  return re;
}

std::string BuildDsn() {
  std::string host = TOVA_SENTRY_HOST;
  std::string project = TOVA_SENTRY_PROJECT;
  if (host.empty() || project.empty()) return {};
  return base::Sprintf("https://%s@%s/%s", TOVA_SENTRY_KEY, host, project);
}

}  // namespace

void ErrorReports::Init(InitOptions options) {
  ioutils::IUtils& utils = options.utils ? *options.utils : ioutils::Default();
  sentry::ReporterSettings settings;
  settings.sampleRate = 0.01;
  if (options.config) {
    guid_ = sentry::InstallationGuid(utils, base::path::Join(options.config->CoreDataPath(), "guid.json"));
    if (auto v = options.config->GetVersion()) version_ = *v;
    environment_ = options.config->Environment();
    if (options.config->ShouldSampleAllErrors()) settings.sampleRate = 1.0;
  }
  settings.environment = environment_;
  settings.guid = guid_;
  settings.version = version_;
  settings.versionTag = "DrevonVersion";
  settings.appName = "Tova";
  settings.dsn = options.dsn.value_or(BuildDsn());
  settings.http = options.http;
  settings.random = options.random;
  settings.clock = options.clock;
  settings.queueSize = options.queueSize;
  settings.excluded = [](const std::string& message) { return RE2::PartialMatch(message, ExcludedPattern()); };
  auto made = sentry::Reporter::New(std::move(settings));
  if (!made) {
    std::string line = base::Sprintf("error creating Tova sentry client: %v\n", made.error());
    (void)base::WriteAll(1, line);
    return;
  }
  reporter_ = std::move(*made);
  enabled_.store(true);
}

bool ErrorReports::ReportingEnabled() { return sentry::ReportsFrom(environment_); }

void ErrorReports::SetUserProvider(std::shared_ptr<UserProvider> provider) {
  std::unique_lock lock(userMu_);
  user_ = std::move(provider);
}

base::Result<std::optional<std::string>> ErrorReports::SignedInUser() {
  std::shared_lock lock(userMu_);
  if (!user_) return std::nullopt;
  auto user = user_->Current();
  if (!user) return base::Fail(user.error());
  if (!user->hasToken) return std::nullopt;
  return user->uuid;
}

std::string ErrorReports::CaptureError(const base::Error& err, const Tags& tags) {
  return CapturePanic(err.Text(), std::any(err), tags);
}

std::string ErrorReports::CapturePanic(const std::string& message, const std::any& value, const Tags& tags) {
  if (!enabled_.load()) return {};
  return reporter_->Capture(message, value, tags, [this] { return SignedInUser(); });
}

bool ErrorReports::Flush(base::Duration timeout) { return !reporter_ || reporter_->Flush(timeout); }

ErrorReports& Reporter() {
  static ErrorReports* reporter = new ErrorReports();  // lives until exit: log writers use it to the end
  return *reporter;
}

void Init(InitOptions options) { Reporter().Init(std::move(options)); }

}  // namespace tova::error_reports
