// The error-report service: its client settings, the checks of a capture and the event.
#include "update-service/error_reports/error_reports.h"

#include <typeinfo>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/task.h"

namespace update_service::error_reports {

namespace {

std::vector<std::string> StackLines(const std::string& text) {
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

std::optional<std::map<std::string, std::string>> ReadTextObject(ioutils::IUtils& fs, const std::string& path) {
  auto text = fs.ReadFile(path);
  if (!text) return std::nullopt;
  std::map<std::string, std::string> fields;
  if (!base::JsonUnmarshal(*text, fields)) return std::nullopt;
  return fields;
}

}  // namespace

std::string retrieveGUID(const config::Config& config, ioutils::IUtils& fs) {
  auto fields = ReadTextObject(fs, base::path::Join(config.DataPath(), "shared", "guid.json"));
  if (!fields) return {};
  return (*fields)["guid"];
}

std::string retrieveAppVersion(const config::Config& config, ioutils::IUtils& fs) {
  auto fields = ReadTextObject(fs, base::path::Join(config.InstallPath(), "version.json"));
  if (!fields) return "Unavailable";
  return (*fields)["version"];
}

errorReportingService::errorReportingService(base::TokenBucket::Clock clock) : limit(1.0 / 900, 100, std::move(clock)) {}

base::Result<std::shared_ptr<errorReportingService>> errorReportingService::New(const config::Config& config,
                                                                                 Options options) {
  std::shared_ptr<errorReportingService> s(new errorReportingService(std::move(options.clock)));
  (void)s->limit.AllowN(50);
  s->tovaVersion = retrieveAppVersion(config, ioutils::Default());
  s->sentryEnv = config.DevMode() ? "development" : "production";
  s->appName = options.appName.value_or(KV_UPDATE_SERVICE_APP_NAME);

  sentry::ClientOptions client;
  client.dsn = options.dsn.value_or(KV_UPDATE_SERVICE_SENTRY_DSN);
  client.attachStacktrace = true;
  client.sampleRate = 0.01;
  client.serverName = "N/A";
  client.release = base::Sprintf("tova@%s", s->tovaVersion);
  client.environment = s->sentryEnv;
  client.http = std::move(options.http);
  client.random = std::move(options.random);
  // Room for every report the bucket lets through at once.
  client.queueSize = 100;
  auto made = sentry::Client::New(std::move(client));
  if (!made) return base::Fail(base::Sprintf("unable to create Tova sentry client: %v", made.error()));
  s->client = std::move(*made);
  s->setUp.store(true);
  s->drevonGUID = retrieveGUID(config, ioutils::Default());
  return s;
}

std::string errorReportingService::CaptureError(const base::Error& err, const Tags& tags) {
  return CapturePanic(err.Text(), std::any(err), tags);
}

std::string errorReportingService::CapturePanic(const std::string& message, const std::any& value, const Tags& tags) {
  if (!setUp.load()) return {};
  if (!ReportingEnabled()) return {};
  if (!limit.Allow()) {
    base::LogDebug("error reporting is rate limited, skipping: %s", message);
    return {};
  }
  if (!value.has_value() || value.type() != typeid(base::Error)) return {};
  sentry::Event event = createEventFromMessage(message, "error");
  std::lock_guard lock(scopeMu);
  scope.SetTag("GUID", drevonGUID);
  scope.SetTag("TovaVersion", tovaVersion);
  scope.SetTags(tags);
  scope.SetTag("AppName", appName);
  scope.SetLevel("error");
  base::LogDebug("Sending error report to sentry...");
  return client->CaptureEvent(std::move(event), scope);
}

sentry::Event errorReportingService::createEventFromMessage(const std::string& message, const std::string& level) const {
  sentry::Event event;
  event.level = level;
  event.message = message;
  event.userId = drevonGUID;
  // Without this frame and the capture that called it.
  event.threads = {sentry::Thread{StackLines(base::CurrentStackTrace(3)), true, false}};
  return event;
}

bool errorReportingService::Flush(base::Duration timeout) { return client->Flush(timeout); }

}  // namespace update_service::error_reports
