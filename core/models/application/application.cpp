/*
 * Keeps a cached copy of the hub's scanned games and profiles ("loadouts") and joins the two into
 * the user's applications. A change is sent to the hub first, then made in the cached profile, and
 * then both lists are fetched again. `cachedAppsMutex_` guards the two lists; it is not recursive,
 * so reloads and configuration look-ups, which come back to it, must run with it released. Outside
 * legacy mode the operations answer with an empty success and leave hub and cache alone. The end
 * of the code publishes one model for the process and a view of it for the database layer.
 */
#include "core/models/application/application.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db/configurations.h"
#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/message.h"

namespace core::models::application {

namespace tova_api = core::utils::core_module_ipc::tova_api;

namespace {

// Values of `ConfigType` in a profile's links; `kGameBinding` is compared with a binding's `Type`
// instead.
constexpr std::string_view kDrevon = "drevon";
constexpr std::string_view kGlim = "glim";
constexpr std::string_view kGameBinding = "game";

// Request bodies.
struct addGameBody {
  std::string Path;
  static base::JsonFields JsonDecl() { return {"addGameBody", {base::JsonField<&addGameBody::Path>("path")}}; }
};
struct withGameBody {
  std::string Uid;
  std::string Name;
  static base::JsonFields JsonDecl() {
    return {"withGameBody", {base::JsonField<&withGameBody::Uid>("uid"), base::JsonField<&withGameBody::Name>("name")}};
  }
};
// Carries a profile's complete list of links, not a single change, so callers must include the
// links that are to stay.
struct configsBody {
  std::vector<loadouts::LoadoutsConfig> Configs;
  static base::JsonFields JsonDecl() { return {"configsBody", {base::JsonField<&configsBody::Configs>("configs")}}; }
};

// The request's error, or one for any status but 200.
base::Status Accepted(const tova_api::Response& r) {
  // The request's own error comes first; the status is looked at only without one. Other success
  // codes, such as 204, count as failures too.
  if (r.Err) return base::Fail(*r.Err);
  if (r.Status != 200) return base::Fail(base::Sprintf("unexpected status %d", r.Status));
  return {};
}

// The reply's value under `key`, decoded.
template <class T>
base::Status DecodeKey(const tova_api::Response& r, const char* key, T& out) {
  // Stays JSON null when the reply is no object or lacks the key, and the decoder then decides
  // what null means for `T`.
  nlohmann::json value;
  if (r.Value.is_object()) {
    auto it = r.Value.find(key);
    if (it != r.Value.end()) value = *it;
  }
  return base::JsonFromValue(value, out);
}

// A profile's route ("loadouts/<id>"), the id escaped as one path segment: it comes from the
// hub's list and must not reach another route.
std::string LoadoutRoute(std::string_view id) { return "loadouts/" + base::url::PathEscape(id); }

// The whole text must be a decimal number that fits: "21" gives 21, while "", "21x" and an
// overflowing number give 0. Callers cannot tell a real 0 from a failure.
std::int64_t DecimalOrZero(std::string_view text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return n;
}

bool IsGameOf(const loadouts::Loadout& l, std::string_view uid) {
  return std::any_of(l.Bindings.begin(), l.Bindings.end(),
                     [&](const loadouts::Binding& b) { return b.Type == kGameBinding && b.Value == uid; });
}

// Joins one scanned game with its profile. The application's id is the profile's, not the game's,
// so every `appId` in this model names a profile. A "drevon" link with metadata "21" becomes a
// configuration on device 21; a "glim" link becomes a software entry; links of other types are
// left out.
domains::Application ApplicationOf(const loadouts::CondensedLibraryGame& game, const loadouts::Loadout& profile) {
  domains::Application app;
  app.Id = profile.ID;
  app.Name = game.Name;
  app.Path = game.ExecutablePath;
  app.ImagePath = game.ImagePath;
  app.LibraryPath = game.Directory;
  app.LibraryGameUniqueId = game.UniqueIdentifier;
  app.ScannerId = game.ScannerId;
  for (const loadouts::LoadoutsConfig& c : profile.Configs) {
    if (c.ConfigType == kDrevon) {
      domains::ConfigurationMetaData m;
      m.Id = c.ConfigId;
      m.DeviceId = DecimalOrZero(c.ConfigMetadata);
      app.ConfigurationMetadata.push_back(std::move(m));
    } else if (c.ConfigType == kGlim) {
      app.SoftwareMetadata.push_back({c.ConfigId, std::string(kGlimSyncSoftware)});
    }
  }
  return app;
}

base::Status UnknownSoftware(std::string_view name) {
  return base::Fail(base::Sprintf("unknown software app '%s'", name));
}

}  // namespace

instance::instance(std::shared_ptr<tova_api::ApiInstanceI> hub) : hub_(std::move(hub)) {}

// Without a client of its own the model asks for the process-wide one at each call. The result can
// be null, so callers check it before use.
std::shared_ptr<tova_api::ApiInstanceI> instance::hub() const { return hub_ ? hub_ : tova_api::Instance(); }

// False until settings are given, so the model does nothing before `Initialize`. After that only a
// setting that reads as true turns the mode off; one that cannot be read leaves it on.
bool instance::isLegacyMode() const {
  std::shared_ptr<settingsService> settings = settings_.load();
  if (!settings) return false;
  auto eligible = settings->Bool("loadoutsEligible");
  return !eligible || !*eligible;
}

void instance::Initialize(std::shared_ptr<settingsService> settings, std::shared_ptr<eventing::IEventManager> events) {
  // Stored before the first fill below, which asks `isLegacyMode()` and would otherwise return at
  // once.
  settings_.store(std::move(settings));
  if (events) {
    // A weak reference, so the handler held by the event manager does not keep the model alive; an
    // event after its end does nothing. The model must be owned by a `shared_ptr`, or this
    // reference is empty from the start.
    std::weak_ptr<instance> self = weak_from_this();
    events->Register(std::string(eventing::EVENT_APPLICATIONS_SCANNED), [self](const nlohmann::json&) {
      if (auto me = self.lock()) me->cacheAppsFromLoadouts();
    });
  }
  cacheAppsFromLoadouts();
}

// Fetches both lists and replaces them together. On any error it logs and returns, leaving the
// earlier lists in place, so callers learn nothing of a failed reload. Must be called without
// `cachedAppsMutex_`.
void instance::cacheAppsFromLoadouts() {
  if (!isLegacyMode()) return;
  std::shared_ptr<tova_api::ApiInstanceI> api = hub();
  if (!api) {
    base::LogError("error getting scanned games: %v", base::Error("no hub client"));
    return;
  }
  tova_api::Response r = api->Get("scannedGames");
  if (auto st = Accepted(r); !st) {
    base::LogError("error getting scanned games: %v", st.error());
    return;
  }
  std::vector<loadouts::CondensedLibraryGame> games;
  if (auto st = DecodeKey(r, "scannedGames", games); !st) {
    base::LogError("error decoding scanned games: %v", st.error());
    return;
  }
  r = api->Get("v1/loadouts");
  if (auto st = Accepted(r); !st) {
    base::LogError("error getting loadouts: %v", st.error());
    return;
  }
  std::vector<loadouts::Loadout> profiles;
  if (auto st = DecodeKey(r, "loadouts", profiles); !st) {
    base::LogError("error decoding loadouts: %v", st.error());
    return;
  }
  // Taken only for the swap, so readers are not held up while the hub answers.
  std::unique_lock lock(cachedAppsMutex_);
  cachedScannedGames_ = std::move(games);
  cachedLoadouts_ = std::move(profiles);
}

std::vector<domains::Application> instance::GetAllAppsFromLoadouts() {
  std::vector<domains::Application> apps;
  if (!isLegacyMode()) return apps;
  {
    std::shared_lock lock(cachedAppsMutex_);
    // Holds pointers into `cachedLoadouts_`, valid only while the lock is held; the applications
    // built from them are copies and may leave the block.
    std::map<std::string, const loadouts::Loadout*> byGame;
    for (const loadouts::Loadout& l : cachedLoadouts_) {
      for (const loadouts::Binding& b : l.Bindings) {
        if (b.Type == kGameBinding) byGame[b.Value] = &l;  // a later profile wins
      }
    }
    // Only games with a profile become applications. A profile whose game is not among the scanned
    // ones does not show up either.
    for (const loadouts::CondensedLibraryGame& g : cachedScannedGames_) {
      auto it = byGame.find(g.UniqueIdentifier);
      if (it != byGame.end()) apps.push_back(ApplicationOf(g, *it->second));
    }
  }
  // Names are compared without regard to case; the stable sort keeps names such as "Doom" and
  // "doom" in scan order.
  std::stable_sort(apps.begin(), apps.end(), [](const domains::Application& a, const domains::Application& b) {
    return base::strings::ToLower(a.Name) < base::strings::ToLower(b.Name);
  });
  return apps;
}

// The user id plays no part: the hub's lists are not divided by user here.
base::Result<std::vector<domains::Application>> instance::ApplicationsForUser(std::int64_t) {
  return GetAllAppsFromLoadouts();
}

// ---- Modifications ---------------------------------------------------------------------------

loadouts::Loadout* instance::cachedLoadout(std::string_view id) {
  // The caller must hold `cachedAppsMutex_` and drop the pointer before releasing it, since a
  // reload replaces the list. Null for an unknown id.
  for (loadouts::Loadout& l : cachedLoadouts_) {
    if (l.ID == id) return &l;
  }
  return nullptr;
}

// Runs one change under the exclusive lock. The step reports whether the hub's data changed and,
// separately, how it ended. It must not call anything that takes `cachedAppsMutex_` again, such as
// `GetAllAppsFromLoadouts`.
template <class Step>
base::Status instance::doCacheModification(Step&& step) {
  stepResult result;
  {
    // Held with the hub request, so that two changes of one profile never interleave.
    std::unique_lock lock(cachedAppsMutex_);
    result = step();
  }
  // Runs after the lock is released, because the reload takes it itself. It depends on `changed`,
  // not on the status, so a change that failed halfway is reloaded too.
  if (result.changed) cacheAppsFromLoadouts();
  return result.status;
}

// Writes the full list of links to the hub and only then to the cached profile, so a refused
// request leaves the cache as it was. The caller holds the lock, and `loadout` must be an element
// of the cached list.
instance::stepResult instance::putConfigs(loadouts::Loadout& loadout, std::vector<loadouts::LoadoutsConfig> configs) {
  std::shared_ptr<tova_api::ApiInstanceI> api = hub();
  if (!api) return {false, base::Fail("no hub client")};
  if (auto st = Accepted(api->PutJson(LoadoutRoute(loadout.ID) + "/configs", configsBody{configs})); !st) {
    return {false, st};
  }
  loadout.Configs = std::move(configs);
  return {true, {}};
}

base::Status instance::AssociateAppToConfig(std::string_view appId, std::string_view configId) {
  if (!isLegacyMode()) return {};
  // Read before the lock: loading a configuration reads its applications.
  auto config = db::FindConfigurationById(configId, true);
  if (!config) return base::Fail(config.error());
  // Links keep the device id as text in `ConfigMetadata`, so it is compared and stored in that
  // form.
  std::string device = std::to_string(config->DeviceId);
  return doCacheModification([&]() -> stepResult {
    loadouts::Loadout* l = cachedLoadout(appId);
    // An unknown profile is no error: nothing changes and the call succeeds.
    if (!l) return {};
    for (const loadouts::LoadoutsConfig& c : l->Configs) {
      // The device's existing link stays, also when it names another configuration.
      if (c.ConfigType == kDrevon && c.ConfigMetadata == device) return {};
    }
    // Edited as a copy, since the cached links may change only once the hub has accepted the new
    // list.
    std::vector<loadouts::LoadoutsConfig> configs = l->Configs;
    configs.push_back({std::string(kDrevon), device, config->Id});
    return putConfigs(*l, std::move(configs));
  });
}

base::Status instance::DissociateAppFromConfig(std::string_view appId, std::string_view configId) {
  if (!isLegacyMode()) return {};
  return doCacheModification([&]() -> stepResult {
    loadouts::Loadout* l = cachedLoadout(appId);
    if (!l) return {};
    std::vector<loadouts::LoadoutsConfig> configs = l->Configs;
    auto removed = std::erase_if(configs, [&](const loadouts::LoadoutsConfig& c) {
      return c.ConfigType == kDrevon && c.ConfigId == configId;
    });
    // Nothing to remove, so the hub is not asked and no reload follows.
    if (removed == 0) return {};
    return putConfigs(*l, std::move(configs));
  });
}

// Goes through all cached profiles in one step and stops at the first refusal. With the link in
// profiles A, B and C and a refusal at B, A stays changed, C is not tried, and the error is
// returned after a reload, because `changed` is already set by A.
base::Status instance::DissociateAllAppsForConfig(std::string_view configId) {
  if (!isLegacyMode()) return {};
  return doCacheModification([&]() -> stepResult {
    stepResult out;
    for (loadouts::Loadout& l : cachedLoadouts_) {
      std::vector<loadouts::LoadoutsConfig> configs = l.Configs;
      auto removed = std::erase_if(configs, [&](const loadouts::LoadoutsConfig& c) {
        return c.ConfigType == kDrevon && c.ConfigId == configId;
      });
      if (removed == 0) continue;
      stepResult one = putConfigs(l, std::move(configs));
      out.changed = out.changed || one.changed;
      if (!one.status) {
        out.status = one.status;  // profiles written before stay changed
        break;
      }
    }
    return out;
  });
}

base::Status instance::AssociateAppToSoftwareConfig(std::string_view appId, std::string_view configId,
                                                    std::string_view softwareName) {
  if (!isLegacyMode()) return {};
  if (softwareName != kGlimSyncSoftware) return UnknownSoftware(softwareName);
  return doCacheModification([&]() -> stepResult {
    loadouts::Loadout* l = cachedLoadout(appId);
    if (!l) return {};
    for (const loadouts::LoadoutsConfig& c : l->Configs) {
      // A profile has at most one link of this type made here; an existing one stays, even when it
      // names another configuration.
      if (c.ConfigType == kGlim) return {};
    }
    std::vector<loadouts::LoadoutsConfig> configs = l->Configs;
    // The middle field, which holds the device id in "drevon" links, stays empty: this link
    // belongs to no device.
    configs.push_back({std::string(kGlim), "", std::string(configId)});
    return putConfigs(*l, std::move(configs));
  });
}

base::Status instance::DissociateAppFromSoftwareConfig(std::string_view appId, std::string_view softwareName) {
  if (!isLegacyMode()) return {};
  if (softwareName != kGlimSyncSoftware) return UnknownSoftware(softwareName);
  return doCacheModification([&]() -> stepResult {
    loadouts::Loadout* l = cachedLoadout(appId);
    if (!l) return {};
    std::vector<loadouts::LoadoutsConfig> configs = l->Configs;
    // Goes by type alone, so the link is removed whichever configuration it names.
    auto removed = std::erase_if(configs, [](const loadouts::LoadoutsConfig& c) { return c.ConfigType == kGlim; });
    if (removed == 0) return {};
    return putConfigs(*l, std::move(configs));
  });
}

base::Status instance::Delete(std::string_view appId) {
  if (!isLegacyMode()) return {};
  return doCacheModification([&]() -> stepResult {
    loadouts::Loadout* l = cachedLoadout(appId);
    if (!l) return {};
    std::shared_ptr<tova_api::ApiInstanceI> api = hub();
    if (!api) return {false, base::Fail("no hub client")};
    if (auto st = Accepted(api->Delete(LoadoutRoute(l->ID))); !st) return {false, st};
    // Erased only after the hub has agreed. From here on `l` no longer points to the deleted
    // profile and must not be used.
    std::erase_if(cachedLoadouts_, [&](const loadouts::Loadout& x) { return x.ID == appId; });
    return {true, {}};
  });
}

// ---- Creation and look-ups -------------------------------------------------------------------

base::Result<domains::Application> instance::Create(std::int64_t, const std::string& givenName,
                                                    const std::string& path, const std::string&, const std::string&,
                                                    const std::string& givenUid, const std::string&, std::int64_t) {
  // There are three ways in. A path without a unique id registers the game with the hub first,
  // which supplies name and id; a name with an id asks the hub for a profile; an id alone must
  // match a cached profile. The unnamed parameters are not used: image, folder and scanner come
  // from the scanned game in the end.
  if (!isLegacyMode()) return domains::Application{};
  std::string name = givenName;
  std::string uid = givenUid;
  std::shared_ptr<tova_api::ApiInstanceI> api = hub();
  // A given unique id wins, and the path is then ignored.
  if (uid.empty() && !path.empty()) {
    if (!api) return base::Fail("no hub client");
    tova_api::Response r = api->PutJson("addGame", addGameBody{path});
    if (auto st = Accepted(r); !st) return base::Fail(st.error());
    loadouts::CondensedLibraryGame game;
    if (auto st = DecodeKey(r, "addGame", game); !st) return base::Fail(st.error());
    name = game.Name;
    uid = game.UniqueIdentifier;
  }
  // Also catches a hub reply to "addGame" that carries no unique id.
  if (uid.empty()) return base::Fail("cannot create game without unique ID or path");

  std::string id;
  if (!name.empty()) {
    if (!api) return base::Fail("no hub client");
    tova_api::Response r = api->PostJson("loadouts/withGame", withGameBody{uid, name});
    if (auto st = Accepted(r); !st) return base::Fail(st.error());
    if (auto st = DecodeKey(r, "id", id); !st) return base::Fail(st.error());
    // Brings the new profile into the cache, where the search at the end looks for it.
    cacheAppsFromLoadouts();
  } else {
    // Confined to this branch, so the lock is free again when `GetAllAppsFromLoadouts` takes it
    // below.
    std::shared_lock lock(cachedAppsMutex_);
    for (const loadouts::Loadout& l : cachedLoadouts_) {
      if (IsGameOf(l, uid)) {
        id = l.ID;
        break;
      }
    }
    if (id.empty()) {
      return base::Fail(base::Sprintf("tried to create app with no name and a non-existant game uid (%s)", uid));
    }
  }
  // Searches the joined list, so the profile alone is not enough: its game must be among the
  // scanned ones as well. A failed reload, which is only logged, also ends in the error below.
  for (domains::Application& app : GetAllAppsFromLoadouts()) {
    if (app.Id == id) return std::move(app);
  }
  return base::Fail("could not find game loadout after creating");
}

// Gives the name of another configuration that the profile already links to this device, or an
// empty string for none. If device 21 is linked to "c-1", asking for "c-2" returns the name of
// "c-1", and asking for "c-1" itself returns an empty string.
base::Result<std::string> instance::GetConfigAlreadyUsingApplication(std::string_view appId,
                                                                     std::string_view configId,
                                                                     std::int64_t deviceId, std::int64_t) {
  if (!isLegacyMode()) return std::string();
  std::string device = std::to_string(deviceId);
  std::string other;
  {
    std::shared_lock lock(cachedAppsMutex_);
    for (const loadouts::Loadout& l : cachedLoadouts_) {
      if (l.ID != appId) continue;
      for (const loadouts::LoadoutsConfig& c : l.Configs) {
        if (c.ConfigType == kDrevon && c.ConfigMetadata == device && c.ConfigId != configId) {
          other = c.ConfigId;
          break;
        }
      }
      break;
    }
  }
  if (other.empty()) return std::string();
  // Outside the lock: loading the configuration reads its applications.
  auto config = db::FindConfigurationById(other, true);
  if (!config) return base::Fail(config.error());
  return config->Name;
}

// ---- The process-wide model ------------------------------------------------------------------

namespace {

// `model` is the built-in one and is kept for good, so that it can be put back. It must stay
// declared before `current`, whose initial value is read from it.
struct Published {
  std::mutex mu;
  std::shared_ptr<instance> model = std::make_shared<instance>();
  std::shared_ptr<InstanceI> current = model;  // guarded by mu
};

Published& published() {
  // Never destroyed: the database and event handlers may still reach it while the process ends.
  static Published* p = new Published();
  return *p;
}

// Holds no model but asks `Instance()` at each call, so a view handed out earlier follows a later
// `SetInstance`.
class storeView final : public core::db::ApplicationModelI {
 public:
  std::vector<domains::Application> GetAllAppsFromLoadouts() override { return Instance()->GetAllAppsFromLoadouts(); }
  base::Status DissociateAllAppsForConfig(std::string_view configId) override {
    return Instance()->DissociateAllAppsForConfig(configId);
  }
  base::Status AssociateAppToConfig(std::string_view appId, std::string_view configId) override {
    return Instance()->AssociateAppToConfig(appId, configId);
  }
};

}  // namespace

// Returns a shared copy, so a caller's model stays alive even if it is replaced during the call.
std::shared_ptr<InstanceI> Instance() {
  Published& p = published();
  std::lock_guard lock(p.mu);
  return p.current;
}

// Null puts the built-in model back, with its cache and settings as they were, so `Instance()`
// never returns null.
void SetInstance(std::shared_ptr<InstanceI> model) {
  Published& p = published();
  std::lock_guard lock(p.mu);
  p.current = model ? std::move(model) : p.model;
}

std::shared_ptr<core::db::ApplicationModelI> StoreView() { return std::make_shared<storeView>(); }

}  // namespace core::models::application
