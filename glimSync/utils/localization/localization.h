// The hub's translations of the one text the lighting service shows (its status-bar menu's
// title): fetched at start and again when the hub's "locale" setting changes, looked up by
// dotted key ("quill.taskbar.configMenuTitle").
//
// Lock: `callbacksMutex` guards the callbacks and is held (shared) while a locale change
// refetches and calls them; the cached texts sit under their own lock, so a reader sees the old
// or the new title, never a mix.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/sync.h"
#include "shared/eventing/local_event_manager.h"

namespace glimSync::utils::localization {

struct TaskbarStrings {
  std::string ConfigMenuTitle;
  static base::JsonFields JsonDecl() {
    return {"Taskbar", {base::JsonField<&TaskbarStrings::ConfigMenuTitle>("configMenuTitle")}};
  }
};
struct QuillStrings {
  TaskbarStrings Taskbar;
  static base::JsonFields JsonDecl() { return {"Quill", {base::JsonField<&QuillStrings::Taskbar>("taskbar")}}; }
};
struct LocaleStrings {
  QuillStrings Quill;
  static base::JsonFields JsonDecl() { return {"Locale", {base::JsonField<&LocaleStrings::Quill>("quill")}}; }
};
struct LocaleJsonStruct {
  LocaleStrings Locale;
  static base::JsonFields JsonDecl() { return {"LocaleJsonStruct", {base::JsonField<&LocaleJsonStruct::Locale>("locale")}}; }
};

class localizationIpc {
 public:
  virtual ~localizationIpc() = default;
  virtual base::Result<nlohmann::json> GetTovaLocalization() = 0;
};

class service {
 public:
  // Fetches once and registers the locale-change handler on `hubManager`: only the hub's
  // socket carries EVENT_APP_SETTING_CHANGED (null: the process-wide registration).
  static std::shared_ptr<service> Initialize(std::shared_ptr<localizationIpc> ipc, eventing::IEventManager* hubManager);

  // Errors: "Cannot call fieldByName on non-struct values", "Locale struct does not contain the
  // specified key (part %s of full key %s)".
  base::Result<std::string> GetLocalizedText(const std::string& key);
  void RegisterLocaleChangedCallback(std::function<void()> fn);
  // The handler of EVENT_APP_SETTING_CHANGED.
  void handleEventAppSettingChanged(const nlohmann::json& data);

 private:
  base::Status cacheLocalization();

  std::shared_ptr<localizationIpc> ipcService;
  std::mutex cacheMutex;
  LocaleJsonStruct localeJsonCache;  // guarded by cacheMutex
  base::RWMutex callbacksMutex;
  std::vector<std::function<void()>> callbacks;  // guarded by callbacksMutex
};

}  // namespace glimSync::utils::localization
