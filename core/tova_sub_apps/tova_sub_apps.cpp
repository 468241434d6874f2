#include "core/tova_sub_apps/tova_sub_apps.h"

#include <mutex>
#include <shared_mutex>

#include "core/utils/core_module_ipc/tova_api/http_client.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/maputils/maputils.h"

namespace core::tova_sub_apps {

namespace {

struct subAppsAnswer {
  std::map<std::string, sub_app_types::SubApp> SubApps;
  static base::JsonFields JsonDecl() { return {"subAppsAnswer", {base::JsonField<&subAppsAnswer::SubApps>("subApps")}}; }
};

struct subAppEventData {
  std::string SubAppName;
  static base::JsonFields JsonDecl() {
    return {"subAppEventData", {base::JsonField<&subAppEventData::SubAppName>("subAppName")}};
  }
};

std::string WithoutPrefix(std::string_view text, std::string_view prefix) {
  if (base::strings::HasPrefix(text, prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

}  // namespace

api ApiFor(const sub_app_types::SubApp& record) {
  api out;
  // One scheme in front, whether or not the hub's record already had it.
  if (!record.Metadata.EncryptedWebServerAddress.empty()) {
    out.address = "https://" + WithoutPrefix(record.Metadata.EncryptedWebServerAddress, "https://");
  } else {
    out.address = "http://" + WithoutPrefix(record.Metadata.WebServerAddress, "http://");
  }
  out.securityOptions = {record.SecretMetadata.EncryptedWebServerAddressCertText, ""};
  out.nonTLS = !base::strings::HasPrefix(out.address, "https");
  return out;
}

module_ipc::IpcResponse api::Get(const std::string& route) const {
  std::string url = base::Sprintf("%s/%s", address, route);
  if (!nonTLS) return module_ipc::MakeIpcGetRequest(url, securityOptions);
  auto client = utils::core_module_ipc::tova_api::SharedHttpClient();
  if (!client) return {nullptr, 0, base::Error("no shared HTTP client")};
  return module_ipc::MakeGetRequestWithClient(*client, url, securityOptions);
}

void tovaSubAppsService::Initialize() {
  std::weak_ptr<tovaSubAppsService> self = weak_from_this();
  auto on = [&](const char* event, callbackKind kind) {
    eventManager_->Register(event, [self, kind](const nlohmann::json& data) {
      if (auto s = self.lock()) s->handleSubAppEvent(data, kind);
    });
  };
  on("EVENT_SUB_APP_CREATED", callbackKind::kNone);
  on("EVENT_SUB_APP_SHUTDOWN", callbackKind::kNone);
  on("EVENT_SUB_APP_STARTING", callbackKind::kNone);
  on("EVENT_SUB_APP_DISABLE", callbackKind::kDisabled);
  on("EVENT_SUB_APP_READY", callbackKind::kReady);
  refresh();
}

void tovaSubAppsService::refresh() {
  // Held across the hub request on purpose: no reader sees a view older than one being fetched.
  std::lock_guard lock(subAppsMutex_);
  auto got = tovaApi_->Get("subApps");
  if (got.Err) {
    base::LogError("There was an error getting sub apps: %v", *got.Err);
    return;
  }
  subAppsAnswer answer;
  if (!got.Value.is_null()) {
    if (auto st = maputils::DecodeWithTimeFields(got.Value, answer); !st) {
      base::LogError("Error decoding fetch sub app ready payload: %v", st.error());
      return;
    }
  }
  std::map<std::string, api> apis;
  for (const auto& [name, record] : answer.SubApps) {
    if (record.IsEnabled && record.IsReady) apis.emplace(name, ApiFor(record));
  }
  subApps_ = std::move(answer.SubApps);
  subAppApis_ = std::move(apis);
}

void tovaSubAppsService::handleSubAppEvent(const nlohmann::json& data, callbackKind kind) {
  refresh();
  subAppEventData event;
  if (auto st = maputils::DecodeWithTimeFields(data, event); !st) {
    base::LogError("Error decoding sub app event payload: %v", st.error());
    return;
  }
  if (kind == callbackKind::kNone) return;
  // Copied under the lock and called after it is released: a callback may read the view (ask
  // the sibling's API, say), which a nested read lock could not do behind a waiting refresh.
  std::vector<std::function<void()>> callbacks;
  {
    std::shared_lock lock(subAppsMutex_);
    auto byKind = subAppCallbacks_.find(kind);
    if (byKind == subAppCallbacks_.end()) return;
    auto named = byKind->second.find(event.SubAppName);
    if (named == byKind->second.end()) return;
    callbacks = named->second;
  }
  for (const auto& callback : callbacks) callback();
}

void tovaSubAppsService::RegisterSubAppDisabledCallback(const std::string& name, std::function<void()> callback) {
  std::lock_guard lock(subAppsMutex_);
  subAppCallbacks_[callbackKind::kDisabled][name].push_back(std::move(callback));
}

void tovaSubAppsService::RegisterSubAppReadyCallback(const std::string& name, std::function<void()> callback) {
  std::lock_guard lock(subAppsMutex_);
  subAppCallbacks_[callbackKind::kReady][name].push_back(std::move(callback));
}

bool tovaSubAppsService::IsSubAppEnabled(const std::string& name) {
  std::shared_lock lock(subAppsMutex_);
  auto it = subApps_.find(name);
  return it != subApps_.end() && it->second.IsEnabled;
}

bool tovaSubAppsService::IsSubAppReady(const std::string& name) {
  std::shared_lock lock(subAppsMutex_);
  auto it = subApps_.find(name);
  return it != subApps_.end() && it->second.IsReady;
}

module_ipc::IpcResponse tovaSubAppsService::Get(const std::string& name, const std::string& route) {
  std::shared_lock lock(subAppsMutex_);
  auto it = subAppApis_.find(name);
  if (it == subAppApis_.end()) return {nullptr, 0, base::Error("sub app not ready")};
  return it->second.Get(route);
}

}  // namespace core::tova_sub_apps
