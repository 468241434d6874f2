// The clip service's game-event rules: which dispatched game events become timeline events of the
// clip being recorded, which automatic-clip requests become clips, how one dispatch's timeline
// events reduce to one, and what an automatic clip is called.
//
// One handler record per game, in one registry. Records come from the built-in CS:GO and Dota 2
// rules (builtin_rules.cpp), from the lists the hub keeps for every other game (asked for on a
// game's first event, and sent again by the hub after every change), and from the fixed record of
// "3D_AIM_TRAINER". A record's fields arrive separately and are merged field by field, so a
// timeline list and a rule list of one game complete one record.
//
// Tasks and locks. The event socket runs each of the four handlers on a task of its own; they only
// decode, consult the registry and hand work on through new tasks (a sender never waits for a
// reader). The event routine and the autoclip routine are single tasks: every handler operation
// runs on one of them, one item at a time, so the CS:GO and Dota 2 rule state is touched by the
// event routine only and needs no lock. `registryLock` (reader/writer) guards the registry and is
// held only while a record is copied or merged, never across a handler operation or a hub request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/base/task_set.h"

namespace eventing {
class IEventManager;
}
namespace core::reelmark_module_ipc {
class IReelmarkModuleIPC;
}

namespace core::models::reelmark::reelmark_game_events {

namespace rd = ::core::reelmark_domains;

// The timeline event types a hub-listed event may carry as its icon id; any other id is "DEFAULT".
inline constexpr const char* kTimelineEventTypes[] = {"WIN",   "KILL",   "LOSS",    "STAR",     "DEATH",
                                                      "LAUGH", "COMBAT", "DEFAULT", "HEADSHOT", "KILLSTREAK"};

// A dispatched game event on its way to its game's event processor.
struct gameEvent {
  std::string Game;
  std::string Event;
  nlohmann::json Data;          // numbers are doubles, as decoded from the wire
  nlohmann::json DispatchId;    // shared by the events of one dispatch; any value
  int64_t SystemTimestamp = 0;  // Unix nanoseconds
};

// One game's record. Every field may be absent: an empty map option or an empty function.
struct gameHandler {
  std::optional<std::map<std::string, rd::TimelineEventData>> ValidEvents;
  std::optional<std::map<std::string, rd::AutoclipRuleData>> AutoclipRules;
  // The event counts only when the result's Valid is set.
  std::function<rd::ReelmarkVyrelEvent(const gameEvent&)> ProcessEvent;
  // Make the clip or not.
  std::function<bool(const rd::AutoclipData&)> ProcessAutoclip;
  // The one event kept of a dispatch's events.
  std::function<rd::ReelmarkVyrelEvent(const std::vector<rd::ReelmarkVyrelEvent>&)> FilterEvents;
};

// What the rules ask of their surroundings: the hub's timeline and rule store, the clip service's
// texts, the client push telling that rule lists changed, and the binding of the clip service's
// screen notices, which follows the socket registrations (its result is not looked at).
struct Services {
  std::shared_ptr<reelmark_module_ipc::IReelmarkModuleIPC> hub;
  std::function<base::Result<std::string>(const std::string& key)> localizedText;
  std::function<base::Status()> autoClipRulesChanged;
  std::function<base::Status()> updateBindings;
};

// Value paths into an event's data: `path` is a list of object keys. Errors: "data passed in is
// not an object", "path is empty", "node at path /a/b doesn't exist or is null", "node at path
// /a/b is not an object" (the path so far). On an error the value is 0, "" or none.
base::Result<nlohmann::json> getRawValue(const nlohmann::json& data, const std::vector<std::string>& path);
// A number, truncated toward zero (saturating at the 64-bit bounds).
base::Result<int64_t> getInt(const nlohmann::json& data, const std::vector<std::string>& path);
base::Result<std::string> getString(const nlohmann::json& data, const std::vector<std::string>& path);
base::Result<nlohmann::json> getJsonObj(const nlohmann::json& data, const std::vector<std::string>& path);

// The name shown for a CS:GO weapon's internal name; unknown names are shown unchanged.
std::string WeaponDisplayName(const std::string& internalName);

class gameEvents {
 public:
  explicit gameEvents(Services services);
  // Closes both queues (so that the routines return and parked feeders give up) and waits for the
  // feeding tasks. Whoever runs the routines joins them before the record goes.
  void Close();
  // Close.
  ~gameEvents();
  gameEvents(const gameEvents&) = delete;
  gameEvents& operator=(const gameEvents&) = delete;

