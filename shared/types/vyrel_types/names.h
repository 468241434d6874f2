// The two name types of game events, their validity rule, the error values the game-event API
// answers with, and the table that widens a numbered zone to the rgb-N-zone specifiers of the
// devices that have that many zones.
//
// The tables are built on first use (thread-safe static initialisation) and only read after
// that, so every operation may be called from any task.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace vyrel_types {

// Game and event names are texts. A name is valid when it is not empty and holds only A-Z, 0-9,
// "-" and "_" (the pattern "[^A-Z0-9\-_]+" finds nothing in it).
using GameName = std::string;
using EventName = std::string;
// No error, "Game string not specified", or the game name's disallowed-characters error.
base::Status GameNameCheckValidity(std::string_view name);
// The same with the event texts.
base::Status EventNameCheckValidity(std::string_view name);

// The error values; each is a sentinel (compare with base::Is) whose text reaches games as is.
const base::Error& ErrGameNameEmpty();        // "Game string not specified"
const base::Error& ErrGameNameInvalid();      // "Game string contains disallowed characters.  ..."
const base::Error& ErrEventNameEmpty();       // "Event string not specified"
const base::Error& ErrEventNameInvalid();     // "Event string contains disallowed characters.  ..."
const base::Error& ErrGameEventDataEmpty();   // "GameEvent data member is empty"
const base::Error& ErrGameNotRegistered();    // "That game is not registered"
const base::Error& ErrValueNotStringOrJson(); // "Passed value not string or JSON object"
const base::Error& ErrNoHandlers();           // "One or more handlers must be specified for binding"
const base::Error& ErrEventReserved();        // "That event for that game is reserved"
const base::Error& ErrGameReserved();         // "That game is reserved"
const base::Error& ErrTooManyGames();         // "Events for too many games have been registered recently, ..."
const base::Error& ErrDeinitializeTimer();    // "Deinitialize timer not within accepted range: 1000 - 60000 ms"
const base::Error& ErrTooManyEvents();        // "A maximum of 100 registered events is allowed per game"
const base::Error& ErrHandlerFieldsNotText(); // "Handler device-type and zone must be strings"

// Errors that are the caller's fault (answered 400 with their text) carry this sentinel beside
// their own identity: CallerFault(err) keeps err's text and err itself for base::Is.
const base::Error& ErrCallerFault();
base::Error CallerFault(const base::Error& err);
inline bool IsCallerFault(const base::Error& err) { return err.Is(ErrCallerFault()); }

inline constexpr int kMinDeinitializeTimerMs = 1000;
inline constexpr int kMaxDeinitializeTimerMs = 60000;
inline constexpr int kDefaultDeinitializeTimerMs = 15000;
inline constexpr int kMaxEventsPerGame = 100;

// The empty handler texts: "{}" and the fancy placeholder {"mode":"fancy"}.
inline constexpr std::string_view kEmptyHandler = "{}";
inline constexpr std::string_view kFancyHandler = R"({"mode":"fancy"})";

// The specifiers of the devices with at least as many zones as the named zone ("one" to
// "one-hundred-three"); trailing ":" are dropped first. Unknown names give none.
std::vector<std::string> ApplicableRgbZonedDeviceSpecifiers(std::string_view zone);

// The twelve rgb-N-zone specifiers with their zone counts, in ascending order.
struct ZoneSpecifier {
  int zones;
  std::string_view specifier;
};
const std::vector<ZoneSpecifier>& RgbZoneSpecifiers();

}  // namespace vyrel_types
