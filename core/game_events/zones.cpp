// The custom-zone and zone-use built-ins: a game's named key groups, the records of which zones
// each event uses on which devices at which level, and the three built-ins of the
// "rgb-zoned-device" specifier.
//
// Zone names lose all their trailing colons; specifiers are kept as given (an integer as its
// decimal text), so "rgb-per-key-zones:" and "rgb-per-key-zones" are two keys. The records and
// `CustomZones` are changed under the sandbox's `mu`, because the zone queries and the default
// handler-zone report read them on other tasks; the lock is never held while Parenth code runs.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/game_events/builtins.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/internal.h"
#include "core/game_events/sandbox.h"
#include "lib/base/strings.h"
#include "parenth/environment.h"
#include "parenth/lists_util.h"
#include "shared/types/vyrel_types/names.h"

namespace core::game_events {
namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;
using ZoneResult = base::Result<DataPtr>;

// Both uses compare against this after trimming trailing colons from the other side, so
// "rgb-zoned-device" and "rgb-zoned-device:" are treated alike.
constexpr std::string_view kZonedDeviceSpecifier = "rgb-zoned-device";

// Callers test the value with IsNameArg first, since this reads it as text without a check of its
// own. For example "wasd::" becomes "wasd", so both spellings reach the same zone.
std::string ZoneText(const Data* zone) { return std::string(base::strings::TrimRight(parenth::StringValue(zone), ":")); }

// The value must equal one of the four constants exactly.
bool IsEventType(std::int64_t type) {
  return type == LightingType || type == TactileType || type == ScreenedType || type == AllEventTypes;
}

// A zone definition: (name key-code...), the name a string or a symbol.
struct ZoneDefinition {
  std::string name;
  std::vector<std::int64_t> keys;
};

// Turns one list into a name and its key codes without touching the sandbox, so a malformed
// definition is rejected before anything is stored. An empty list is accepted and gives an empty
// name with no keys.
base::Result<ZoneDefinition> parseCustomZoneDefinitionData(const Data* cell) {
  ZoneDefinition out;
  if (parenth::NilP(cell)) return out;
  if (!parenth::lists::IsListOrAlist(cell)) return base::Fail("A zone definition must be a list");
  const std::vector<DataPtr> elements = parenth::lists::Elements(cell);
  // Reading element 0 relies on the return for an empty list above.
  if (!detail::IsNameArg(elements[0].get())) {
    return base::Fail("The first value in a zone definition list must be a string or symbol specifying the name of the zone");
  }
  out.name = ZoneText(elements[0].get());
  // Keys start at index 1, after the name. ("wasd:" 26 4 22) gives the name "wasd" and keys {26,
  // 4, 22}; order and duplicates are kept, and a list holding just a name gives a zone with no
  // keys.
  for (std::size_t i = 1; i < elements.size(); ++i) {
    if (!detail::IsIntegerArg(elements[i].get())) {
      return base::Fail("The second and succeeding values in a zone definition list must be an integer representing a HID keycode");
    }
    out.keys.push_back(parenth::IntegerValue(elements[i].get()));
  }
  return out;
}

// Shared by define-custom-zones and add-custom-zone, which look only at whether it failed and
// return their own Ok(). The null DataPtr on success is therefore never handed on as a built-in's
// result.
ZoneResult StoreZoneDefinition(GameSandbox& sb, const Data* cell, SymbolTableFrame* env) {
  auto def = parseCustomZoneDefinitionData(cell);
  if (!def) return detail::Fail(def.error().Text(), env);
  // The lock is taken after parsing and after the failure return, so it covers just the map write.
  std::lock_guard g(sb.mu);
  // A name that is already defined has its whole key list replaced, not extended.
  sb.CustomZones[def->name] = std::move(def->keys);
  return DataPtr();
}

// Records {zone, type} for the event at the level under the specifier, or under each rgb-N-zone
// specifier the zone belongs to when the specifier is "rgb-zoned-device". The caller holds
// sb.mu.
void addZoneToEventAtLevelLocked(GameSandbox& sb, const std::string& event, const std::string& zone, int level,
                                 const std::string& specifier, std::int64_t type) {
  std::vector<std::string> specifiers;
  // Trimming is for the comparison only; any other specifier is stored with its colons. The
  // zoned-device specifier itself is never used as a key on this path, as the specifiers found for
  // the zone take its place.
  if (base::strings::TrimRight(specifier, ":") == kZonedDeviceSpecifier) {
    specifiers = vyrel_types::ApplicableRgbZonedDeviceSpecifiers(zone);
  } else {
    specifiers.push_back(specifier);
  }
  // Leaving before the map is indexed matters, because operator[] below would otherwise create an
  // empty entry for an event that gained no zone.
  if (specifiers.empty()) return;
  auto& bySpecifier = sb.ZonesAndTypesUsedBySpecifierByEventsByLevel[level][event];
  // Records are appended without looking for an equal one, so adding the same zone and type twice
  // leaves two records.
  for (const std::string& s : specifiers) bySpecifier[s].push_back({zone, type});
}

// For callers that do not hold the lock. AllEventsUseZone holds it across its loop and so calls
// the Locked form directly.
void addZoneToEventAtLevel(GameSandbox& sb, const std::string& event, const std::string& zone, int level,
                           const std::string& specifier, std::int64_t type) {
  std::lock_guard g(sb.mu);
  addZoneToEventAtLevelLocked(sb, event, zone, level, specifier, type);
}

// A specifier argument's text: a string or symbol as it is, an integer in decimal.
std::optional<std::string> SpecifierText(const Data* d) {
  // The integer 4100 and the string "4100" both give "4100" and so share one key. For other kinds
  // of value the result is empty, and the caller supplies the error message that names its
  // built-in.
  if (detail::IsNameArg(d)) return parenth::StringValue(d);
  if (detail::IsIntegerArg(d)) return std::to_string(parenth::IntegerValue(d));
  return std::nullopt;
}

// The messages of one zone-use built-in, in the order its checks run.
struct ZoneUseMessages {
  // A built-in that does not take a specifier or a type leaves that message empty.
  std::string event, zone, specifier, type;
};

// (event zone specifier type) of the zone-use built-ins with a default level. `fixedSpecifier`
// (null: the third argument) and `fixedType` (0: the fourth) stand in for arguments the
// built-in does not take.
ZoneResult AddZoneUse(Data* args, SymbolTableFrame* env, std::string_view builtin, const ZoneUseMessages& m,
                      const char* fixedSpecifier, std::int64_t fixedType) {
  // The sandbox is looked up before the arguments are checked, so a call from outside one reports
  // that first, whatever its arguments are.
  auto sb = CallingSandbox(env);
  if (!sb) return detail::Fail(detail::NoSandbox(builtin), env);
  // Only the entries a built-in takes are looked at: a[2] is read when no specifier is fixed, and
  // a[3] when no type is fixed.
  const std::vector<Data*> a = detail::ArgValues(args, 5);
  if (!detail::IsStringArg(a[0])) return detail::Fail(m.event, env);
  if (!detail::IsNameArg(a[1])) return detail::Fail(m.zone, env);
  std::string specifier = fixedSpecifier != nullptr ? fixedSpecifier : "";
  if (fixedSpecifier == nullptr) {
    auto s = SpecifierText(a[2]);
    if (!s) return detail::Fail(m.specifier, env);
    specifier = *s;
  }
  std::int64_t type = fixedType;
  if (fixedType == 0) {
    // The integer test must come first: IntegerValue is reached only for an integer, because the
    // || stops at the first failed test.
    if (!detail::IsIntegerArg(a[3]) || !IsEventType(parenth::IntegerValue(a[3]))) return detail::Fail(m.type, env);
    type = parenth::IntegerValue(a[3]);
  }
  // All arguments are turned into plain strings and numbers before the call, so the lock taken
  // inside it spans only the change to the records.
  addZoneToEventAtLevel(*sb, parenth::StringValue(a[0]), ZoneText(a[1]), detail::DefaultLevel(), specifier, type);
  return detail::Ok();
}

ZoneResult AddZoneUseAtLevel(Data* args, SymbolTableFrame* env) {
  const std::string name = "add-event-zone-use-at-level-with-specifier-and-type";
  // This mode test comes before the sandbox lookup and the argument checks, so in such a mode the
  // call fails with this message whatever was passed.
  if (detail::InEitherMode()) return detail::Fail(name + " is not valid for usage in hax0r mode", env);
  auto sb = CallingSandbox(env);
  if (!sb) return detail::Fail(detail::NoSandbox(name), env);
  const std::vector<Data*> a = detail::ArgValues(args, 5);
  if (!detail::IsStringArg(a[0])) return detail::Fail(name + " requires event name to be a string", env);
  if (!detail::IsNameArg(a[1])) return detail::Fail(name + " requires zone name to be a string or symbol", env);
  if (!detail::IsIntegerArg(a[2])) return detail::Fail(name + " requires level value to be an integer", env);
  const std::int64_t level = parenth::IntegerValue(a[2]);
  // Valid levels run from 0 to kLevels - 1. The test is made on the 64-bit value, before the cast
  // to int below: 4294967296 is refused here, whereas after a cast to a 32-bit int it would look
  // like level 0.
  if (level < 0 || level >= kLevels) return detail::Fail("Invalid level value", env);
  auto specifier = SpecifierText(a[3]);
  if (!specifier) return detail::Fail(name + " requires specifier to be a string, symbol, or integer [product id]", env);
  // A value that is not an integer and an integer that is no known type are told apart by slightly
  // different messages.
  if (!detail::IsIntegerArg(a[4])) {
    return detail::Fail(name + " requires type to be one of LightingType, ScreenedType, TactileType, or AllEventTypes", env);
  }
  const std::int64_t type = parenth::IntegerValue(a[4]);
  if (!IsEventType(type)) {
    return detail::Fail(name + " requires the type to be LightingType, ScreenedType, TactileType, or AllEventTypes", env);
  }
  addZoneToEventAtLevel(*sb, parenth::StringValue(a[0]), ZoneText(a[1]), static_cast<int>(level), *specifier, type);
  return detail::Ok();
}

// Empties one event's records at one level. It goes by level and event alone, so records under
// every specifier go, while the event's records at other levels stay.
ZoneResult ClearEventZonesAtLevel(Data* args, SymbolTableFrame* env) {
  const std::string name = "clear-event-per-key-zones-at-level";
  if (detail::InEitherMode()) return detail::Fail(name + " is not valid for usage in hax0r mode", env);
  auto sb = CallingSandbox(env);
  if (!sb) return detail::Fail(detail::NoSandbox(name), env);
  Data* event = parenth::Car(args);
  Data* level = parenth::Cadr(args);
  if (!detail::IsStringArg(event)) return detail::Fail(name + " requires event name to be a string", env);
  if (!detail::IsIntegerArg(level)) return detail::Fail(name + " requires level value to be an integer", env);
  const std::int64_t lv = parenth::IntegerValue(level);
  // Must precede the indexing below, which uses the level directly.
  if (lv < 0 || lv >= kLevels) return detail::Fail(name + ": Invalid level value", env);
  std::lock_guard g(sb->mu);
  auto& records = sb->ZonesAndTypesUsedBySpecifierByEventsByLevel[lv];
  // Uses find rather than operator[] so that clearing an event with no records adds no entry for
  // it; such a call still succeeds. For a known event the entry stays and only its contents are
  // removed.
  auto it = records.find(parenth::StringValue(event));
  if (it != records.end()) it->second.clear();
  return detail::Ok();
}

ZoneResult AllEventsUseZone(Data* args, SymbolTableFrame* env) {
  auto sb = CallingSandbox(env);
  if (!sb) return detail::Fail(detail::NoSandbox("all-events-use-this-per-key-zone"), env);
  Data* zone = parenth::Car(args);
  if (!detail::IsNameArg(zone)) return detail::Fail("Zone name must be a string or symbol", env);
  // The zone text and the level are worked out before the lock is taken.
  const std::string text = ZoneText(zone);
  const int level = detail::DefaultLevel();
  std::lock_guard g(sb->mu);
  // Covers the events that have handlers at the time of the call; one that gains a handler later
  // gets no record from it. A single lock spans the loop, so the event set cannot change under the
  // iteration and readers see all of the additions or none.
  for (const std::string& event : sb->EventsWithHandlers) {
    addZoneToEventAtLevelLocked(*sb, event, text, level, "rgb-per-key-zones", LightingType);
  }
  return detail::Ok();
}

// Ends in spaces because the specific reason is appended straight after it.
constexpr std::string_view kExpandMessage =
    "expand-color-and-zone-list-to-rgb-zoned-devices must be passed the same list of args as show-on-zones, a list of "
    "colors and a list of zones.  ";

// Regroups show-on-zones' (colours zones) per rgb-N-zone specifier: ((S colours zones) ...).
ZoneResult ExpandToZonedDevices(Data* args, SymbolTableFrame* env) {
  Data* colours = parenth::Car(args);
  Data* zones = parenth::Cadr(args);
  if (!parenth::lists::IsListOrAlist(colours)) return detail::Fail(std::string(kExpandMessage) + "Color list was not a list", env);
  if (!parenth::lists::IsListOrAlist(zones)) return detail::Fail(std::string(kExpandMessage) + "Zones list was not a list", env);
  // Empty lists are turned into empty vectors here instead of being passed to Elements, so calling
  // with no zones gives an empty result and not an error.
  const std::vector<DataPtr> colourList = parenth::NilP(colours) ? std::vector<DataPtr>{} : parenth::lists::Elements(colours);
  const std::vector<DataPtr> zoneList = parenth::NilP(zones) ? std::vector<DataPtr>{} : parenth::lists::Elements(zones);
  struct Group {
    std::vector<DataPtr> colours, zones;
  };
  // The map is ordered by specifier text, which fixes the order of the result regardless of the
  // order of the zones. As text, "rgb-10-zone" would come before "rgb-2-zone".
  std::map<std::string, Group> groups;
  for (std::size_t i = 0; i < zoneList.size(); ++i) {
    const Data* zone = zoneList[i].get();
    // One bad zone fails the whole call; groups gathered up to then are dropped.
    if (!detail::IsNameArg(zone)) return detail::Fail(std::string(kExpandMessage) + "Zone value was not a list or symbol", env);
    const std::string text = parenth::StringValue(zone);
    // Colours and zones are paired by position. With three zones and one colour, the second and
    // third zones get an empty list as their colour; colours beyond the last zone are ignored.
    const DataPtr colour = i < colourList.size() ? colourList[i] : parenth::EmptyCons();
    // A zone that belongs to several specifiers is added to each of their groups with the same
    // colour, and one that belongs to none drops out along with its colour. Pushing to both
    // vectors together keeps colour k matched with zone k in each group.
    for (const std::string& s : vyrel_types::ApplicableRgbZonedDeviceSpecifiers(text)) {
      Group& g = groups[s];
      g.colours.push_back(colour);
      // Zones come out as symbols, even when they were passed as strings.
      g.zones.push_back(DataPtr(parenth::Intern(text)));
    }
  }
  std::vector<DataPtr> out;
  for (const auto& [specifier, g] : groups) {
    out.push_back(parenth::InternalMakeList(DataPtr(parenth::Intern(specifier)), parenth::ArrayToList(g.colours),
                                            parenth::ArrayToList(g.zones)));
  }
  return parenth::ArrayToList(out);
}

}  // namespace

