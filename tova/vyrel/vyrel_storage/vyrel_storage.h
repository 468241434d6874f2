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
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

  // ---- Timeline entries, automatic-clip rules, presets, templates and known games ----

  // Runs fn in one transaction on this store's handle: every store call fn makes on this task
  // joins it, and a failure (or an exception) rolls all of them back.
  base::Status InTransaction(const std::function<base::Status()>& fn);

  // Deletes the game's timeline entries; without includeReserved those of reserved events stay.
  base::Status ClearTimelineEvents(const GameName& game, bool includeReserved);
  // Refuses an entry without event id before any statement runs.
  base::Status InsertTimelineEvent(const vyrel_types::TimelineEventData& entry);
  // An entry's empty text key reads as its event's display localisation key.
  base::Result<vyrel_types::TimelineEventList> GetTimelineEventsForGame(const GameName& game);

  base::Status InsertAutoclipRule(const std::string& ruleId, const std::string& gameId,
                                  const vyrel_types::AutoclipRuleData& rule, std::int64_t sortOrder);
  // Users' choices of the deleted rules stay.
  base::Status DeleteAutoclipRulesForGame(const GameName& game);
  base::Result<std::map<std::string, vyrel_types::AutoclipRuleAndId>> GetAutoclipRuleIdsByGameId(
      const std::string& gameId);
  // In sort order; enabled is the user's choice where there is one, else the rule's default.
  base::Result<vyrel_types::AutoclipRuleList> GetAutoclipRulesForGame(const GameName& game, std::int64_t userId);
  // Stores or replaces the user's choice; enabled must be 0 or 1.
  base::Status SetAutoclipUserSettings(const vyrel_types::AutoclipSettingsData& setting, std::int64_t userId);
  // No row: tova::db::ErrNoRows().
  base::Result<std::string> GetGameNameByAutoclipRuleId(const std::string& ruleId);
  base::Result<std::vector<vyrel_types::AutoclipRuleWithMetadata>> getAutoclipRowsForGame(const GameName& game,
                                                                                         std::int64_t userId);
  // Every game with rules, with the user's choices.
  base::Result<std::map<std::string, vyrel_types::AutoclipGameSettings>> GetAllAutoclipGameSettingsMappedByGame(
      std::int64_t userId);

  // Registered event id to its presets, in row order.
  base::Result<std::map<std::string, std::vector<vyrel_types::VyrelPreset>>> GetAllPresetsMap();
  struct Templates {
    std::vector<vyrel_types::VyrelTemplateDef> templates;
    // The first event_names text that did not decode; the templates from it on have no settings.
    std::optional<base::Error> decodeError;
  };
  // The templates listed for these product ids; none match an empty list.
  base::Result<Templates> GetAllTemplates(const std::vector<std::int64_t>& productIds);

  base::Result<std::map<std::string, vyrel_types::KnownGame>> GetKnownGamesMap();
  // Known games that no registered game has taken, by name or by id.
  base::Result<std::vector<vyrel_types::KnownGame>> GetUnusedKnownGames();
  // An upsert on game_name.
  base::Status InsertOrUpdateKnownGame(const vyrel_types::KnownGame& game);
  base::Result<std::map<std::string, vyrel_types::GameWithAPIMetadata>> GetGameIntegrationGamesWithAPIMetadataMap();
  // By game_name; the id is not written.
  base::Status UpdateGameIntegrationGameAPIMetadata(const vyrel_types::GameWithAPIMetadata& game);

 private:
  std::shared_ptr<dbconfig::DB> db_;
};

}  // namespace tova::vyrel_storage
