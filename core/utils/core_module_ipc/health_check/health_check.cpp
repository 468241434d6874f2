#include "core/utils/core_module_ipc/health_check/health_check.h"

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/module_ipc/module_ipc.h"

namespace core::utils::core_module_ipc::health_check {

base::Result<tovahealth::Response> getTovaHealthData(const std::string& baseAddress, const std::string& certText,
                                                     module_ipc::ClientCache* clients) {
  const std::string url = baseAddress + "/healthCheck";
  module_ipc::IpcResponse r;
  if (clients) {
    auto client = clients->GetClient(certText);
    if (!client) return base::Fail(client.error());
    r = module_ipc::MakeGetRequestWithClient(**client, url, {certText, ""});
  } else {
    r = module_ipc::MakeIpcGetRequest(url, {certText, ""});
  }
  if (r.Err) return base::Fail(*r.Err);
  tovahealth::Response answer;
  if (auto st = base::JsonFromValue(r.Value, answer); !st) return base::Fail(st.error());
  return answer;
}

bool isTovaHealthy(const std::string& baseAddress, const std::string& certText, module_ipc::ClientCache* clients) {
  auto answer = getTovaHealthData(baseAddress, certText, clients);
  if (!answer) {
    base::LogError("Error while fetching Tova Health: %s", answer.error());
    return false;
  }
  if (!answer->HealthCheck.Status) {
    base::LogError("Tova Health status failure: %s", answer->HealthCheck.ToString());
    return false;
  }
  return true;
}

monitorService::monitorService(Options options)
    : o_(std::move(options)), clock_(o_.Clock != nullptr ? *o_.Clock : base::SystemClock()) {
  if (o_.PingInterval == Duration::zero()) o_.PingInterval = kDefaultPingInterval;
  if (o_.RetryInterval == Duration::zero()) o_.RetryInterval = kDefaultRetryInterval;
  if (o_.MaxErrorCount == 0) o_.MaxErrorCount = kDefaultMaxErrorCount;
}

monitorService::~monitorService() {
  task_.RequestStop();
  task_.Join();
}

void monitorService::Start() {
  if (task_.Joinable()) return;
  task_ = base::StartTask("tova health monitor", [this](std::stop_token stop) { Loop(stop); });
}

void monitorService::Loop(std::stop_token stop) {
  auto check = [this] { return isTovaHealthy(o_.HealthCheckServerURL, o_.HealthCheckServerCert, &clients_); };
  while (!stop.stop_requested()) {
    if (check()) {
      clock_.SleepFor(o_.PingInterval, stop);
      continue;
    }
    // The first retry follows the failure at once; later ones wait RetryInterval.
    bool recovered = false;
    for (int i = 1; i < o_.MaxErrorCount && !stop.stop_requested(); ++i) {
      if (check()) {
        recovered = true;
        clock_.SleepFor(o_.PingInterval, stop);
        break;
      }
      clock_.SleepFor(o_.RetryInterval, stop);
    }
    if (!recovered && !stop.stop_requested() && o_.OnFailureCallback) o_.OnFailureCallback();
  }
}

std::unique_ptr<monitorService> NewMonitorService(std::string url, std::string cert, std::function<void()> onFailure) {
  return std::make_unique<monitorService>(monitorService::Options{
      .HealthCheckServerURL = std::move(url),
      .HealthCheckServerCert = std::move(cert),
      .OnFailureCallback = std::move(onFailure),
  });
}

namespace {
struct subAppsReadyPayload {
  std::string SubAppName;
  static base::JsonFields JsonDecl() {
    return {"subAppsReadyPayload", {base::JsonField<&subAppsReadyPayload::SubAppName>("name")}};
  }
};
}  // namespace

ReadyWatchdog::ReadyWatchdog(Options options)
    : o_(std::move(options)), clock_(o_.Clock != nullptr ? *o_.Clock : base::SystemClock()) {}

ReadyWatchdog::~ReadyWatchdog() { Stop(); }

void ReadyWatchdog::Start() {
  if (task_.Joinable()) return;
  task_ = base::StartTask("ready watchdog", [this](std::stop_token stop) {
    Run(stop);
    if (!stop.stop_requested()) finished_ = true;
  });
}

void ReadyWatchdog::Stop() {
  task_.RequestStop();
  task_.Join();
}

void ReadyWatchdog::Run(std::stop_token stop) {
  const auto deadline = clock_.Now() + o_.Limit;
  // The lighting route answers only once the lighting service does; the core checks its own
  // key on every route, so the poll carries it.
  const std::string url = "https://" + o_.CoreAddress + "/glim/currentConfig";
  for (;;) {
    const auto next = clock_.Now() + o_.Tick;
    if (next > deadline) {
      if (!clock_.SleepUntil(deadline, stop)) return;
      base::LogCritical("drevon and glim did not start in a reasonable time, exiting");
      if (o_.OnGiveUp) o_.OnGiveUp();
      return;
    }
    if (!clock_.SleepUntil(next, stop)) return;
    module_ipc::IpcResponse r = module_ipc::MakeIpcGetRequest(url, {o_.CoreCertText, o_.CoreApiKey});
    if (r.Err || r.Status != 200) continue;
    if (o_.Hub) {
      tova_api::Response posted = o_.Hub->PostJson("subApps/ready", subAppsReadyPayload{"drevon"});
      if (posted.Err) base::LogCritical("Error sending app ready info to Tova: %s", *posted.Err);
    }
    return;
  }
}

}  // namespace core::utils::core_module_ipc::health_check
