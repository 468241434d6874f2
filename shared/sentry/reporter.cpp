// The reporter's checks, in their order, and the event it sends.
#include "shared/sentry/reporter.h"

#include <typeinfo>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/task.h"

namespace sentry {

namespace {

// Runs of newlines and a closing newline give no empty entries: "a\n\nb\n" becomes {"a", "b"}, and
// an empty text gives an empty list.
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

std::string UserId(const SignedInUser& user) {
  if (!user) return "Unavailable";
  auto id = user();
  if (!id) {
    base::LogDebug("Error fetching user for sentry reports: %s", id.error().Text());
    return "Unavailable";
  }
  return id->value_or("Unavailable");
}

}  // namespace

bool ReportsFrom(const std::string& environment) { return environment == "staging" || environment == "production"; }

std::string InstallationGuid(ioutils::IUtils& utils, const std::string& path) {
  auto text = utils.ReadFile(path);
  if (!text) return {};
  std::map<std::string, std::string> fields;
  if (!base::JsonUnmarshal(*text, fields)) return {};
  // The map's operator[] adds an empty string for an absent key, so an object without "guid" gives
  // "" as well.
  return fields["guid"];
}

// limiter_ reads the clock from settings_, not from the parameter, which has been moved from by
// then. This needs settings_ to stay declared before limiter_.
Reporter::Reporter(ReporterSettings settings)
    : settings_(std::move(settings)), limiter_(1.0 / 900, 100, settings_.clock) {
  (void)limiter_.AllowN(50);
}

base::Result<std::unique_ptr<Reporter>> Reporter::New(ReporterSettings settings) {
  std::unique_ptr<Reporter> r(new Reporter(std::move(settings)));
  // The argument was moved into the reporter, so the client options are read from the reporter's
  // own copy.
  const ReporterSettings& s = r->settings_;
  ClientOptions client;
  client.dsn = s.dsn;
  client.sampleRate = s.sampleRate;
  client.release = base::Sprintf("tova@%s", s.version);
  client.environment = s.environment;
  client.serverName = "N/A";
  client.attachStacktrace = true;
  client.debug = false;
  client.http = s.http;
  client.random = s.random;
  client.queueSize = s.queueSize;
  auto made = Client::New(std::move(client));
  if (!made) return base::Fail(made.error());
  r->client_ = std::move(*made);
  return r;
}

std::string Reporter::Capture(const std::string& message, const std::any& value, const Tags& tags,
                              const SignedInUser& user) {
  if (!ReportingEnabled()) return {};
  if (settings_.excluded && settings_.excluded(message)) return {};
  if (!limiter_.Allow()) {
    base::LogDebug("error reporting is rate limited, skipping: %s", message);
    return {};
  }
  // The held type must be exactly base::Error: a std::any that holds a class derived from it is
  // turned away too.
  if (!value.has_value() || value.type() != typeid(base::Error)) return {};

  Event event;
  event.level = "error";
  event.message = message;
  event.userId = settings_.guid;
  // Without this frame and the program's capture that called it.
  event.threads = {Thread{SplitLines(base::CurrentStackTrace(2)), true, false}};
  Scope scope;
  scope.SetTag("GUID", settings_.guid);
  scope.SetTag(settings_.versionTag, settings_.version);
  scope.SetTag("UserId", UserId(user));
  // The caller's tags go in after GUID, version and UserId and so can replace them, but before
  // AppName, which they cannot: {"UserId", "mine"} wins and {"AppName", "Other"} is overwritten.
  scope.SetTags(tags);
  scope.SetTag("AppName", settings_.appName);
  scope.SetLevel("error");
  base::LogDebug("Sending error report to sentry...");
  // The client can still give "" here, when the event is sampled out or its queue is full; the
  // token stays spent.
  std::string id = client_->CaptureEvent(std::move(event), scope);
  // The result of the wait is ignored, so an id means that the client accepted the event, not that
  // it was delivered.
  if (settings_.waitForDelivery > base::Duration::zero()) (void)client_->Flush(settings_.waitForDelivery);
  return id;
}

}  // namespace sentry