// Being a member of detail, this function finds Fail, Ok, NoSandbox and IsNameArg without the
// prefix the helpers above need.
void detail::DefineZoneFamily() {
  auto def = [](std::string_view name, std::string_view spec, parenth::PrimitiveBody body) {
    DefineEventBuiltin(name, {spec, false, std::move(body)});
  };
  def("define-custom-zones", "1", [](Data* args, SymbolTableFrame* env) -> ZoneResult {
    Data* definitions = parenth::Car(args);
    if (!parenth::lists::IsListOrAlist(definitions)) {
      return Fail("define-custom-zones requires a list of zone definitions as its argument", env);
    }
    auto sb = CallingSandbox(env);
    if (!sb) return Fail(NoSandbox("define-custom-zones"), env);
    // An empty list succeeds and changes nothing, but only after the sandbox check, so outside a
    // sandbox it still fails.
    if (parenth::NilP(definitions)) return Ok();
    // Element by element: the definitions before a bad one stay.
    for (const DataPtr& d : parenth::lists::Elements(definitions)) {
      // Each definition takes and releases the lock by itself, so a reader on another task may see
      // the first few zones of a list before the rest.
      auto stored = StoreZoneDefinition(*sb, d.get(), env);
      if (!stored) return stored;
    }
    return Ok();
  });
  def("add-custom-zone", "1", [](Data* args, SymbolTableFrame* env) -> ZoneResult {
    auto sb = CallingSandbox(env);
    if (!sb) return Fail(NoSandbox("add-custom-zone"), env);
    auto stored = StoreZoneDefinition(*sb, parenth::Car(args), env);
    if (!stored) return stored;
    return Ok();
  });
  // Gives ((name key-code...) ...), the shape define-custom-zones accepts, so the result can be
  // passed back to it. Names come back as strings without trailing colons, even if they were
  // defined by symbols.
  def("get-custom-zones", "0", [](Data*, SymbolTableFrame* env) -> ZoneResult {
    auto sb = CallingSandbox(env);
    if (!sb) return Fail(NoSandbox("get-custom-zones"), env);
    std::vector<DataPtr> zones;
    // Held until the result is built, because the loop walks the live map; the body only creates
    // data and runs no Parenth code.
    std::lock_guard g(sb->mu);
    for (const auto& [name, keys] : sb->CustomZones) {
      std::vector<DataPtr> cells{parenth::StringWithValue(name)};
      for (std::int64_t k : keys) cells.push_back(parenth::IntegerWithValue(k));
      zones.push_back(parenth::ArrayToList(cells));
    }
    return parenth::ArrayToList(zones);
  });
  def("cleanup-custom-zones", "0", [](Data*, SymbolTableFrame* env) -> ZoneResult {
    auto sb = CallingSandbox(env);
    if (!sb) return Fail(NoSandbox("cleanup-custom-zones"), env);
    // The names are copied so that the inner scope can release the lock before the cleanup call,
    // which then does not depend on the map staying unchanged.
    std::vector<std::string> names;
    {
      std::lock_guard g(sb->mu);
      for (const auto& entry : sb->CustomZones) names.push_back(entry.first);
    }
    // Sends the library its remove-zone messages: no lock held.
    auto st = cleanupCustomZonesFromDevices(names, *sb, false);
    if (!st) return Fail(st.error().Text(), env);
    return DataPtr();
  });
  // Takes just the event and the zone. The specifier and the type are fixed, so the two empty
  // messages stand for arguments it does not have.
  def("add-event-per-key-zone-use", "2", [](Data* args, SymbolTableFrame* env) {
    return AddZoneUse(args, env, "add-event-per-key-zone-use",
                      {"Event name must be a string", "Zone name must be a string or symbol", "", ""}, "rgb-per-key-zones",
                      LightingType);
  });
  def("add-event-zone-use-at-level-with-specifier-and-type", "5", AddZoneUseAtLevel);
  // The null specifier makes AddZoneUse read the third argument, while the type is fixed, so the
  // zone is recorded for all event types.
  def("add-event-zone-use-with-specifier", "3", [](Data* args, SymbolTableFrame* env) {
    const std::string n = "add-event-zone-use-with-specifier";
    return AddZoneUse(args, env, n,
                      {n + " requires event name to be a string", n + " requires zone name to be a string or symbol",
                       n + " requires specifier to be a string, symbol, or integer [product id]", ""},
                      nullptr, AllEventTypes);
  });
  // With null and 0, both the specifier and the type come from the arguments, so all four messages
  // are needed.
  def("add-event-zone-use-with-specifier-and-type", "4", [](Data* args, SymbolTableFrame* env) {
    const std::string n = "add-event-zone-use-with-specifier-and-type";
    return AddZoneUse(args, env, n,
                      {n + " requires event name to be a string", n + " requires zone name to be a string or symbol",
                       n + " requires specifier to be a string, symbol, or integer [product id]",
                       n + " requires the type to be LightingType, ScreenedType, TactileType, or AllEventTypes"},
                      nullptr, 0);
  });
  def("clear-event-per-key-zones-at-level", "2", ClearEventZonesAtLevel);
  def("all-events-use-this-per-key-zone", "1", AllEventsUseZone);
  // A pure text test that needs no sandbox: "rgb-zoned-device::" gives true and
  // "rgb-per-key-zones" gives false.
  def("is-rgb-zoned-device-specifier", "1", [](Data* args, SymbolTableFrame* env) -> ZoneResult {
    Data* s = parenth::Car(args);
    if (!IsNameArg(s)) return Fail("is-rgb-zoned-device-specifier requires a string or symbol as its argument", env);
    return DataPtr(parenth::BooleanWithValue(ZoneText(s) == kZonedDeviceSpecifier));
  });
  // An argument that is neither a string nor a symbol gives an empty list and no error, the same
  // answer as for a zone with no such specifier.
  def("applicable-rgb-zoned-device-specifiers", "1", [](Data* args, SymbolTableFrame*) -> ZoneResult {
    Data* zone = parenth::Car(args);
    std::vector<DataPtr> out;
    if (IsNameArg(zone)) {
      for (const std::string& s : vyrel_types::ApplicableRgbZonedDeviceSpecifiers(parenth::StringValue(zone))) {
        out.push_back(parenth::StringWithValue(s));
      }
    }
    return parenth::ArrayToList(out);
  });
  def("expand-color-and-zone-list-to-rgb-zoned-devices", "2", ExpandToZonedDevices);
}

}  // namespace core::game_events
