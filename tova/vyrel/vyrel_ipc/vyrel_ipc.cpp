#include "tova/vyrel/vyrel_ipc/vyrel_ipc.h"

#include <mutex>

#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/eventing/message.h"
#include "shared/panicprotection/panicprotection.h"

namespace tova::vyrel::vyrel_ipc {

namespace {

class SubAppsAdapter final : public SubAppsI {
 public:
  explicit SubAppsAdapter(tova::sub_apps::ISubAppsService& s) : s_(s) {}
  bool IsSubAppRunning(const std::string& name) override { return s_.IsSubAppRunning(name); }
  base::Result<tova::sub_apps::SubApp> GetSubAppDataForSubApp(const std::string& name) override {
    return s_.GetSubAppDataForSubApp(name);
  }

 private:
  tova::sub_apps::ISubAppsService& s_;
};

constexpr const char* kDrevon = "drevon";

Response FromIpc(module_ipc::IpcResponse r) { return Response{std::move(r.Value), r.Status, std::move(r.Err)}; }

Response Unsent() { return Response{nlohmann::json(), 200, std::nullopt}; }

struct SubAppReadyData {
  std::string SubAppName;
  nlohmann::json Metadata;
  static base::JsonFields JsonDecl() {
    return {"SubAppReadyData",
            {base::JsonField<&SubAppReadyData::SubAppName>("subAppName"),
             base::JsonField<&SubAppReadyData::Metadata>("metadata")}};
  }
};

}  // namespace

std::shared_ptr<SubAppsI> FromSubAppsService(tova::sub_apps::ISubAppsService& service) {
  return std::make_shared<SubAppsAdapter>(service);
}

std::string performPathSubstitutions(const std::string& path, const Substitutions& substitutions) {
  std::string out = path;
  for (const auto& [name, value] : substitutions) {
    out = base::strings::ReplaceAll(out, base::Sprintf("{%s}", name), base::url::PathEscape(value));
  }
  return out;
}

ipcService::ipcService(eventing::IEventManager& eventManager, std::shared_ptr<SubAppsI> subApps, std::string coreApiKey)
    : subApps_(std::move(subApps)), coreApiKey_(std::move(coreApiKey)) {
  drevon3GetRequestTypeToPathMap_ = {
      {OledActiveForDeviceRequest, "/vyrelInternal/oled_active_for_device/v1/{deviceId}"},
      {VyrelDevicesWithoutHandlersRequest, "/vyrelInternal/vyrel_devices_without_handlers/v1"},
  };
  drevon3PostRequestTypeToPathMap_ = {
      {GameEventRequest, "/vyrelInternal/game_event/v1"},
      {GameEventRawDataRequest, "/vyrelInternal/game_event_raw_data/v1"},
      {MultipleGameEventsRequest, "/vyrelInternal/multiple_game_events/v1"},
      {StopGameRequest, "/vyrelInternal/stop_game/v1"},
      {BindGameEventRequest, "/vyrelInternal/bind_game_event/v1"},
      {TovaInternalBindGameEventRequest, "/vyrelInternal/tova_internal/bind_game_event/v1"},
      {RemoveBindingsRequest, "/vyrelInternal/remove_bindings/v1"},
      {AutoclipRequest, "/vyrelInternal/autoclip/v1"},
      {LoadParenthHandlersRequest, "/vyrelInternal/load_parenth_handlers/v1"},
      {SetGameEnabledFlagRequest, "/vyrelInternal/set_game_enabled_flag/v1"},
      {RebindMultipleEventsRequest, "/vyrelInternal/rebind_multiple_events/v1"},
      {ScanAndAddFeaturedGamesRequest, "/publicApiInternal/scan_and_add_featured_games/v1"},
  };
  sender_ = base::StartTask("vyrelKeptPosts", [this](std::stop_token stop) { SendKept(std::move(stop)); });
  registerSubAppEvents(eventManager);
}

ipcService::~ipcService() {
  handlers_.Close();
  sender_.RequestStop();
  sender_.Join();
}

bool ipcService::IsStoreChange(int kind) {
  return kind == BindGameEventRequest || kind == TovaInternalBindGameEventRequest || kind == StopGameRequest ||
         kind == RemoveBindingsRequest || kind == SetGameEnabledFlagRequest || kind == RebindMultipleEventsRequest;
}

namespace {
// Enough for every game's bindings at a start; past it the oldest kept change goes.
constexpr size_t kMaxKeptPosts = 1024;
}  // namespace

bool ipcService::QueueBehindKept(int kind, const base::Result<std::string>& payload) {
  if (!IsStoreChange(kind) || !payload) return false;
  std::lock_guard g(keptMu_);
  if (kept_.empty()) return false;
  kept_.push_back({kind, *payload});
  if (kept_.size() > kMaxKeptPosts) kept_.pop_front();
  // A core that runs again at the address it had sends no new ready event: the sender tries.
  coreReadyAgain_ = true;
  keptChanged_.notify_all();
  return true;
}

void ipcService::Keep(int kind, const base::Result<std::string>& payload) {
  if (!IsStoreChange(kind) || !payload) return;
  std::lock_guard g(keptMu_);
  kept_.push_back({kind, *payload});
  if (kept_.size() > kMaxKeptPosts) {
    base::LogDebug("Vyrel IPC: more than %d changes wait for the core; the oldest is dropped", kMaxKeptPosts);
    kept_.pop_front();
  }
  keptChanged_.notify_all();
}

void ipcService::SendKept(std::stop_token stop) {
  std::unique_lock g(keptMu_);
  while (!stop.stop_requested()) {
    keptChanged_.wait(g, stop, [this] { return coreReadyAgain_ && !kept_.empty(); });
    if (stop.stop_requested()) return;
    coreReadyAgain_ = false;
    while (!kept_.empty() && !stop.stop_requested()) {
      const KeptPost post = kept_.front();
      g.unlock();
      auto target = Resolve(false, post.kind, {});
      if (std::holds_alternative<Response>(target)) {
        // No core again: the rest waits for the next one.
        g.lock();
        break;
      }
      const Target& t = std::get<Target>(target);
      module_ipc::IpcResponse answer = module_ipc::MakeIpcPostRequestEncoded(t.url, t.options, post.payload, false);
      if (answer.Err) base::LogDebug("Vyrel IPC: a change kept for the core failed: %v", *answer.Err);
      g.lock();
      kept_.pop_front();
    }
  }
}

const base::Error& ErrCoreNotRunning() {
  static const base::Error err = base::Error::New("the core is not running");
  return err;
}

const base::Error& ErrCoreStarting() {
  static const base::Error err = base::Error::New("the core is starting");
  return err;
}

std::variant<ipcService::Target, Response> ipcService::Resolve(bool get, int kind, const Substitutions& substitutions) {
  const bool running = subApps_->IsSubAppRunning(kDrevon);
  const auto& table = get ? drevon3GetRequestTypeToPathMap_ : drevon3PostRequestTypeToPathMap_;
  auto it = table.find(kind);
  if (running && it == table.end()) {
    base::LogDebug(get ? "No Drevon 3 GET request path configured for request type %d"
                       : "No Drevon 3 POST request path configured for request type %d",
                   kind);
  }
  if (it == table.end()) return Unsent();
  const bool onlyTheCore = kind == GameEventRequest || kind == GameEventRawDataRequest ||
                           kind == MultipleGameEventsRequest || kind == AutoclipRequest ||
                           kind == LoadParenthHandlersRequest;
  // Until a core has been ready: one whose last run ended with an error failed to start (the
  // host keeps that code while it waits to start it again, and clears it at the next start).
  // Read before the lock, as the ready handler reads the record under it.
  if (onlyTheCore && !everReady_.load(std::memory_order_acquire)) {
    auto app = subApps_->GetSubAppDataForSubApp(kDrevon);
    if (app && app->ExitCode != 0) return Response{nlohmann::json(), 500, ErrCoreNotRunning()};
  }
  std::shared_lock lock(lock_);
  const bool known = drevon3SecurityOptions_ && !drevon3EncryptedAddress_.empty();
  // A game event no core has seen yet lit nothing: the game is told so, and may send it again.
  const bool gameEvent = kind == GameEventRequest || kind == GameEventRawDataRequest || kind == MultipleGameEventsRequest;
  if (!known && gameEvent) return Response{nlohmann::json(), 503, ErrCoreStarting()};
  if (!running) {
    // What the hub keeps for the next core (bindings, registrations) is not lost: the core reads
    // the store when it starts. A game whose request only a core could carry out is told, as
    // while its core restarts, once a core has been ready; while the first core starts its
    // request is answered without it.
    if (!known || !onlyTheCore) return Unsent();
    return Response{nlohmann::json(), 500, ErrCoreNotRunning()};
  }
  if (!known) {
    base::LogDebug("Drevon 3 security options or address not yet available");
    return Unsent();
  }
  return Target{base::Sprintf("https://%s%s", drevon3EncryptedAddress_, performPathSubstitutions(it->second, substitutions)),
                *drevon3SecurityOptions_};
}

Response ipcService::Drevon3VyrelGetRequestWithPathSubstitutions(int kind, const Substitutions& substitutions) {
  auto target = Resolve(true, kind, substitutions);
  if (auto* answer = std::get_if<Response>(&target)) return std::move(*answer);
  const Target& t = std::get<Target>(target);
  return FromIpc(module_ipc::MakeIpcGetRequest(t.url, t.options));
}

Response ipcService::Drevon3VyrelPostRequestWithPathSubstitutions(int kind, const Substitutions& substitutions,
                                                                  base::Result<std::string> payload) {
  if (QueueBehindKept(kind, payload)) return Unsent();
  auto target = Resolve(false, kind, substitutions);
  if (auto* answer = std::get_if<Response>(&target)) {
    if (answer->Status == 200 && !answer->Err) Keep(kind, payload);
    return std::move(*answer);
  }
  const Target& t = std::get<Target>(target);
  const bool gameEvent = kind == GameEventRequest || kind == GameEventRawDataRequest || kind == MultipleGameEventsRequest;
  if (gameEvent) return FromIpc(PostGameEvent(kind, t, std::move(payload)));
  return FromIpc(module_ipc::MakeIpcPostRequestEncoded(t.url, t.options, std::move(payload), false));
}

module_ipc::IpcResponse ipcService::PostGameEvent(int kind, const Target& target, base::Result<std::string> payload) {
  if (!payload) return module_ipc::IpcResponse{nullptr, 500, payload.error()};
  std::unique_ptr<module_ipc::PreparedPost> post;
  {
    std::lock_guard g(postsMu_);
    auto& idle = idleGameEventPosts_[kind];
    if (!idle.empty()) {
      post = std::move(idle.back());
      idle.pop_back();
    }
  }
  if (!post) {
    post = std::make_unique<module_ipc::PreparedPost>(
        module_ipc::PreparedPost::Options{.timeout = kGameEventForwardTimeout, .decodeAnswer = true});
  }
  module_ipc::IpcResponse answer = post->Post(target.url, target.options, *payload);
  std::lock_guard g(postsMu_);
  idleGameEventPosts_[kind].push_back(std::move(post));
  return answer;
}

namespace {

// The request runs under the guard named `taskName` and is waited for; it runs on the caller's
// task, since a task of its own that is joined at once behaves the same and costs a thread start
// per event.
Response RunAndWrap(const char* taskName, const std::function<Response()>& request) {
  Response result;  // Status 0 until the request stored an answer
  panicprotection::CallWithPanicProtection([&] { result = request(); }, taskName, false);
  if (result.Status == 0) return Response{nlohmann::json(), 0, base::Error("No response from either drevon")};
  if (result.Err) {
    result.Err = base::Errorf("Drevon 3 error: %w", *result.Err);
  }
  return result;
}

}  // namespace

Response ipcService::MultiAppVyrelGetWithPathSubstitutions(int kind, const Substitutions& substitutions) {
  return RunAndWrap("vyrelDrevon3Fetch",
                    [&] { return Drevon3VyrelGetRequestWithPathSubstitutions(kind, substitutions); });
}

Response ipcService::MultiAppVyrelPostEncoded(int kind, base::Result<std::string> payload) {
  return RunAndWrap("vyrelDrevon3Post",
                    [&] { return Drevon3VyrelPostRequestWithPathSubstitutions(kind, {}, std::move(payload)); });
}

void ipcService::registerSubAppEvents(eventing::IEventManager& eventManager) {
  eventManager.Register(std::string(eventing::EVENT_SUB_APP_READY),
                        handlers_.Wrap([this](const nlohmann::json& data) { onSubAppReady(data); }));
  if (subApps_->IsSubAppRunning(kDrevon)) onDrevon3Ready();
}

void ipcService::onSubAppReady(const nlohmann::json& data) {
  SubAppReadyData ready;
  if (auto st = base::JsonFromValue(data, ready); !st) {
    base::LogError(
        "Error receiving Drevon ready message for Tova Vyrel IPC because data could not be converted into the "
        "correct format: %#v",
        base::NlohmannDump(data));
    return;
  }
  if (ready.SubAppName == kDrevon) onDrevon3Ready();
}

void ipcService::onDrevon3Ready() {
  std::unique_lock lock(lock_);
  auto app = subApps_->GetSubAppDataForSubApp(kDrevon);
  if (!app) {
    base::LogError("Error retrieving Drevon 3 sub app data for Tova Vyrel IPC: %s", app.error());
    return;
  }
  drevon3EncryptedAddress_ = app->Metadata.EncryptedWebServerAddress;
  // The core refuses requests without its per-run key, so the key is the bearer here.
  drevon3SecurityOptions_ = module_ipc::SecurityOptions{app->SecretMetadata.EncryptedWebServerAddressCertText, coreApiKey_};
  everReady_.store(true, std::memory_order_release);
  lock.unlock();  // lock order: lock_ is never held while keptMu_ is taken
  std::lock_guard g(keptMu_);
  coreReadyAgain_ = true;
  keptChanged_.notify_all();
}

std::shared_ptr<ipcService> Init(eventing::IEventManager& eventManager, std::shared_ptr<SubAppsI> subApps,
                                 std::string coreApiKey) {
  return std::make_shared<ipcService>(eventManager, std::move(subApps), std::move(coreApiKey));
}

}  // namespace tova::vyrel::vyrel_ipc
