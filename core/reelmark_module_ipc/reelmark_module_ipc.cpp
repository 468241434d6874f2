#include "core/reelmark_module_ipc/reelmark_module_ipc.h"

#include <mutex>
#include <string_view>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/module_ipc/client_cache.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"

namespace core::reelmark_module_ipc {

namespace {

::module_ipc::ClientCache& ModuleClients() {
  static auto* cache = new ::module_ipc::ClientCache();  // lives until the process ends
  return *cache;
}

std::mutex& ModuleInstanceMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<IReelmarkModuleIPC>& ModuleInstanceSlot() {
  static std::shared_ptr<IReelmarkModuleIPC> instance;
  return instance;
}

web::HeaderList ModuleHeaders(const SecurityOptions& options) {
  web::HeaderList headers{{"Content-Type", "application/json"}};
  if (!options.BearerToken.empty()) headers.emplace_back("Authorization", "Bearer " + options.BearerToken);
  return headers;
}

// "Not Found" for 404: the standard reason phrase alone.
std::string ReasonPhrase(long status) {
  std::string line = sub_apps_ipc::StatusLine(status);
  auto space = line.find(' ');
  return space == std::string::npos ? std::string() : line.substr(space + 1);
}

IpcResponse ModuleFailed(base::Error err) { return IpcResponse{nullptr, 500, std::move(err)}; }

}  // namespace

void InitClientCache() { ModuleClients().Clear(); }

base::Result<std::shared_ptr<web::HttpClient>> GetClient(const std::string& certText) {
  return ModuleClients().GetClient(certText);
}

IpcResponse MakeIpcGetRequest(const std::string& url, const SecurityOptions& options) {
  auto client = GetClient(options.CertText);
  if (!client) return ModuleFailed(client.error());
  web::HttpRequest request;
  request.url = url;
  request.headers = ModuleHeaders(options);
  auto answer = (*client)->Do(request);
  if (!answer) return ModuleFailed(answer.error());
  if (answer->status != 200) {
    return IpcResponse{nullptr, answer->status,
                       base::Errorf("Response code %d (%s) from URL %s", answer->status, ReasonPhrase(answer->status),
                                    web::RedactUrl(url))};
  }
  IpcResponse out{nullptr, 200, std::nullopt};
  if (answer->body.empty()) return out;
  auto value = base::JsonParse(answer->body);
  if (!value) {
    out.Err = value.error();
  } else {
    out.Value = std::move(*value);
  }
  return out;
}

base::Status MakeIpcPostRequestNoReturnData(const std::string& url, const SecurityOptions& options,
                                            base::Result<std::string> body) {
  auto client = GetClient(options.CertText);
  if (!client) return base::Fail(client.error());
  if (!body) return base::Fail(body.error());
  if (!base::strings::HasPrefix(url, "https://") && !base::strings::HasPrefix(url, "http://")) {
    auto err = base::Errorf("parse %q: unsupported protocol scheme", web::RedactUrl(url));
    base::LogError("Error trying to create HTTP POST IPC request: %s", err);
    return base::Fail(err);
  }
  base::LogInfo("Making IPC POST request to %s", web::RedactUrl(url));
  web::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = ModuleHeaders(options);
  request.body = std::move(*body);
  auto answer = (*client)->Do(request);
  if (!answer) return base::Fail(answer.error());
  long status = answer->status;
  if (status == 200 || status == 204) return {};
  if (status < 400) return base::Fail(base::Errorf("Unexpected response code %d from URL %s", status, web::RedactUrl(url)));
  // The request is named by its method and address only: its headers carry the token.
  return base::Fail(base::Errorf("HTTP Error - %v %v %v", sub_apps_ipc::StatusLine(status), answer->body,
                                 "POST " + web::RedactUrl(url)));
}

IpcResponse ReelmarkModuleIPC::GetAutoclipRulesInTova(const rd::GameName& game) {
  return reelmark_module_ipc::MakeIpcGetRequest(address_() + "/reelmark/autoclipRules/" + game, Options());
}

IpcResponse ReelmarkModuleIPC::GetTimelineEventsInTova(const rd::GameName& game) {
  return reelmark_module_ipc::MakeIpcGetRequest(address_() + "/reelmark/timelineEvents/" + game, Options());
}

base::Status ReelmarkModuleIPC::SetAutoclipRulesInTova(const rd::GameName& game,
                                                       const std::vector<rd::AutoclipRuleData>& rules) {
  return reelmark_module_ipc::MakeIpcPostRequestNoReturnData(address_() + "/reelmark/autoclipRules", Options(),
                                        base::JsonMarshal(rd::AutoclipRuleList{game, rules}));
}

base::Status ReelmarkModuleIPC::SetTimelineEventsInTova(const rd::GameName& game,
                                                        const std::vector<rd::TimelineEventData>& events) {
  return reelmark_module_ipc::MakeIpcPostRequestNoReturnData(address_() + "/reelmark/timelineEvents", Options(),
                                        base::JsonMarshal(rd::TimelineEventList{game, events}));
}

base::Status ReelmarkModuleIPC::RegisterGameInTova(const vyrel_types::GameMetadata& game,
                                                   const std::vector<vyrel_types::GameEventPairWithEventMetadata>& events) {
  if (auto st = reelmark_module_ipc::MakeIpcPostRequestNoReturnData(address_() + "/game_metadata", Options(),
                                                                    base::JsonMarshal(game));
      !st) {
    return st;
  }
  for (const auto& event : events) {
    if (auto st = reelmark_module_ipc::MakeIpcPostRequestNoReturnData(address_() + "/register_game_event", Options(),
                                                                      base::JsonMarshal(event));
        !st) {
      return st;
    }
  }
  return {};
}

base::Status RegisterBuiltinGame(IReelmarkModuleIPC& hub, const std::string& game, const std::string& displayName,
                                 const std::vector<std::string>& handledEvents) {
  vyrel_types::GameMetadata metadata;
  metadata.Game = game;
  metadata.GameDisplayName = displayName;
  metadata.Developer = "Kelvara";
  std::vector<vyrel_types::GameEventPairWithEventMetadata> events;
  for (const std::string& event : handledEvents) {
    vyrel_types::GameEventPairWithEventMetadata e;
    e.Game = game;
    e.Event = event;
    e.ValueOptional = true;
    events.push_back(std::move(e));
  }
  return hub.RegisterGameInTova(metadata, events);
}

std::shared_ptr<IReelmarkModuleIPC> Instance() {
  std::lock_guard lock(ModuleInstanceMutex());
  return ModuleInstanceSlot();
}

void SetInstance(std::shared_ptr<IReelmarkModuleIPC> instance) {
  std::lock_guard lock(ModuleInstanceMutex());
  ModuleInstanceSlot() = std::move(instance);
}

}  // namespace core::reelmark_module_ipc
