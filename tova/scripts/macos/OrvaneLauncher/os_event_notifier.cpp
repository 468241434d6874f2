// The foreground-application and input-source notifier.
#include "tova/scripts/macos/OrvaneLauncher/os_event_notifier.h"

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/path.h"
#include "lib/base/runtime_folder.h"
#include "lib/base/task.h"
#include "lib/web/http_client/http_client.h"
#include "platform/syslog/syslog.h"
#include "shared/launcher_core_file/launcher_core_file.h"

namespace tova::scripts::macos::launcher {
namespace {

void Log(const std::string& line) { ::platform::syslog::Write(line); }

}  // namespace

OSEventNotifier::OSEventNotifier(NotifierEnvironment env) : env_(std::move(env)) {}

OSEventNotifier::~OSEventNotifier() {
  *alive_ = false;
  stop();
  if (observingInputSources_) {
    if (env_.inputSources->Fd() >= 0) env_.loop->Unwatch(env_.inputSources->Fd());
    env_.inputSources->StopObserving();
  }
  // Posts hold only their own copies; a short wait lets those under way log their end.
  posts_.WaitFor(std::chrono::seconds(2));
}

void OSEventNotifier::start() {
  env_.loop->After(env_.registrationDelay, [this, alive = alive_] {
    if (*alive) registerForEvents();
  });
}

base::Status OSEventNotifier::readProperties() {
  std::string path = env_.propertiesFile;
  if (path.empty()) {
    auto runtime = base::RuntimeFolder();
    if (!runtime) return base::Fail(runtime.error());
    path = base::path::Join(*runtime, std::string(shared::launcher_core_file::kFileName));
  }
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  shared::launcher_core_file::LauncherCoreFile file;
  if (auto st = base::JsonUnmarshal(*text, file); !st) return st;
  if (file.encryptedAddress.empty()) return base::Fail(base::Sprintf("%s: no encryptedAddress", path));
  if (file.coreApiKey.empty() || file.coreCertificate.empty()) {
    return base::Fail(base::Sprintf("%s: no core API key or certificate", path));
  }
  // The core's own certificate is the only one trusted, and the key goes only to it.
  web::HttpClientOptions options;
  options.pinnedPem = file.coreCertificate;
  options.bearerToken = file.coreApiKey;
  options.protocols = "https";
  options.timeout = 30 * base::kSecond;
  auto client = web::HttpClient::New(std::move(options));
  if (!client) return base::Fail(client.error());
  eventNotifyRequest_ = std::move(*client);
  hostAddress_ = file.encryptedAddress;
  return {};
}

void OSEventNotifier::registerForEvents() {
  base::Status st = readProperties();
  if (!st) {
    // The hub writes the file once the core has registered with it: try again until it is there.
    if (!missLogged_) Log(base::Sprintf("Error starting OS event notifier...%v", st.error()));
    missLogged_ = true;
    env_.loop->After(env_.registrationDelay, [this, alive = alive_] {
      if (*alive) registerForEvents();
    });
    return;
  }
  if (missLogged_) Log("OS event notifier started");
  if (env_.workspace == nullptr) st = base::Fail("no X display");
  if (st) {
    st = env_.workspace->Observe([this](base::Result<::platform::workspace::Activation> a) { activeAppDidChange(a); });
    if (st) {
      observingWorkspace_ = true;
      if (env_.workspace->Fd() >= 0) env_.loop->Watch(env_.workspace->Fd(), [this] { env_.workspace->Dispatch(); });
    }
  }
  if (st && env_.inputSources == nullptr) st = base::Fail("no X display");
  if (st) {
    st = env_.inputSources->Observe([this] { selectedInputSourceDidChange(); });
    if (st) {
      observingInputSources_ = true;
      if (env_.inputSources->Fd() >= 0) {
        env_.loop->Watch(env_.inputSources->Fd(), [this] { env_.inputSources->Dispatch(); });
      }
    }
  }
  if (!st) {
    Log(base::Sprintf("Error starting OS event notifier...%v", st.error()));
    return;
  }
  selectedInputSourceDidChange();
}

void OSEventNotifier::stop() {
  if (observingWorkspace_) {
    if (env_.workspace->Fd() >= 0) env_.loop->Unwatch(env_.workspace->Fd());
    env_.workspace->StopObserving();
    observingWorkspace_ = false;
  }
}

void OSEventNotifier::activeAppDidChange(const base::Result<::platform::workspace::Activation>& activation) {
  if (!activation) {
    Log(base::Sprintf("Error in activeApp detection....%v", activation.error()));
    return;
  }
  deployConfigsForApp(activation->executablePath);
}

void OSEventNotifier::refreshIfStale() {
  if (!stale_->exchange(false)) return;
  if (auto st = readProperties(); !st) {
    Log(base::Sprintf("Error reading the core's file again....%v", st.error()));
    stale_->store(true);  // the next post tries again; this one goes to the address known
  }
}

void OSEventNotifier::deployConfigsForApp(const std::string& path) {
  refreshIfStale();
  sendEventNotification("/application/deployConfigs", "{\"path\":" + base::JsonQuote(path) + "}");
}

void OSEventNotifier::selectedInputSourceDidChange() {
  auto id = env_.inputSources->CurrentKeyboardInputSourceID();
  if (!id) {
    Log(base::Sprintf("Error in Input Source change detection....%v", id.error()));
    return;
  }
  notifyCoreOfInputSourceChange(*id);
}

void OSEventNotifier::notifyCoreOfInputSourceChange(const std::string& identifier) {
  try {
    Log(base::Sprintf("Notifying core of input source change to....%s", identifier));
    refreshIfStale();
    sendEventNotification("/keyboardRegion/regionChanged", "{\"region\":" + base::JsonQuote(identifier) + "}");
  } catch (...) {
    Log(base::Sprintf("Error in Notify Core of Input Source Change....%s", base::DescribeException(std::current_exception())));
  }
}

void OSEventNotifier::sendEventNotification(const std::string& route, const std::string& body) {
  if (!eventNotifyRequest_) {
    Log("sendEventNotification: eventNotifyRequest was NULL! Aborting.");
    return;
  }
  {
    std::lock_guard lock(outbox_->mu);
    outbox_->byRoute[route] = Delivery{.body = body};
  }
  Attempt(route);
}

void OSEventNotifier::Attempt(const std::string& route) {
  const std::uint64_t attempt = ++attempts_;
  std::string body;
  bool first = false;
  {
    std::lock_guard lock(outbox_->mu);
    Delivery& d = outbox_->byRoute[route];
    d.attempt = attempt;
    d.state = Delivery::State::kInFlight;
    body = d.body;
    first = d.retries == 0;
  }
  const std::string url = base::Sprintf("https://%s%s", hostAddress_, route);
  try {
    posts_.Start("core event post", [client = eventNotifyRequest_, url, body, route, attempt, first, stale = stale_,
                                     outbox = outbox_] {
      web::HttpRequest request;
      request.method = "POST";
      request.url = url;
      request.headers = {{"Content-Type", "application/json"}};
      request.body = body;
      auto answered = client->Do(request);
      bool failed = false;
      if (!answered) {
        if (first) Log(base::Sprintf("NSURLConnection failed: %v", answered.error()));
        stale->store(true);
        failed = true;
      } else if (answered->status == 401) {
        if (first) Log("The core refused its key (401); its file is read again before the next post");
        stale->store(true);
        failed = true;
      }
      std::lock_guard lock(outbox->mu);
      Delivery& d = outbox->byRoute[route];
      if (d.attempt == attempt) d.state = failed ? Delivery::State::kFailed : Delivery::State::kDelivered;
    });
  } catch (...) {
    // No thread left to give: the change is dropped, as a failed post is.
    Log(base::Sprintf("Error in Send Event Notification....%s", base::DescribeException(std::current_exception())));
    return;
  }
  env_.loop->After(env_.retryDelay, [this, alive = alive_, route, attempt] {
    if (*alive) CheckDelivery(route, attempt);
  });
}

void OSEventNotifier::CheckDelivery(const std::string& route, std::uint64_t attempt) {
  {
    std::lock_guard lock(outbox_->mu);
    Delivery& d = outbox_->byRoute[route];
    if (d.attempt != attempt || d.state == Delivery::State::kDelivered) return;  // superseded, or through
    if (d.state == Delivery::State::kInFlight) {
      // Still under way (a slow core): look again later.
      env_.loop->After(env_.retryDelay, [this, alive = alive_, route, attempt] {
        if (*alive) CheckDelivery(route, attempt);
      });
      return;
    }
    if (++d.retries > kMaxRetries) return;
  }
  refreshIfStale();
  Attempt(route);
}

}  // namespace tova::scripts::macos::launcher
