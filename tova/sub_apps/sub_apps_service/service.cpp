// The sub-application service operations.
#include "tova/sub_apps/sub_apps_service/service.h"

#include <nlohmann/json.hpp>

#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"

namespace tova::sub_apps {
namespace {

struct ReadyPayload {
  std::string subAppName;
  SubAppMetadata metadata;
  static base::JsonFields JsonDecl() {
    return {"SubAppReadyPayload",
            {base::JsonField<&ReadyPayload::subAppName>("subAppName"), base::JsonField<&ReadyPayload::metadata>("metadata")}};
  }
};

base::Error Nil(const char* what) { return base::Errorf("%s cannot be nil: %w", what, ErrNilArgument()); }

// A name or executable whose last element is empty, "." or ".." would make the child's
// folders or program path point elsewhere.
bool UnsafeLastElement(const std::string& path) {
  if (path.empty() || path.back() == '/') return true;
  std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  return last.empty() || last == "." || last == "..";
}

}  // namespace

const base::Error& ErrCallerIsNotSubApp() {
  static const base::Error err("the caller's token was not issued to this sub app");
  return err;
}

base::Status CheckCallerIsSubApp(std::string_view callerName, std::string_view name) {
  if (callerName.empty() || callerName != name) {
    return base::Fail(base::Error::WithCause(base::Sprintf("token not issued to sub app %s", name), ErrCallerIsNotSubApp()));
  }
  return {};
}

const base::Error& ErrSubAppAlreadyExists() {
  static const base::Error err("sub app already exists");
  return err;
}

const base::Error& ErrNilArgument() {
  static const base::Error err("nil argument");
  return err;
}

base::Result<std::unique_ptr<service>> NewService(ServiceParams p) {
  if (!p.db) return base::Fail(Nil("db"));
  if (!p.appIdService) return base::Fail(Nil("appIdService"));
  if (!p.config) return base::Fail(Nil("config"));
  if (!p.broadcaster) return base::Fail(Nil("broadcaster"));
  if (!p.fs) return base::Fail(Nil("fs"));
  if (!p.corePropsService) return base::Fail(Nil("corePropsService"));
  if (!p.tracker) return base::Fail(Nil("tracker"));
  if (!p.apiAuthenticationService) return base::Fail(Nil("apiAuthenticationService"));

  std::unique_ptr<service> s(new service());
  if (p.registry) {
    s->registry_ = p.registry;
  } else {
    auto built = newAppManager(std::make_shared<subAppsDbStorage>(p.db), *p.config, *p.corePropsService, p.prune);
    if (!built) return base::Fail(built.error());
    s->registry_ = std::move(*built);
  }
  if (p.httpClient) {
    s->httpClient_ = p.httpClient;
  } else {
    web::HttpClientOptions opts;
    opts.timeout = 10 * base::kSecond;
    auto client = web::HttpClient::New(opts);
    if (!client) return base::Fail(client.error());
    s->httpClient_ = *client;
  }
  ProcessHostDeps deps;
  deps.appIds = p.appIdService;
  deps.config = p.config;
  deps.broadcaster = p.broadcaster;
  deps.registry = s->registry_.get();
  deps.exec = p.exec ? p.exec : &executils::Default();
  deps.verifier = p.verifier ? p.verifier : &verify_executable::Default();
  deps.tracker = p.tracker;
  deps.tokens = p.apiAuthenticationService;
  deps.certText = p.certText;
  deps.version = p.version;
  deps.childLog = p.childLog;
  deps.stopGrace = p.stopGrace;
  deps.restarts = p.restarts;
  deps.children = p.children;
  s->processes_ = std::make_unique<subAppProcessesService>(std::move(deps));
  s->config_ = p.config;
  s->broadcaster_ = p.broadcaster;
  return s;
}

service::~service() {
  // Children still hosted are stopped first: their tasks end only when supervision does.
  bool running = false;
  {
    std::lock_guard lock(tasksMu_);
    for (const auto& t : tasks_) running = running || !t.done->load();
  }
  if (running) ShutdownSubApplications();
  std::lock_guard lock(tasksMu_);
  tasks_.clear();
}

void service::HostOnTask(const SubApp& app, std::vector<std::string> extraArgs) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(tasksMu_);
  std::erase_if(tasks_, [](const HostTask& t) { return t.done->load(); });
  tasks_.push_back(HostTask{base::StartTask("subapp-host-" + app.Name,
                                            [this, app, extraArgs = std::move(extraArgs), done] {
                                              processes_->hostProcess(extraArgs, app);
                                              done->store(true);
                                            }),
                            done});
}

base::Status service::AutoStartSubApplications() {
  auto [apps, err] = registry_->getAllSubAppData();
  if (err) return base::Fail(*err);
  for (const auto& [name, app] : apps) {
    if (!app.IsEnabled || !app.ShouldAutoStart) continue;
    if (shuttingDown_.load() != 0) break;
    HostOnTask(app, {});
  }
  return {};
}

void service::ShutdownSubApplications() {
  shuttingDown_.store(1);
  processes_->shutdownSubAppProcesses();
}

