// Hooks that reach every running game when something happens to a device (connection,
// disconnection, reset, a deployment, another part of the core taking a device over), the
// merged-lighting cache that lets several events of one request combine their lighting, and the
// status questions about games. They run on the caller's task, outside any dispatch lock,
// and send the sandboxes only the messages of the game-integration library; the sandboxes'
// answers are ignored except where a result is stated.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "parenth/data.h"

namespace core::game_events {

class GameSandbox;

struct AutoclipData {
  std::string Game;
  std::string Key;
  static base::JsonFields JsonDecl() {
    return {"AutoclipData", {base::JsonField<&AutoclipData::Game>("game"), base::JsonField<&AutoclipData::Key>("key")}};
  }
};

void ReinitializeActiveGames();
void InitializeDeviceForActiveGames(std::uint32_t id);
void DisconnectDevice(std::uint32_t id);
// Id 0 does nothing.
void ResetDeviceInActiveGames(std::uint32_t id);
bool IsAnyGameInitialized();
std::shared_ptr<GameSandbox> firstInitializedGameSandboxEnvironment();
base::Status ClearScreenerNameList(const std::string& game);

// The temporarily locked devices: left out of dispatch while another part of the core drives
// them. Locking a device that is not yet locked resets it in the running games (after the
// set's lock is released).
void TemporaryLock(std::uint32_t id);
void UnlockTemporaryLock(std::uint32_t id);
bool IsTemporarilyLocked(std::uint32_t id);

// Merged lighting. The cache maps a combined product id to what handler code stored for it.
void EnableMergedLighting();
bool isMergedLightingEnabled();
void disableAndDeleteMergedLighting();
// Writes the cached lighting through the first initialised game, then empties the cache and
// clears the flag; the first error.
base::Status FlushMergedLighting();
// Cache access for the built-ins that keep merged lighting.
parenth::DataPtr GetCachedMergedLighting(std::uint32_t id);
void CacheMergedLighting(std::uint32_t id, parenth::DataPtr value);

// Broadcasts EVENT_GAME_AUTOCLIP_DISPATCHED with the record.
void DispatchAutoclip(const AutoclipData& data);
// Whether an automatic clip asked for now can be made (the clip service records, with a game
// session), so that a request it cannot serve is not answered as a success. Set by the clip
// service (empty: none, every request is taken); `ready` must answer at once, taking no lock a
// clip holds while it waits.
void SetAutoclipReadiness(std::function<base::Status()> ready);
base::Status AutoclipReadiness();

// (active, display name): whether an initialised game reports screen events active for `id`.
std::pair<bool, std::string> CheckActiveOledEventsForDevice(std::uint32_t id);

// Game -> event -> device specifier -> zone names used by the default handler levels.
std::map<std::string, std::map<std::string, std::map<std::string, std::vector<std::string>>>> GetDefaultHandlerZonesMap();

// Empties the locked set and the merged-lighting state (dispatcher set-up).
void ResetDeviceHooks();

}  // namespace core::game_events
