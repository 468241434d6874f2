#include "glimSync/error_reports/error_reports.h"

#include "lib/base/format.h"
#include "lib/base/path.h"
#include "lib/base/task.h"
#include "shared/ioutils/ioutils.h"

// The ingest of the lighting service's reports, a setting of the build (empty: reports are
// made but not delivered).
#ifndef GLIMSYNC_SENTRY_DSN
#define GLIMSYNC_SENTRY_DSN ""
#endif

namespace glimSync::error_reports {

namespace {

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

class userService final : public currentUserService {
 public:
  explicit userService(std::shared_ptr<utils::glimsync_module_ipc::tova_api::ApiServiceI> api) : api(std::move(api)) {}
  base::Result<User> GetCurrent() override {
    auto answer = api->Get("user");
    if (answer.Err || !answer.Value.is_object()) {
      base::Error err = answer.Err ? *answer.Err : base::Error("the hub's user answer is not a JSON object");
      base::LogWarn("error getting user: %v", err);
      return base::Fail(err);
    }
    User u;
    if (answer.Value.contains("user")) {
      if (auto st = base::JsonFromValue(answer.Value["user"], u); !st) return base::Fail(st.error());
    }
    return u;
  }

 private:
  std::shared_ptr<utils::glimsync_module_ipc::tova_api::ApiServiceI> api;
};

}  // namespace

base::JsonFields User::JsonDecl() {
  return {"User",
          {base::JsonField<&User::Id>("id"), base::JsonField<&User::Name>("name"), base::JsonField<&User::Username>("username"),
           base::JsonField<&User::Avatar>("avatar"), base::JsonField<&User::Email>("email"),
           base::JsonField<&User::LoggedIn>("loggedIn"), base::JsonField<&User::Uuid>("uuid"),
           base::JsonField<&User::ApplicationAccess>("applicationAccess"), base::JsonField<&User::CreatedAt>("createdAt")}};
}

std::shared_ptr<currentUserService> NewUserService(std::shared_ptr<utils::glimsync_module_ipc::tova_api::ApiServiceI> api) {
  return std::make_shared<userService>(std::move(api));
}

base::Result<std::shared_ptr<errorReports>> errorReports::NewService(const config::ConfigI& config,
                                                                    std::shared_ptr<currentUserService> user, Options options) {
  auto r = std::shared_ptr<errorReports>(new errorReports());
  r->limit = std::make_unique<base::TokenBucket>(1.0 / 900, 100, options.clock);
  (void)r->limit->AllowN(50);
  std::string guidPath = base::path::Join(config.TovaSharedDataPath(), "guid.json");
  base::LogDebug("GUID path: %v", guidPath);
  if (auto text = ioutils::Default().ReadFile(guidPath)) {
    std::map<std::string, std::string> fields;
    if (base::JsonUnmarshal(*text, fields)) r->tovaGUID = fields["guid"];
  }
  r->tovaVersion = config.AppVersion();
  if (config.IsPreReleaseBuild()) {
    r->sentryEnv = "staging";
  } else if (config.IsDevelopmentEnv()) {
    r->sentryEnv = "development";
  } else if (config.IsProductionEnv()) {
    r->sentryEnv = "production";
  } else if (config.IsTestEnv()) {
    r->sentryEnv = "test";
  }
  sentry::ClientOptions client;
  client.dsn = options.dsn.value_or(GLIMSYNC_SENTRY_DSN);
  client.sampleRate = config.ShouldSampleAllErrors() ? 1.0 : 0.001;
  client.release = base::Sprintf("tova@%s", r->tovaVersion);
  client.environment = r->sentryEnv;
  client.serverName = "N/A";
  client.attachStacktrace = true;
  client.debug = false;
  client.http = options.http;
  client.random = options.random;
  client.queueSize = 100;
  auto made = sentry::Client::New(std::move(client));
  if (!made) return base::Fail(base::Errorf("error creating Tova sentry client: %s", made.error()));
  r->hub = std::move(*made);
  r->userProvider = std::move(user);
  r->flushTimeout = options.flushTimeout;
  return r;
}

bool errorReports::ReportingEnabled() const { return sentryEnv == "staging" || sentryEnv == "production"; }

std::string errorReports::CaptureError(const base::Error& err, const Tags& tags) { return CapturePanic(err.Text(), std::any(err), tags); }

std::string errorReports::CapturePanic(const std::string& message, const std::any& value, const Tags& tags) {
  if (!ReportingEnabled()) return {};
  if (!limit->Allow()) {
    base::LogDebug("error reporting is rate limited, skipping: %s", message);
    return {};
  }
  if (!value.has_value() || value.type() != typeid(base::Error)) return {};
  std::string userId = "Unavailable";
  if (userProvider) {
    if (auto u = userProvider->GetCurrent(); !u) {
      base::LogDebug("Error fetching user for sentry reports: %s", u.error());
    } else if (u->LoggedIn) {
      userId = u->Uuid;
    }
  }
  sentry::Event event;
  event.level = "error";
  event.message = message;
  event.userId = tovaGUID;
  event.threads = {sentry::Thread{SplitLines(base::CurrentStackTrace(1)), true, false}};
  sentry::Scope scope;
  scope.SetTag("GUID", tovaGUID);
  scope.SetTag("TovaVersion", tovaVersion);
  scope.SetTag("UserId", userId);
  scope.SetTags(tags);
  scope.SetTag("AppName", "Glim");
  scope.SetLevel("error");
  base::LogDebug("Sending error report to sentry...");
  std::string id = hub->CaptureEvent(std::move(event), scope);
  (void)hub->Flush(flushTimeout);
  return id;
}

void sentryLogger::LogWrite(const base::LogRecord& record) { (void)reports->CaptureError(base::Error(record.message), {}); }

}  // namespace glimSync::error_reports
