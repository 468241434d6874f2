// The reporter's checks, in their order, and its start-up.
#include "tova/error_reports/error_reports.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cstdio>
#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/task.h"
#include "lib/web/http_client/http_client.h"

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

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (nl > start) lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

void ErrorReports::Init(InitOptions options) {
  limiter_ = std::make_unique<base::TokenBucket>(1.0 / 900, 100, options.clock);
  (void)limiter_->AllowN(50);

  ioutils::IUtils& utils = options.utils ? *options.utils : ioutils::Default();
  sentry::ClientOptions client;
  client.sampleRate = 0.01;
  if (options.config) {
    if (auto text = utils.ReadFile(base::path::Join(options.config->CoreDataPath(), "guid.json"))) {
      std::map<std::string, std::string> fields;
      if (base::JsonUnmarshal(*text, fields)) guid_ = fields["guid"];
    }
    if (auto v = options.config->GetVersion()) version_ = *v;
    environment_ = options.config->Environment();
    if (options.config->ShouldSampleAllErrors()) client.sampleRate = 1.0;
  }
  client.dsn = options.dsn.value_or(BuildDsn());
  client.release = base::Sprintf("tova@%s", version_);
  client.environment = environment_;
  client.serverName = "N/A";
  client.attachStacktrace = true;
  client.debug = false;
  client.http = options.http;
  client.random = options.random;
  client.queueSize = options.queueSize;
  auto made = sentry::Client::New(std::move(client));
  if (!made) {
    std::string line = base::Sprintf("error creating Tova sentry client: %v\n", made.error());
    (void)!::write(1, line.data(), line.size());
    return;
  }
  client_ = std::move(*made);
  enabled_.store(true);
}

bool ErrorReports::ReportingEnabled() { return environment_ == "staging" || environment_ == "production"; }

void ErrorReports::SetUserProvider(std::shared_ptr<UserProvider> provider) {
  std::unique_lock lock(userMu_);
  user_ = std::move(provider);
}

std::string ErrorReports::CurrentUserId() {
  std::shared_lock lock(userMu_);
  if (!user_) return "Unavailable";
  auto user = user_->Current();
  if (!user) {
    base::LogDebug("Error fetching user for sentry reports: %s", user.error().Text());
    return "Unavailable";
  }
  return user->hasToken ? user->uuid : "Unavailable";
}

std::string ErrorReports::CaptureError(const base::Error& err, const Tags& tags) {
  return CapturePanic(err.Text(), std::any(err), tags);
}

std::string ErrorReports::CapturePanic(const std::string& message, const std::any& value, const Tags& tags) {
  if (!enabled_.load()) return {};
  if (!ReportingEnabled()) return {};
  if (RE2::PartialMatch(message, ExcludedPattern())) return {};
  if (!limiter_->Allow()) {
    base::LogDebug("error reporting is rate limited, skipping: %s", message);
    return {};
  }
  // Checked after the token is taken, as the reporter always has: a non-error value spends one.
  if (!value.has_value() || value.type() != typeid(base::Error)) return {};

  sentry::Event event;
  event.level = "error";
  event.message = message;
  event.userId = guid_;
  event.threads = {sentry::Thread{SplitLines(base::CurrentStackTrace(1)), true, false}};
  sentry::Scope scope;
  // A later key replaces an earlier one: the caller's tags override the computed ones, and
  // AppName always ends as "Tova".
  scope.SetTag("GUID", guid_);
  scope.SetTag("DrevonVersion", version_);
  scope.SetTag("UserId", CurrentUserId());
  scope.SetTags(tags);
  scope.SetTag("AppName", "Tova");
  scope.SetLevel("error");
  base::LogDebug("Sending error report to sentry...");
  return client_->CaptureEvent(std::move(event), scope);
}

bool ErrorReports::Flush(base::Duration timeout) { return !client_ || client_->Flush(timeout); }

ErrorReports& Reporter() {
  static ErrorReports* reporter = new ErrorReports();  // lives until exit: log writers use it to the end
  return *reporter;
}

void Init(InitOptions options) { Reporter().Init(std::move(options)); }

}  // namespace tova::error_reports
