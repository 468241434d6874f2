#include "tova/vyrel/frontend_data_manipulator.h"

#include <set>
#include <utility>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace tova::vyrel {

namespace {

using vyrel_types::EventHandlerDataWithOnlyModeDeviceIdAndType;
using vyrel_types::HandlerData;
using vyrel_types::HandlerForEvent;

bool IsPlaceholderHandler(const std::string& text) {
  return text == vyrel_types::kEmptyHandler || text == vyrel_types::kFancyHandler;
}

// The slot a handler of this mode drives.
HandlerData& SlotForMode(HandlerForEvent& entry, const std::string& mode) {
  if (mode == "screen" || mode == "screen-disabled") return entry.ScreenHandler;
  if (mode == "vibrate" || mode == "vibrate-disabled") return entry.VibrationHandler;
  return entry.IlluminationHandler;
}

HandlerForEvent EmptyEntry(const vyrel_types::EventWithDisplayKey& event,
                           const std::map<std::string, std::vector<vyrel_types::VyrelPreset>>& presets,
                           const DefaultHandlerZones& zones, const std::string& game) {
  HandlerForEvent h;
  h.Event = event.Event;
  h.EventLocalizationKey = event.EventLocalizationKey;
  h.DataFields = event.DataFields;
  h.IconId = event.IconId;
  h.MinValue = event.MinValue;
  h.MaxValue = event.MaxValue;
  h.ValueOptional = event.ValueOptional;
  if (auto p = presets.find(event.EventId); p != presets.end()) h.Presets = p->second;
  if (auto g = zones.find(game); g != zones.end()) {
    if (auto e = g->second.find(event.Event); e != g->second.end()) h.DefaultHandlerZonesBySpecifier = e->second;
  }
  const std::string placeholder(event.IsFancy ? vyrel_types::kFancyHandler : vyrel_types::kEmptyHandler);
  for (HandlerData* slot : {&h.IlluminationHandler, &h.VibrationHandler, &h.ScreenHandler}) {
    slot->LevelForCurrentHandler = std::string(kLevelNone);
    slot->Handler = placeholder;
    slot->DefaultHandler = placeholder;
  }
  return h;
}

}  // namespace

base::Result<InitialEditorData> realDataManipulatorService::createAllInitialData(
    const std::vector<vyrel_types::GameAndEventsWithDisplayKeys>& games,
    const std::vector<vyrel_types::VyrelDevice>& devices, const DefaultHandlerZones& zones,
    const std::map<std::string, vyrel_types::LaunchableDrevonAppMetadata>& launchable) {
  auto presets = vyrelStorage->GetAllPresetsMap();
  if (!presets) return base::Fail(presets.error());

  InitialEditorData out;
  std::set<std::string> seen;
  for (const auto& game : games) {
    for (const auto& device : devices) {
      auto& forGame = out.entries[device.MainDeviceProductId][game.Game];
      if (seen.insert(game.Game).second) {
        out.displayNames[game.Game] = game.GameDisplayName;
        out.enabled[game.Game] = game.Enabled;
        out.localLogoPaths[game.Game] = game.LocalAppLogoPath;
      }
      if (!out.launchableMetadata.contains(game.Game) && !game.LaunchableDrevonAppId.empty()) {
        if (auto m = launchable.find(game.LaunchableDrevonAppId); m != launchable.end())
          out.launchableMetadata[game.Game] = m->second;
      }
      if (!game.Events) continue;
      for (const auto& event : *game.Events) {
        if (!vyrel_types::GameNameCheckValidity(game.Game) || !vyrel_types::EventNameCheckValidity(event.Event))
          continue;
        if (forGame.contains(event.Event)) continue;
        forGame.emplace(event.Event, EmptyEntry(event, *presets, zones, game.Game));
      }
    }
  }
  return out;
}