  // Registers the four handlers on the clip event socket, then binds the screen notices.
  void InitializeGameEvents(::eventing::IEventManager& eventManager);
  // The CS:GO then the Dota 2 record, each followed by its rule and timeline lists for the hub.
  void RegisterBuiltinAutoclipEvents();
  // "3D_AIM_TRAINER": three timeline events and a yes to every request, until the hub sends a
  // rule list of its own.
  void RegisterDbAutoclipEvents();

  // The event routine: takes queued game events until the queue is closed and sends the valid
  // timeline events to `output`, each from a new task.
  void eventHandlerRoutine(std::shared_ptr<base::Channel<rd::ReelmarkVyrelEvent>> output);
  // The autoclip routine: takes requests until the queue is closed and calls `clip` (game, key)
  // on its own task for those the game's decision answers yes to.
  void clipHandlerRoutine(std::function<void(const std::string& game, const std::string& key)> clip);

  // The event socket's handlers; `data` is the event's decoded payload.
  void dispatchCallback(const nlohmann::json& data);
  void triggerAutoclip(const nlohmann::json& data);
  void triggerAutoclip(const rd::AutoclipData& request);
  void convertTimelineData(const nlohmann::json& data);
  void convertAutoclipData(const nlohmann::json& data);

  // The clip name "<title>: <label>". Without the rule, or without its label text, the name so
  // far comes with the error ("can't find autoclip data for event: %s"); the game is not used.
  std::pair<std::string, base::Status> GetAutoClipName(const std::string& game, const std::string& ruleKey,
                                                       const std::vector<rd::AutoclipRuleData>& rules);
  // One event per dispatch (events without a dispatch id form one group); groups in the order
  // they first appear.
  std::vector<rd::ReelmarkVyrelEvent> FilterEvents(const std::vector<rd::ReelmarkVyrelEvent>& events);

  // Registry operations.
  bool isHandledEvent(const std::string& game, const std::string& event);
  // Error: "no reelmark handler for game".
  base::Result<gameHandler> getGameHandler(const std::string& game);
  void createGameHandlerIfNotExist(const std::string& game);
  void updateGameHandler(const std::string& game, const gameHandler& handler);

  void initTimelineEvents(const std::string& game, const std::vector<rd::TimelineEventData>& events);
  void initAutoclipRules(const std::string& game, const std::vector<rd::AutoclipRuleData>& rules);
  bool AutoclipHandlers(const rd::AutoclipData& request);
  rd::ReelmarkVyrelEvent timelineHandlers(const gameEvent& event);

  // Built-in rules (builtin_rules.cpp).
  void initCSGO();
  void initDota2();
  rd::ReelmarkVyrelEvent csgoEventHandlers(const gameEvent& event);
  rd::ReelmarkVyrelEvent dota2EventHandlers(const gameEvent& event);
  static rd::ReelmarkVyrelEvent csgoFilterEvents(const std::vector<rd::ReelmarkVyrelEvent>& events);

  // The CS:GO round state (0 running and alive, 1 dead below three kills, 2 three kills clipped,
  // 3 round over); read by tests between events. Event routine only.
  int CsgoRoundState() const { return csgoRoundState; }
  int64_t Dota2KillStreak() const { return dota2KillStreak; }
  // Items still waiting to be taken by a routine or by the output queue's reader.
  int64_t PendingFeeds() const { return feeders_.Running(); }

 private:
  Services services_;

  base::RWMutex registryLock;
  // Held while a record is made on demand, so that lookups arriving together ask the hub once;
  // taken before `registryLock`, never while holding it.
  std::mutex creationLock;
  std::map<std::string, gameHandler> handlers;  // guarded by registryLock

  base::Channel<gameEvent> eventQueue{0};
  base::Channel<rd::AutoclipData> autoclipQueue{0};
  base::TaskSet feeders_;  // the tasks handing one item each to a queue

  // Event routine only.
  std::string lastGame;
  int csgoRoundState = 0;
  int64_t dota2LastKillClock = 0;
  int64_t dota2KillStreak = 0;
};

// The process-wide rules, over the clip module client, the clip texts and the client push of the
// process. Made on first use and never destroyed: its routines run for the life of the process.
gameEvents& GameEvents();

}  // namespace core::models::reelmark::reelmark_game_events
