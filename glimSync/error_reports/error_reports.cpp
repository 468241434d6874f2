/*
 * Turns errors and log records into reports for a sentry::Reporter that is set up from the
 * service's configuration. A log record becomes a base::Error, passes through CaptureError and
 * CapturePanic and reaches the reporter together with a callback that finds the signed-in user.
 * That callback asks the hub through the user service, so the identity is looked up for a report
 * rather than stored at start.
 */
#include "glimSync/error_reports/error_reports.h"

#include "lib/base/format.h"
#include "lib/base/path.h"
#include "shared/ioutils/ioutils.h"

// The ingest of the lighting service's reports, a setting of the build (empty: reports are
// made but not delivered).
#ifndef GLIMSYNC_SENTRY_DSN
#define GLIMSYNC_SENTRY_DSN ""
#endif

namespace glimSync::error_reports {

namespace {

class userService final : public currentUserService {
 public:
  explicit userService(std::shared_ptr<utils::glimsync_module_ipc::tova_api::ApiServiceI> api) : api(std::move(api)) {}
  base::Result<User> GetCurrent() override {
    auto answer = api->Get("user");
    if (answer.Err || !answer.Value.is_object()) {
      base::Error err = answer.Err ? *answer.Err : base::Error("the hub's user answer is not a JSON object");
      // Kept at warning level: an error line would itself be offered as a report, and capturing
      // that may ask for the user again.
      base::LogWarn("error getting user: %v", err);
      return base::Fail(err);
    }
    User u;
    // An object without this member is no failure: the default User goes back, with LoggedIn
    // false, and the report carries no user id.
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
  sentry::ReporterSettings settings;
  std::string guidPath = base::path::Join(config.TovaSharedDataPath(), "guid.json");
  base::LogDebug("GUID path: %v", guidPath);
  settings.guid = sentry::InstallationGuid(ioutils::Default(), guidPath);
  settings.version = config.AppVersion();
  // The first match wins, so the order matters: a pre-release build that also counts as production
  // reports as "staging". When none matches, the environment keeps the default of the settings.
  if (config.IsPreReleaseBuild()) {
    settings.environment = "staging";
  } else if (config.IsDevelopmentEnv()) {
    settings.environment = "development";
  } else if (config.IsProductionEnv()) {
    settings.environment = "production";
  } else if (config.IsTestEnv()) {
    settings.environment = "test";
  }
  settings.versionTag = "TovaVersion";
  settings.appName = "Glim";
  settings.dsn = options.dsn.value_or(GLIMSYNC_SENTRY_DSN);
  // Without the override about one error in 1000 is kept.
  settings.sampleRate = config.ShouldSampleAllErrors() ? 1.0 : 0.001;
  settings.http = options.http;
  settings.random = options.random;
  settings.clock = options.clock;
  settings.queueSize = 100;
  settings.waitForDelivery = options.flushTimeout;
  auto made = sentry::Reporter::New(std::move(settings));
  if (!made) return base::Fail(base::Errorf("error creating Tova sentry client: %s", made.error()));
  // Reached only when the reporter could be made, so an instance handed to a caller always has
  // one; the other methods use it without a null check.
  r->reporter = std::move(*made);
  r->userProvider = std::move(user);
  return r;
}

bool errorReports::ReportingEnabled() const { return reporter->ReportingEnabled(); }

// Wraps the error itself, not its text, in the std::any, since only values holding a base::Error
// are reported.
std::string errorReports::CaptureError(const base::Error& err, const Tags& tags) { return CapturePanic(err.Text(), std::any(err), tags); }

std::string errorReports::CapturePanic(const std::string& message, const std::any& value, const Tags& tags) {
  // The callback has three outcomes: no user when there is no provider or nobody is signed in, an
  // error when the lookup failed, otherwise the Uuid. It uses `this`, so the object must outlive
  // the callback.
  return reporter->Capture(message, value, tags, [this]() -> base::Result<std::optional<std::string>> {
    if (!userProvider) return std::nullopt;
    auto u = userProvider->GetCurrent();
    if (!u) return base::Fail(u.error());
    if (!u->LoggedIn) return std::nullopt;
    return u->Uuid;
  });
}

// Passes on the message alone, without tags, and drops the report's id.
void sentryLogger::LogWrite(const base::LogRecord& record) { (void)reports->CaptureError(base::Error(record.message), {}); }

}  // namespace glimSync::error_reports
