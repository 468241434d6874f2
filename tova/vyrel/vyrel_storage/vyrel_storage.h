// The hub's game-event integrations in the hub database: registered games, their events, and
// the handler documents bound to each event for the game as a whole ("game" level) or for one
// user's device ("user" level), plus the look-up in the known-games list.
//
// Every operation is one or a few parameterised statements on the shared handle; the store
// keeps no state. It does not rely on its callers' locks: creating a game or an event is an
// insert that resolves a name conflict itself, so racing registrations leave one row and only
// one of them reports that it made it; replacing an event's game-level bindings is one
// transaction. Lists come back in the main table's row order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "shared/dbconfig/db.h"
#include "shared/types/vyrel_types/types.h"

namespace tova::vyrel_storage {

using vyrel_types::EventName;
using vyrel_types::GameName;
using Options = std::map<std::string, nlohmann::json>;

// Levels as numbers; stored as "user", "game", and "undefined" for any other number.
inline constexpr int kUserLevel = 2;
inline constexpr int kGameLevel = 3;
std::string LevelText(int level);

struct RegisteredOrReserved {
  bool registered = false;
  bool reserved = false;
  std::string id;  // events only
};

struct RegisteredGame {
  std::string id;
  bool created = false;
};

struct FoundId {
  std::string id;
  bool found = false;
};

struct FoundKnownGame {
  vyrel_types::KnownGame game;
  bool found = false;
};

class dbStorage {
 public:
  explicit dbStorage(std::shared_ptr<dbconfig::DB> db) : db_(std::move(db)) {}

  // Games.
  base::Result<RegisteredOrReserved> IsRegisteredOrReservedGame(const GameName& game);
  // Makes the game's row unless one exists; a known game of that name lends its metadata and
  // id. `created` is true only for the call whose insert made the row.
  base::Result<RegisteredGame> RegisterGame(const GameName& game, const std::string& displayName);
  base::Result<FoundId> GetGameId(const GameName& game);
  // No row: tova::db::ErrNoRows().
  base::Result<vyrel_types::GameMetadata> GetGameMetadata(const std::string& game);
  // No row: tova::db::ErrNoRows().
  base::Result<Options> GetGameOptions(const GameName& game);
  base::Status SetGameOptions(const Options& options, const GameName& game);
  // Writes display name, timer, developer, helper text and OptionsString; not id or enabled.
  base::Status UpdateGameMetadata(const vyrel_types::GameMetadata& metadata);
  base::Status SetGameEnabled(const GameName& game, bool enabled);
  // Deletes an existing, unreserved game (its events and their bindings go with it).
  base::Status DeleteGame(const GameName& game);
  base::Result<vyrel_types::LaunchableDrevonAppIdToGameMap> GetGamesWithLaunchableDrevonAppIds();
  base::Result<FoundKnownGame> getKnownGameByGameName(const GameName& game);

  // Events.
  base::Result<RegisteredOrReserved> IsRegisteredOrReservedEvent(const GameName& game, const EventName& event);
  base::Result<std::int64_t> GetNumberOfRegisteredEventsForGame(const GameName& game);
  // Inserts the event unless the game already has it; then updates the existing row as
  // UpdateEvent(basic, extended) would, unless it is reserved. True when this call made the row.
  base::Result<bool> CreateEvent(const vyrel_types::GameEventPairWithEventMetadata& event, const std::string& gameId);
  base::Status UpdateEvent(const vyrel_types::GameEventPairWithEventMetadata& event, const std::string& gameId,
                           bool basic, bool extended);
  // No row: tova::db::ErrNoRows().
  base::Result<vyrel_types::EventWithDisplayKey> GetEventMetadata(const GameName& game, const EventName& event);
  base::Result<FoundId> GetEventId(const GameName& game, const EventName& event);
  base::Result<bool> IsEventFancy(const GameName& game, const EventName& event);
  base::Status DeleteEvent(const GameName& game, const EventName& event);
  base::Result<std::vector<vyrel_types::GameAndEventsWithDisplayKeys>> GetAllUserVisibleRegisteredEvents();

  // Bindings.
  base::Status InsertEventBindingForGameAndEvent(const GameName& game, const EventName& event, int level,
                                                 const std::string& handler, std::int64_t userId,
                                                 std::int64_t productId);
  base::Result<std::vector<std::string>> GetEventBindingsForLevel(const GameName& game, const EventName& event,
                                                                 int level, std::int64_t userId);
  base::Status RemoveEventBindingsForLevel(const GameName& game, const EventName& event, int level);
  // Replaces the event's game-level bindings with `handlers`, all or nothing. An unknown or
  // reserved event is left alone (its handlers are not replaced and none are inserted).
  base::Status ReplaceGameLevelBindings(const GameName& game, const EventName& event,
                                        const std::vector<std::string>& handlers);
  base::Status RemoveUserLevelHandlersForUserVisibleEventsForGameAndProductId(const GameName& game,
                                                                             std::int64_t userId,
                                                                             std::int64_t productId);
  base::Result<std::vector<vyrel_types::GameEvent>> GetAllHandlersForUserVisibleRegisteredEvents();
  base::Result<std::vector<vyrel_types::GameEventPair>> GetAllGameEventPairs();
  base::Result<std::vector<vyrel_types::GameEventPair>> GetGameEventPairsForGame(const GameName& game);

 private:
  std::shared_ptr<dbconfig::DB> db_;
};

}  // namespace tova::vyrel_storage
