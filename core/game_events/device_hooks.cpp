// Sandbox-wide device hooks, merged lighting and status queries.
#include "core/game_events/device_hooks.h"

#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "core/game_events/dispatch.h"
#include "core/game_events/internal.h"
#include "core/game_events/sandbox.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/lists_util.h"

namespace core::game_events {
namespace {

using parenth::Data;
using parenth::DataPtr;

std::shared_mutex lockedMu;
std::set<std::uint32_t> lockedDevices;  // guarded by lockedMu

// The merged-lighting lock guards both; never held while Parenth code runs. The cache holds
// Lisp values and is never destroyed, so no value is released after the interpreter at exit.
std::shared_mutex mergedMu;
bool mergedEnabled = false;
std::unordered_map<std::uint32_t, DataPtr>& mergedCache = *new std::unordered_map<std::uint32_t, DataPtr>();

void InEverySandbox(const std::string& text, const std::map<std::string, DataPtr>& values, bool withGame) {
  for (const auto& sb : AllSandboxes()) {
    auto v = values;
    if (withGame) v["__GAME__"] = parenth::StringWithValue(sb->GameName);
    (void)sb->Eval(BuildExpression(text, v));
  }
}

bool IsList(const Data* d) { return d != nullptr && (d->Type == parenth::ConsCellType || d->Type == parenth::AlistType); }

}  // namespace

void ReinitializeActiveGames() {
  for (const auto& sb : AllSandboxes()) (void)sb->Eval(sb->ReinitializeIfActiveExpr());
}

void InitializeDeviceForActiveGames(std::uint32_t id) {
  InEverySandbox("(add-device-if-active:> Generic-Initializer __ID__ __GAME__)", {{"__ID__", parenth::IntegerWithValue(id)}}, true);
}

void DisconnectDevice(std::uint32_t id) {
  InEverySandbox("(on-all-flashers:> Generic-Initializer remove-device: 1 __ID__)", {{"__ID__", parenth::IntegerWithValue(id)}},
                 false);
}

void ResetDeviceInActiveGames(std::uint32_t id) {
  if (id == 0) return;
  InEverySandbox("(on-device-all-connected __ID__ reset:)", {{"__ID__", parenth::IntegerWithValue(id)}}, false);
}

bool IsAnyGameInitialized() { return firstInitializedGameSandboxEnvironment() != nullptr; }

std::shared_ptr<GameSandbox> firstInitializedGameSandboxEnvironment() {
  for (const auto& sb : AllSandboxes()) {
    if (sb->IsInitialized()) return sb;
  }
  return nullptr;
}

base::Status ClearScreenerNameList(const std::string& game) {
  auto sb = GetSandboxForGame(game);
  if (!sb) return std::unexpected(sb.error());
  auto r = (*sb)->Eval((*sb)->ClearScreenerNamesExpr());
  if (!r) return std::unexpected(r.error());
  return {};
}

void TemporaryLock(std::uint32_t id) {
  {
    std::unique_lock g(lockedMu);
    if (!lockedDevices.insert(id).second) return;
  }
  ResetDeviceInActiveGames(id);
}

void UnlockTemporaryLock(std::uint32_t id) {
  std::unique_lock g(lockedMu);
  lockedDevices.erase(id);
}

bool IsTemporarilyLocked(std::uint32_t id) {
  std::shared_lock g(lockedMu);
  return lockedDevices.contains(id);
}

void EnableMergedLighting() {
  std::unique_lock g(mergedMu);
  mergedEnabled = true;
}

bool isMergedLightingEnabled() {
  std::shared_lock g(mergedMu);
  return mergedEnabled;
}

void disableAndDeleteMergedLighting() {
  std::unordered_map<std::uint32_t, DataPtr> dropped;
  std::unique_lock g(mergedMu);
  mergedEnabled = false;
  dropped.swap(mergedCache);
  g.unlock();  // the cached values are released outside the lock
}

DataPtr GetCachedMergedLighting(std::uint32_t id) {
  std::shared_lock g(mergedMu);
  auto it = mergedCache.find(id);
  return it != mergedCache.end() ? it->second : nullptr;
}

void CacheMergedLighting(std::uint32_t id, DataPtr value) {
  std::unique_lock g(mergedMu);
  mergedCache[id] = std::move(value);
}

base::Status FlushMergedLighting() {
  std::optional<base::Error> first;
  if (auto sb = firstInitializedGameSandboxEnvironment()) {
    std::vector<std::uint32_t> ids;
    {
      std::shared_lock g(mergedMu);
      for (const auto& [id, v] : mergedCache) ids.push_back(id);
    }
    for (std::uint32_t id : ids) {
      auto r = sb->Eval(BuildExpression("(on-device-all-connected __ID__ flush-merged-lighting:)",
                                        {{"__ID__", parenth::IntegerWithValue(id)}}));
      if (!r && !first) first = r.error();
    }
  }
  disableAndDeleteMergedLighting();
  if (first) return base::Fail(*first);
  return {};
}

void DispatchAutoclip(const AutoclipData& data) {
  auto text = base::JsonMarshal(data);
  if (!text) return;
  detail::Services()->events->BroadcastEvent(kGameAutoclipDispatchedEvent, *text);
}

namespace {
std::mutex readinessMu;
std::function<base::Status()>& Readiness() {
  static auto* ready = new std::function<base::Status()>;  // held for the process
  return *ready;
}
}  // namespace

void SetAutoclipReadiness(std::function<base::Status()> ready) {
  std::lock_guard lock(readinessMu);
  Readiness() = std::move(ready);
}

base::Status AutoclipReadiness() {
  // Held while asking, so that once SetAutoclipReadiness has cleared it the clip service is not
  // asked again.
  std::lock_guard lock(readinessMu);
  return Readiness() ? Readiness()() : base::Status{};
}

std::pair<bool, std::string> CheckActiveOledEventsForDevice(std::uint32_t id) {
  std::string name;
  for (const auto& sb : AllSandboxes()) {
    name = sb->GameDisplayName;
    if (!sb->IsInitialized()) continue;
    auto r = sb->Eval(sb->InitializationStatusExpr());
    if (!r) {
      base::LogError("err from get-initialization-status: %s", r.error().Text());
      return {false, name};
    }
    if (parenth::NotNilP(*r) && !IsList(*r)) {
      base::LogError("Error checking initialization status: return value needs to be a list of lists of bools, got %#v",
                     parenth::String(*r));
      return {false, name};
    }
    for (const DataPtr& el : parenth::lists::Elements(*r)) {
      if (parenth::NilP(el)) continue;
      if (!IsList(el)) {
        base::LogError(
            "Error checking initialization status: return value needs to be a list of lists of bools, got inner value of %#v",
            parenth::String(el));
        return {false, name};
      }
      Data* device = parenth::Nth(el, 4);
      if (device == nullptr || device->Type != parenth::IntegerType || parenth::IntegerValue(device) != id) continue;
      Data* active = parenth::Nth(el, 3);
      if (active == nullptr || active->Type != parenth::BooleanType) {
        base::LogError(
            "Error checking initialization status: return value needs to be a list of lists of bools, got inner inner value of "
            "%#v",
            parenth::String(el));
        return {false, name};
      }
      if (parenth::BooleanValue(active)) return {true, name};
    }
  }
  return {false, name};
}

std::map<std::string, std::map<std::string, std::map<std::string, std::vector<std::string>>>> GetDefaultHandlerZonesMap() {
  std::map<std::string, std::map<std::string, std::map<std::string, std::vector<std::string>>>> out;
  for (const auto& sb : AllSandboxes()) {
    auto& game = out[sb->GameName];
    std::lock_guard g(sb->mu);
    ZoneUsesByEvent merged = sb->ZonesAndTypesUsedBySpecifierByEventsByLevel[GameSpecificLevel];
    for (const auto& [event, bySpecifier] : sb->ZonesAndTypesUsedBySpecifierByEventsByLevel[BuiltinGameSpecificLevel]) {
      auto it = merged.find(event);
      if (it == merged.end() || it->second.empty()) merged[event] = bySpecifier;
    }
    for (const auto& [event, bySpecifier] : merged) {
      auto& e = game[event];
      for (const auto& [specifier, uses] : bySpecifier) {
        auto& zones = e[specifier];
        for (const auto& u : uses) zones.push_back(u.Zone);
      }
    }
  }
  return out;
}

void ResetDeviceHooks() {
  {
    std::unique_lock g(lockedMu);
    lockedDevices.clear();
  }
  disableAndDeleteMergedLighting();
}

}  // namespace core::game_events
