/*
 * Builds one Sentry client from the clip settings and sends captured errors through it. Init
 * gathers the identifier, version and environment and stores them with the client under one lock.
 * A capture copies what it needs, checks that reporting is enabled, looks up the current user,
 * sends the event and waits for delivery. The free functions go through a replaceable reporter,
 * and the default reporter calls back through it too, so a substitute also sees the nested calls.
 */
#include "core/reelmark_error_reports/reelmark_error_reports.h"

#include <cstdio>
#include <mutex>

#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/reelmark_domains/version/version.h"
#include "core/reelmark_user/reelmark_user.h"
#include "lib/base/format.h"
#include "lib/base/file.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/task.h"
#include "shared/sentry/sentry.h"

#ifndef REELMARK_SENTRY_KEY
#define REELMARK_SENTRY_KEY "5d6e7f8091a2b3c4d5e6f708192a3b4c"
#endif
#ifndef REELMARK_SENTRY_HOST
#define REELMARK_SENTRY_HOST ""
#endif
#ifndef REELMARK_SENTRY_PROJECT
#define REELMARK_SENTRY_PROJECT ""
#endif

namespace core::reelmark_error_reports {

namespace {

namespace rc = ::core::models::reelmark::reelmark_config;

struct ReportState {
  std::mutex mu;  // guards the fields; never held across a request or the delivery wait
  std::string guid;
  std::string version;
  std::string environment = "default";
  // Shared, so a capture that has copied it keeps the client alive when Reset or another Init
  // drops this reference.
  std::shared_ptr<::sentry::Client> client;
  // True only while client is set; the two change together under mu.
  bool setUp = false;
  // Never null: SetReporter turns a null argument into a new ErrorReports, so callers use
  // Reporter() unchecked.
  std::shared_ptr<IErrorReports> reporter = std::make_shared<ErrorReports>();
};

ReportState& Reports() {
  // Never deleted, so a task that captures while the process is exiting does not meet a destroyed
  // mutex.
  static ReportState* state = new ReportState();  // lives until the process ends
  return *state;
}

// The stack of the capture, innermost first, without this file's own frames.
std::vector<std::string> CaptureFrames() {
  std::vector<std::string> frames;
  for (auto line : base::strings::Split(base::CurrentStackTrace(2), "\n"))
    if (!line.empty()) frames.emplace_back(line);
  return frames;
}

}  // namespace

std::string BuildDsn() {
  std::string host = REELMARK_SENTRY_HOST;
  std::string project = REELMARK_SENTRY_PROJECT;
  if (host.empty() || project.empty()) return {};
  return base::Sprintf("https://%s@%s/%s", REELMARK_SENTRY_KEY, host, project);
}

void Init(InitOptions options) {
  // Made without a record, so it reads the process-wide settings; these have to be initialized
  // before Init runs.
  reelmark_domains::version::versionUtilsModel versions;
  std::string guid;
  // A first start has no guid.json yet (the core writes it later in its start-up): no GUID, as
  // an empty one is, and no error.
  if (auto g = versions.GuidInfo(); !g && !g.error().Is(base::ErrNotExist())) {
    base::LogError("Error checking for app guid: %s", g.error());
    guid = "Unavailable";
  } else if (!g || g->empty()) {
    base::LogInfo("GUID for error reports is empty");
    guid = "Unavailable";
  } else {
    guid = *g;
  }
  std::string version;
  if (auto v = versions.AppVersion(); !v) {
    base::LogError("Error checking for app version: %s", v.error());
    version = "Unavailable";
  } else {
    version = *v;
  }
  auto config = rc::Config();
  std::string environment = "default";
  bool sampleAll = false;
  if (config) {
    // The pre-release check comes first, so a production setting with version 1.0.0-beta.2 is
    // reported as staging, not production.
    if (config->IsPreReleaseBuild()) {
      environment = "staging";
    } else if (config->IsDevelopmentEnv()) {
      environment = "development";
    } else if (config->IsProductionEnv()) {
      environment = "production";
    } else if (config->IsTestEnv()) {
      environment = "test";
    }
    sampleAll = config->ShouldSampleAllErrors();
  }
  ::sentry::ClientOptions opts;
  // A DSN that is given wins even when it is empty; only an absent one falls back to the build
  // settings.
  opts.dsn = options.dsn.value_or(BuildDsn());
  if (opts.dsn.empty()) {
    // No project to report to: reports are off, and a report asks nobody anything (not even
    // the hub for the user).
    base::LogDebug("Clip error reports are off: no DSN is configured");
    auto& state = Reports();
    std::lock_guard lock(state.mu);
    state.guid = guid;
    state.version = version;
    state.environment = environment;
    // Dropping the client here lets an Init without a DSN turn off reports that an earlier Init
    // had turned on.
    state.client.reset();
    state.setUp = false;
    return;
  }
  opts.attachStacktrace = true;
  opts.serverName = "N/A";
  // Unless the settings ask for all errors, about 1 in 100 is sent.
  opts.sampleRate = sampleAll ? 1.0 : 0.01;
  opts.release = base::Sprintf("tova@%s", version);
  opts.environment = environment;
  opts.http = std::move(options.http);
  opts.random = std::move(options.random);
  auto client = ::sentry::Client::New(std::move(opts));

  auto& state = Reports();
  std::lock_guard lock(state.mu);
  state.guid = guid;
  state.version = version;
  state.environment = environment;
  if (!client) {
    std::fputs(base::Sprintf("error creating %s sentry client: %v\n", HubName, client.error()).c_str(), stdout);
    std::fflush(stdout);
    state.client.reset();
    state.setUp = false;
    return;
  }
  state.client = std::shared_ptr<::sentry::Client>(std::move(*client));
  state.setUp = true;
}

// The reporter is left as it is, so a substitute put in by SetReporter survives a Reset.
void Reset() {
  auto& state = Reports();
  std::lock_guard lock(state.mu);
  state.client.reset();
  state.setUp = false;
  state.guid.clear();
  state.version.clear();
  state.environment = "default";
}

// Looks at the settings on each call and not at the client, so it can be true while captures still
// return an empty id.
bool ErrorReports::ReportingEnabled() {
  auto config = rc::Config();
  if (!config) return false;
  return config->IsDevelopmentEnv() || config->IsTestEnv() || config->IsPreReleaseBuild() || config->IsProductionEnv();
}

std::string ErrorReports::CaptureError(const std::optional<base::Error>& err, const Tags& tags) {
  if (!err) return "";
  return Reporter()->CapturePanic(err->Text(), err, tags);
}

std::string ErrorReports::CapturePanic(const std::string& message, const std::optional<base::Error>&, const Tags& tags) {
  auto& state = Reports();
  std::shared_ptr<::sentry::Client> client;
  std::string guid, version;
  {
    // The lock must end with this block: Reporter() takes the same non-recursive mutex, and the
    // user lookup and the delivery wait below can take long.
    std::lock_guard lock(state.mu);
    if (!state.setUp) return "";
    client = state.client;
    guid = state.guid;
    version = state.version;
  }
  if (!Reporter()->ReportingEnabled()) return "";

  // Stays in place when the lookup fails or nobody is signed in; neither stops the report.
  std::string userId = "Unavailable";
  auto users = reelmark_user::Service();
  if (!users) users = std::make_shared<reelmark_user::UserService>();
  if (auto user = users->GetCurrent(); !user) {
    base::LogError("Error fetching user for sentry reports: %s", user.error());
  } else if (user->LoggedIn) {
    userId = user->Uuid;
  }
  ::sentry::Scope scope;
  scope.SetTag("GUID", guid);
  scope.SetTag("DrevonVersion", version);
  scope.SetTag("UserId", userId);
  // Set after the three fixed tags, so a caller's UserId of "override" replaces the one looked up.
  scope.SetTags(tags);
  scope.SetLevel("error");
  ::sentry::Event event;
  event.level = "error";
  event.message = message;
  // The event's user is the installation; the signed-in user travels only as the UserId tag.
  event.userId = guid;
  event.threads.push_back(::sentry::Thread{CaptureFrames(), true, false});
  std::string id = client->CaptureEvent(std::move(event), scope);
  (void)client->Flush(kDeliveryWait);
  // The result of the delivery wait is ignored, so an id does not prove that the event arrived.
  return id;
}

std::string CapturePanic(const std::string& message, const std::optional<base::Error>& err, const Tags& tags) {
  return Reporter()->CapturePanic(message, err, tags);
}

std::string CaptureError(const std::optional<base::Error>& err, const Tags& tags) {
  return Reporter()->CaptureError(err, tags);
}

bool ReportingEnabled() { return Reporter()->ReportingEnabled(); }

// Hands out a shared pointer, so the lock is free before the reporter is used and a reporter
// replaced meanwhile lives until its call ends.
std::shared_ptr<IErrorReports> Reporter() {
  auto& state = Reports();
  std::lock_guard lock(state.mu);
  return state.reporter;
}

void SetReporter(std::shared_ptr<IErrorReports> reporter) {
  auto& state = Reports();
  std::lock_guard lock(state.mu);
  state.reporter = reporter ? std::move(reporter) : std::make_shared<ErrorReports>();
}

}  // namespace core::reelmark_error_reports