base::Status service::EnableSubApp(const std::string& name, const std::vector<std::string>& extraArgs) {
  if (name.empty()) return {};
  if (registry_->isSubAppRunning(name)) return base::Fail("sub app already running");
  if (auto ok = registry_->enableSubApp(name); !ok) return ok;
  auto app = registry_->getSubAppStatusAndMetadata(name);
  if (!app) return base::Fail(app.error());
  HostOnTask(*app, extraArgs);
  return {};
}

base::Status service::DisableSubApp(const std::string& name) {
  if (name.empty()) return {};
  if (name == kDrevon) {
    base::LogDebug("Currently can't disable drevon, ignoring...");
    return {};
  }
  if (auto ok = registry_->disableSubApp(name); !ok) return ok;
  if (registry_->isSubAppRunning(name)) {
    registry_->markSubAppNotRunning(name);
    processes_->disableAndShutdownProcess(name);
  }
  return {};
}

bool service::IsSubAppRunning(const std::string& name) { return !name.empty() && registry_->isSubAppRunning(name); }

base::Status service::SetSubAppReady(const std::string& name) {
  if (name.empty()) return {};
  registry_->markSubAppReady(name);
  auto app = registry_->getSubAppStatusAndMetadata(name);
  if (!app) return base::Fail(app.error());
  broadcaster_->BroadcastToAllGroups("EVENT_SUB_APP_READY", base::JsonAny(ReadyPayload{name, app->Metadata}));
  return {};
}

base::Result<std::map<std::string, SubApp>> service::GetAllSubAppData() {
  auto [apps, err] = registry_->getAllSubAppData();
  if (err) return base::Fail(*err);
  return apps;
}

base::Result<SubApp> service::GetSubAppDataForSubApp(const std::string& name) {
  if (name.empty()) return SubApp{};
  return registry_->getSubAppStatusAndMetadata(name);
}

base::Result<sub_apps_ipc::EncryptedEndpoint> service::GetSubAppEncryptedEndpoint(const std::string& name) {
  if (name.empty()) return sub_apps_ipc::EncryptedEndpoint{};
  auto app = registry_->getSubAppStatusAndMetadata(name);
  if (!app) return base::Fail(app.error());
  return sub_apps_ipc::EncryptedEndpoint{app->Metadata.EncryptedWebServerAddress,
                                         app->SecretMetadata.EncryptedWebServerAddressCertText};
}

base::Status service::RegisterSubApp(const std::string& name, const SubAppMetadata& metadata,
                                     const SubAppSecretMetadata& secretMetadata) {
  if (name.empty()) return {};
  return registry_->registerSubApp(name, metadata, secretMetadata);
}

base::Status service::EnableSubAppFeature(const std::string& name, const std::string& feature) {
  if (name.empty()) return {};
  auto app = registry_->getSubAppStatusAndMetadata(name);
  if (!app) return base::Fail(app.error());
  if (!app->IsReady) return base::Fail("Sub app is not ready, can't communicate with it");

  web::HttpRequest request;
  request.method = "PUT";
  // The feature name is one path segment, whatever it holds.
  request.url = app->Metadata.WebServerAddress + "/features/" + base::url::PathEscape(feature);
  request.headers = {{"Content-Type", "application/json"}};
  const std::string described = "PUT " + web::RedactUrl(request.url);
  auto answer = httpClient_->Do(request);
  if (!answer) return base::Fail(answer.error());
  if (answer->status == 200 || answer->status == 204) return {};
  if (answer->status < 400) {
    return base::Fail(base::Errorf("Unexpected HTTP Status - %v %v", sub_apps_ipc::StatusLine(answer->status), described));
  }
  return base::Fail(
      base::Errorf("HTTP Error - %v %v %v", sub_apps_ipc::StatusLine(answer->status), answer->body, described));
}

base::Status service::CreateSubApp(const SubApplicationConfiguration& config) {
  if (config.SubAppName.empty()) return {};
  // An existing name is refused as such first, whatever else the configuration holds (the
  // look-up binds the name); the name checks guard only what is stored and started.
  if (registry_->doesSubAppExist(config.SubAppName)) return base::Fail(ErrSubAppAlreadyExists());
  if (UnsafeLastElement(config.SubAppName)) return base::Fail(base::Errorf("invalid sub app name %q", config.SubAppName));
  if (UnsafeLastElement(config.ExecutableName)) {
    return base::Fail(base::Errorf("invalid sub app executable name %q", config.ExecutableName));
  }
  auto app = registry_->createSubApp(config);
  if (!app) return base::Fail(app.error());
  // Hosted on a task of its own, as EnableSubApp does: hosting in the caller would hold the
  // request and the created event until the child ends.
  if (app->IsEnabled && app->ShouldAutoStart) HostOnTask(*app, {});
  broadcaster_->BroadcastToAllGroups("EVENT_SUB_APP_CREATED",
                                     base::JsonAny(nlohmann::json{{"subAppName", config.SubAppName}}));
  return {};
}

}  // namespace tova::sub_apps
