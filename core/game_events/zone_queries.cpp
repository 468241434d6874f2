// The zone-use queries (which zones a game's events drive on a device, with the handler levels'
// priority applied), the marking of zones a device cannot show, the event type of a
// device-handler method, the merged-lighting cache and the connected-device lists.
//
// Every query decides on a copy of the records taken under the sandbox's `mu`: deciding a
// specifier evaluates device functions, and no sandbox lock is held while Parenth code runs.
#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/game_events/builtins.h"
#include "core/game_events/connected_device_mapping/connected_device_mapping.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/device_queries.h"
#include "core/game_events/internal.h"
#include "core/game_events/sandbox.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "parenth/lists_util.h"

namespace core::game_events {
namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;
using QueryResult = base::Result<DataPtr>;
using Records = std::array<ZoneUsesByEvent, kLevels>;

// The device-handler methods by the event-type bit of their output (0: none).
const std::map<std::string, std::int64_t, std::less<>>& DeviceHandlerMethodTypes() {
  static const auto* table = new std::map<std::string, std::int64_t, std::less<>>{
      {"show", 1},
      {"show-between", 1},
      {"show-on-zone", 1},
      {"show-between-on-zone", 1},
      {"show-on-keys", 1},
      {"show-on-zones", 1},
      {"show-single-color-on-keys", 1},
      {"show-single-color-on-zones", 1},
      {"show-percent-on-zone", 1},
      {"show-count-on-zone", 1},
      {"show-bitmap", 1},
      {"show-bitmap-with-exclusions", 1},
      {"show-on-indexed", 1},
      {"show-on-key", 1},
      {"disabled", 1},
      {"flush-merged-lighting", 1},
      {"vibrate", 2},
      {"vibrate-on-zone", 2},
      {"vibrate-disabled", 2},
      {"show-text", 4},
      {"show-image", 4},
      {"show-text-on-zone", 4},
      {"show-text-with-icon-on-zone", 4},
      {"show-image-on-zone", 4},
      {"screen-disabled", 4},
      {"show-text-lines", 4},
      {"show-text-lines-on-zone", 4},
      {"reset-zone-to-background-image", 4},
      {"initialize", 0},
      {"reset", 0},
      {"set-zone", 0},
      {"use-zone", 0},
      {"remove-zone", 0},
      {"get-initialization-status", 0},
  };
  return *table;
}

// The zone name that says an event shows nothing of `type` on a specifier's devices.
std::string_view DisablingZoneOf(std::int64_t type) {
  switch (type) {
    case LightingType:
      return "disabled";
    case TactileType:
      return "vibrate-disabled";
    case ScreenedType:
      return "screen-disabled";
    default:
      return "";
  }
}

bool IsDisablingZone(const std::string& zone) {
  return zone == "disabled" || zone == "vibrate-disabled" || zone == "screen-disabled";
}

Records CopyRecords(const GameSandbox& sb) {
  std::lock_guard g(sb.mu);
  return sb.ZonesAndTypesUsedBySpecifierByEventsByLevel;
}

// The value of a specifier that reads as a decimal integer (an optional sign, then digits only).
std::optional<std::int64_t> DecimalValue(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// get-per-key-zones-in-use (kind 0) and get-composite-zones-in-use (kind 1).
QueryResult getZonesInUseBySuperSpecialLightingType(Data* args, SymbolTableFrame* env, int kind) {
  auto sb = CallingSandbox(env);
  if (!sb) {
    return detail::Fail(
        "get-per-key-zones-in-use and get-composite-zones-in-use can only be executed within a game sandbox environment", env);
  }
  Data* id = parenth::Car(args);
  if (!detail::IsIntegerArg(id)) {
    return detail::Fail(
        "get-per-key-zones-in-use and get-composite-zones-in-use must be passed a device product ID as an integer", env);
  }
  const std::int64_t asked = parenth::IntegerValue(id);
  auto includes = kind == 0 ? &doesSpecifierIncludeAnyPerKeyRgbDevices : &doesSpecifierIncludeAnyCompositeRgbDevices;
  // A specifier's decision holds for the whole call, whatever level first met it.
  std::map<std::string, bool, std::less<>> decisions{{kind == 0 ? "rgb-per-key-zones" : "rgb-composite-zones", true}};
  std::map<std::string, std::vector<std::string>> byEvent;
  const Records records = CopyRecords(*sb);
  for (int level = kLevels - 1; level >= 0; --level) {
    for (const auto& [event, bySpecifier] : records[level]) {
      std::vector<std::string> zones;
      for (const auto& [specifier, uses] : bySpecifier) {
        auto it = decisions.find(specifier);
        if (it == decisions.end()) {
          auto number = DecimalValue(specifier);
          const bool yes = (level == UserGameSpecificLevel && number && *number != asked) ? false : includes(specifier);
          it = decisions.emplace(specifier, yes).first;
        }
        if (!it->second) continue;
        for (const ZoneAndEventType& u : uses) {
          if ((u.EventType & LightingType) != 0) zones.push_back(u.Zone);
        }
      }
      // A lower level's list replaces a higher one's.
      if (!zones.empty()) byEvent[event] = std::move(zones);
    }
  }
  std::set<std::string> distinct;
  for (const auto& [event, zones] : byEvent) {
    for (const std::string& z : zones) {
      if (!IsDisablingZone(z)) distinct.insert(z);
    }
  }
  std::vector<DataPtr> out;
  for (const std::string& z : distinct) out.push_back(parenth::StringWithValue(z));
  return parenth::ArrayToList(out);
}

QueryResult ZonesInUseByEventList(Data* args, SymbolTableFrame* env) {
  const std::string name = "get-lighting-zones-in-use-by-event-list-and-specifier-info";
  const std::vector<Data*> a = detail::ArgValues(args, 5);
  if (!detail::IsStringArg(a[0])) return detail::Fail(name + " requires game name to be a string", env);
  auto sb = GetSandboxForGame(parenth::StringValue(a[0]));
  if (!sb) return detail::Fail(sb.error().Text(), env);
  if (!parenth::lists::IsListOrAlist(a[1])) return detail::Fail(name + " requires a list of event names", env);
  if (!detail::IsStringArg(a[2])) return detail::Fail(name + " requires a string specifier", env);
  if (!detail::IsIntegerArg(a[3])) return detail::Fail(name + " requires an integer PID", env);
  const std::string specifier = parenth::StringValue(a[2]);
  const std::string pid = std::to_string(parenth::IntegerValue(a[3]));
  const Records records = CopyRecords(**sb);
  std::vector<DataPtr> out;
  const std::vector<DataPtr> events = parenth::NilP(a[1]) ? std::vector<DataPtr>{} : parenth::lists::Elements(a[1]);
  for (const DataPtr& e : events) {
    if (!detail::IsStringArg(e.get())) {
      return detail::Fail("get-lighting-zones-in-use-by-event-list requires the event names to be provided as strings", env);
    }
    const std::string event = parenth::StringValue(e.get());
    // The first level holding the specifier, or else the product id, decides the event.
    for (int level = 0; level < kLevels; ++level) {
      auto ev = records[level].find(event);
      if (ev == records[level].end()) continue;
      auto uses = ev->second.find(specifier);
      if (uses == ev->second.end()) uses = ev->second.find(pid);
      if (uses == ev->second.end()) continue;
      std::vector<std::string> zones;
      bool disabled = false;
      for (const ZoneAndEventType& u : uses->second) {
        if ((u.EventType & LightingType) == 0) continue;
        if (u.Zone == "disabled") disabled = true;
        zones.push_back(u.Zone);
      }
      if (!disabled) {
        for (const std::string& z : zones) out.push_back(parenth::StringWithValue(z));
      }
      break;
    }
  }
  return parenth::ArrayToList(out);
}

// An event decided for a device without its disabling name, with its matching records.
struct DecidedEvent {
  std::string event;
  std::vector<ZoneAndEventType> uses;
};

// Each event is decided by its lowest level holding a record of `type` under one of
// `specifiers`, tried in order; events decided with the disabling name of `type` are left out.
std::vector<DecidedEvent> DecideEventsForDevice(const Records& records, const std::vector<std::string>& specifiers,
                                                std::int64_t type) {
  std::vector<DecidedEvent> out;
  std::set<std::string> decided;
  const std::string_view disabling = DisablingZoneOf(type);
  for (int level = 0; level < kLevels; ++level) {
    for (const auto& [event, bySpecifier] : records[level]) {
      if (decided.contains(event)) continue;
      for (const std::string& s : specifiers) {
        auto it = bySpecifier.find(s);
        if (it == bySpecifier.end()) continue;
        std::vector<ZoneAndEventType> matching;
        for (const ZoneAndEventType& u : it->second) {
          if ((u.EventType & type) != 0) matching.push_back(u);
        }
        if (matching.empty()) continue;
        decided.insert(event);
        const bool disabled =
            std::any_of(matching.begin(), matching.end(), [&](const ZoneAndEventType& u) { return u.Zone == disabling; });
        if (!disabled) out.push_back({event, std::move(matching)});
        break;
      }
    }
  }
  return out;
}

// The specifier argument of the device queries: its texts, then the product id in decimal.
std::optional<std::vector<std::string>> SpecifierList(Data* list) {
  std::vector<std::string> out;
  if (!parenth::lists::IsListOrAlist(list)) return std::nullopt;
  if (parenth::NilP(list)) return out;
  for (const DataPtr& el : parenth::lists::Elements(list)) {
    if (!detail::IsNameArg(el.get())) return std::nullopt;
    out.push_back(parenth::StringValue(el.get()));
  }
  return out;
}

// get-lighting-zones-in-use-for-device and its screen and tactile twins.
QueryResult getZonesInUseForDevice(Data* args, SymbolTableFrame* env, const std::string& name, std::int64_t type) {
  const std::vector<Data*> a = detail::ArgValues(args, 5);
  if (!detail::IsStringArg(a[0])) return detail::Fail(name + " game argument must be a string", env);
  auto specifiers = SpecifierList(a[1]);
  if (!specifiers) return detail::Fail(name + " specifiers argument must be a list of strings or symbols", env);
  if (!detail::IsIntegerArg(a[2])) return detail::Fail(name + " PID must be an integer", env);
  specifiers->push_back(std::to_string(parenth::IntegerValue(a[2])));
  auto sb = GetSandboxForGame(parenth::StringValue(a[0]));
  if (!sb) return detail::Fail(sb.error().Text(), env);
  std::vector<DataPtr> out;
  for (const DecidedEvent& d : DecideEventsForDevice(CopyRecords(**sb), *specifiers, type)) {
    for (const ZoneAndEventType& u : d.uses) out.push_back(parenth::StringWithValue(u.Zone));
  }
  return parenth::ArrayToList(out);
}

QueryResult disableUnusableZoneForDevice(Data* args, SymbolTableFrame* env) {
  const std::string name = "disable-unusable-lighting-zone";
  const std::vector<Data*> a = detail::ArgValues(args, 5);
  if (!detail::IsStringArg(a[0])) return detail::Fail(name + " game argument must be a string", env);
  if (!detail::IsNameArg(a[1])) return detail::Fail(name + " zone argument must be a string or symbol", env);
  std::string zone = parenth::StringValue(a[1]);
  if (!zone.empty() && zone.back() == ':') zone.pop_back();  // one colon only
  if (!parenth::lists::IsListOrAlist(a[2])) return detail::Fail(name + " specifiers argument must be a list of strings or symbols", env);
  auto specifiers = SpecifierList(a[2]);
  // The element message carries the name misspelt, as the library has always seen it.
  if (!specifiers) return detail::Fail("disable-unusable-lighting-zonee specifiers argument must be a list of strings or symbols", env);
  if (!detail::IsIntegerArg(a[3])) return detail::Fail(name + " PID must be an integer", env);
  const std::string pid = std::to_string(parenth::IntegerValue(a[3]));
  specifiers->push_back(pid);
  auto sb = GetSandboxForGame(parenth::StringValue(a[0]));
  if (!sb) return detail::Fail(sb.error().Text(), env);
  std::vector<std::string> noted;
  for (const DecidedEvent& d : DecideEventsForDevice(CopyRecords(**sb), *specifiers, LightingType)) {
    for (const ZoneAndEventType& u : d.uses) {
      if (u.Zone == zone) noted.push_back(d.event);
    }
  }
  std::lock_guard g((*sb)->mu);
  auto& level = (*sb)->ZonesAndTypesUsedBySpecifierByEventsByLevel[DisabledUnusableStuffLevel];
  for (const std::string& event : noted) level[event][pid].push_back({"disabled", LightingType});
  return DataPtr();
}

QueryResult EventFromSelector(Data* args, SymbolTableFrame* env) {
  Data* selector = parenth::Car(args);
  if (!detail::IsNameArg(selector)) return detail::Fail("get-event-from-selector argument must be a string or symbol", env);
  std::string text = parenth::StringValue(selector);
  if (selector->Type == parenth::SymbolType) text = std::string(base::strings::TrimRight(text, ":"));
  auto it = DeviceHandlerMethodTypes().find(text);
  if (it == DeviceHandlerMethodTypes().end()) {
    return detail::Fail(base::Sprintf("get-event-from-selector: selector type %s unknown", text), env);
  }
  return parenth::IntegerWithValue(it->second);
}

DataPtr IdList(const std::vector<std::uint32_t>& ids) {
  std::vector<DataPtr> cells;
  for (std::uint32_t id : ids) cells.push_back(parenth::IntegerWithValue(id));
  return parenth::ArrayToList(cells);
}

// The merged-lighting cache is keyed by the id's low 32 bits.
std::uint32_t CacheKey(const Data* id) { return static_cast<std::uint32_t>(parenth::IntegerValue(id)); }

}  // namespace

void detail::DefineZoneQueryFamily() {
  auto def = [](std::string_view name, std::string_view spec, parenth::PrimitiveBody body) {
    DefineEventBuiltin(name, {spec, false, std::move(body)});
  };
  def("get-composite-zones-in-use", "1",
      [](Data* args, SymbolTableFrame* env) { return getZonesInUseBySuperSpecialLightingType(args, env, 1); });
  def("get-per-key-zones-in-use", "1",
      [](Data* args, SymbolTableFrame* env) { return getZonesInUseBySuperSpecialLightingType(args, env, 0); });
  def("get-connected-rgb-per-key-zone-device-pids", "0",
      [](Data*, SymbolTableFrame*) -> QueryResult { return IdList(getConnectedGameIntegrationRgbPerZoneDeviceIds()); });
  def("get-connected-rgb-composite-zone-device-pids", "0",
      [](Data*, SymbolTableFrame*) -> QueryResult { return IdList(getConnectedGameIntegrationRgbCompositeZoneDeviceIds()); });
  def("connected-unlocked-vyrel-device-ids", "0",
      [](Data*, SymbolTableFrame*) -> QueryResult { return IdList(GetConnectedGameIntegrationDeviceIds(false)); });
  def("get-lighting-zones-in-use-by-event-list-and-specifier-info", "4", ZonesInUseByEventList);
  def("get-cached-merged-lighting", "1", [](Data* args, SymbolTableFrame* env) -> QueryResult {
    Data* id = parenth::Car(args);
    if (!IsIntegerArg(id)) return Fail("get-cached-merged-lighting needs to be passed an integer PID", env);
    return GetCachedMergedLighting(CacheKey(id));
  });
  def("cache-merged-lighting", "2", [](Data* args, SymbolTableFrame* env) -> QueryResult {
    Data* id = parenth::Car(args);
    if (!IsIntegerArg(id)) return Fail("cache-merged-lighting needs to be passed an integer PID", env);
    CacheMergedLighting(CacheKey(id), DataPtr(parenth::Cadr(args)));
    return DataPtr();
  });
  def("is-merged-lighting-enabled", "0",
      [](Data*, SymbolTableFrame*) -> QueryResult { return DataPtr(parenth::BooleanWithValue(isMergedLightingEnabled())); });
  def("get-event-from-selector", "1", EventFromSelector);
  def("get-lighting-zones-in-use-for-device", "3", [](Data* args, SymbolTableFrame* env) {
    return getZonesInUseForDevice(args, env, "get-lighting-zones-in-use-for-device", LightingType);
  });
  def("get-screen-zones-in-use-for-device", "3", [](Data* args, SymbolTableFrame* env) {
    return getZonesInUseForDevice(args, env, "get-screen-zones-in-use-for-device", ScreenedType);
  });
  def("get-tactile-zones-in-use-for-device", "3", [](Data* args, SymbolTableFrame* env) {
    return getZonesInUseForDevice(args, env, "get-tactile-zones-in-use-for-device", TactileType);
  });
  def("disable-unusable-lighting-zone", "4", disableUnusableZoneForDevice);
  def("get-mapped-pids-for-main-pid", "2", [](Data* args, SymbolTableFrame* env) -> QueryResult {
    Data* main = parenth::Car(args);
    Data* candidates = parenth::Cadr(args);
    if (!IsIntegerArg(main)) {
      return Fail("get-mapped-pids-for-main-pid takes a product ID as an integer for its first argument", env);
    }
    if (!parenth::lists::IsListOrAlist(candidates)) {
      return Fail("get-mapped-pids-for-main-pid takes a list of potential device IDs to attempt to map to as its second argument",
                  env);
    }
    auto r = connected_device_mapping::IntersectCacheParenth(parenth::IntegerValue(main), candidates);
    if (!r) return Fail(r.error().Text(), env);
    return r;
  });
}

}  // namespace core::game_events