base::Status realDataManipulatorService::loadDbHandlerData(const std::vector<vyrel_types::VyrelDevice>& devices,
                                                           EditorEntries& entries) {
  auto rows = vyrelStorage->GetAllHandlersForUserVisibleRegisteredEvents();
  if (!rows) return base::Fail(rows.error());

  for (const auto& row : *rows) {
    if (!vyrel_types::EventNameCheckValidity(row.Event)) continue;
    EventHandlerDataWithOnlyModeDeviceIdAndType handler;
    if (auto st = base::JsonUnmarshal(row.Data, handler); !st) {
      base::LogDebug("Error unmarshaling handler to get mode and ID or type.  err: %#v, handler data: %s\n", st.error(),
                     row.Data);
      continue;
    }
    for (const auto& device : devices) {
      const bool applies = (handler.DeviceId != 0 && handler.DeviceId == device.MainDeviceProductId) ||
                           device.ContainsDeviceType(handler.DeviceType);
      if (!applies) continue;

      auto& forEvents = entries[device.MainDeviceProductId][row.Game];
      HandlerForEvent copy;
      if (auto found = forEvents.find(row.Event); found != forEvents.end()) copy = found->second;
      HandlerData& slot = SlotForMode(copy, handler.Mode);

      // The game's own handler is the slot's default, even where a user handler already holds
      // the slot: otherwise the default would depend on which of the two was stored first.
      bool defaultSet = false;
      if (row.Level == "game" && IsPlaceholderHandler(slot.DefaultHandler)) {
        slot.DefaultHandler = row.Data;
        defaultSet = true;
      }
      const bool keepSlot = (slot.LevelForCurrentHandler == row.Level && handler.DeviceId == 0) ||
                            (slot.LevelForCurrentHandler == "user" && row.Level == "game");
      if (keepSlot) {
        if (defaultSet && slot.LevelForCurrentHandler == "user") forEvents[row.Event] = std::move(copy);
        continue;
      }
      slot.Handler = row.Data;
      slot.LevelForCurrentHandler = row.Level;
      forEvents[row.Event] = std::move(copy);
    }
  }
  return {};
}

std::vector<std::int64_t> TemplateProductIds(const std::vector<vyrel_types::VyrelDevice>& devices) {
  std::vector<std::int64_t> ids;
  for (const auto& d : devices) {
    if (d.ProductId != 0) ids.push_back(d.ProductId);
    if (d.MainDeviceProductId != 0 && d.MainDeviceProductId != d.ProductId) ids.push_back(d.MainDeviceProductId);
  }
  return ids;
}

base::Result<TemplateMap> realDataManipulatorService::makeTemplateMap(
    const std::vector<vyrel_types::VyrelDevice>& devices) {
  auto found = vyrelStorage->GetAllTemplates(TemplateProductIds(devices));
  if (!found) return base::Fail(base::Errorf("Err in GetAllTemplates: %w", found.error()));
  if (found->decodeError) return base::Fail(base::Errorf("Err in GetAllTemplates: %w", *found->decodeError));
  TemplateMap out;
  for (auto& t : found->templates) out[t.ProductId][t.Game].push_back(std::move(t));
  return out;
}

void realDataManipulatorService::removeHax0rBoundEvents(const std::vector<vyrel_types::GameEventPair>& pairs,
                                                        const std::vector<vyrel_types::VyrelDevice>& devices,
                                                        EditorEntries& entries) {
  for (const auto& device : devices) {
    auto product = entries.find(device.MainDeviceProductId);
    if (product == entries.end()) continue;
    for (const auto& pair : pairs) {
      if (auto game = product->second.find(pair.Game); game != product->second.end()) game->second.erase(pair.Event);
    }
  }
}

base::Status realDataManipulatorService::validateHandlerData(const vyrel_types::HandlersForEventForGame& data) {
  if (auto st = vyrel_types::GameNameCheckValidity(data.Game); !st) return st;
  std::set<std::string> seen;
  for (const auto& entry : data.EventsWithHandlers) {
    if (auto st = vyrel_types::EventNameCheckValidity(entry.Event); !st) return st;
    if (!seen.insert(entry.Event).second)
      return base::Fail(base::Errorf("Event %s exists multiple times in specified handler data", entry.Event));

    struct slot {
      const char* kind;
      const std::string* text;
      EventHandlerDataWithOnlyModeDeviceIdAndType decoded;
    };
    slot slots[] = {{"Illumination", &entry.IlluminationHandler.Handler, {}},
                    {"Vibration", &entry.VibrationHandler.Handler, {}},
                    {"Screen", &entry.ScreenHandler.Handler, {}}};
    for (auto& s : slots) {
      if (auto st = base::JsonUnmarshal(*s.text, s.decoded); !st)
        return base::Fail(base::Errorf("%s handler data for event %s does not unmarshal as valid json: %w", s.kind,
                                       entry.Event, st.error()));
    }
    for (const auto& s : slots) {
      if (!s.decoded.DeviceType.empty())
        return base::Fail(base::Errorf(
            "Handler data for event %s uses the device-type specifier.  This should not be used at the user level",
            entry.Event));
    }
    for (const auto& s : slots) {
      if (*s.text != vyrel_types::kEmptyHandler && s.decoded.DeviceId != data.ProductId)
        return base::Fail(base::Errorf(
            "Handler data for event %s uses a device-id specifier that does not match the top-level product id",
            entry.Event));
    }
  }
  return {};
}

}  // namespace tova::vyrel
