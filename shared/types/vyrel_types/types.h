// The records games, the client, the hub's game-event store and the core's dispatcher exchange.
// Both programs use the same JSON keys, so a record written by one is read unchanged by the
// other. Plain value types: texts are UTF-8, integers 64-bit, maps unordered in meaning.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "shared/types/vyrel_types/names.h"

namespace vyrel_types {

// A posted event (JSON; `data` holds its data object) and a stored binding row (the handler document as text in Data).
struct GameEvent {
  std::string Level;
  GameName Game;
  EventName Event;
  std::string Data;
  nlohmann::json DataJson;
  static base::JsonFields JsonDecl() {
    return {"GameEvent",
            {base::JsonField<&GameEvent::Level>("level"),
             base::JsonField<&GameEvent::Game>("game"),
             base::JsonField<&GameEvent::Event>("event"),
             base::JsonField<&GameEvent::Data>("-"),
             base::JsonField<&GameEvent::DataJson>("data")}};
  }
};

struct MultipleGameEvents {
  GameName Game;
  std::vector<GameEvent> Events;
  static base::JsonFields JsonDecl() {
    return {"MultipleGameEvents",
            {base::JsonField<&MultipleGameEvents::Game>("game"),
             base::JsonField<&MultipleGameEvents::Events>("events")}};
  }
};

// The member of the core's answer to posted events that names the posting games without any
// handler in the core (a list of names): their events reached nothing, and the hub tells a game
// that it does not store either.
inline constexpr const char* kGamesWithoutHandlers = "gamesWithoutHandlers";

struct GameEventWithRawDataString {
  GameName Game;
  EventName Event;
  std::string RawDataString;
  static base::JsonFields JsonDecl() {
    return {"GameEventWithRawDataString",
            {base::JsonField<&GameEventWithRawDataString::Game>("game"),
             base::JsonField<&GameEventWithRawDataString::Event>("event"),
             base::JsonField<&GameEventWithRawDataString::RawDataString>("rawDataString")}};
  }
};

struct Game {
  GameName Game;
  static base::JsonFields JsonDecl() {
    return {"Game",
            {base::JsonField<&Game::Game>("game")}};
  }
};

struct GameEventPair {
  GameName Game;
  EventName Event;
  static base::JsonFields JsonDecl() {
    return {"GameEventPair",
            {base::JsonField<&GameEventPair::Game>("game"),
             base::JsonField<&GameEventPair::Event>("event")}};
  }
};

struct GameParenthPair {
  GameName Game;
  std::string Parenth;
  static base::JsonFields JsonDecl() {
    return {"GameParenthPair",
            {base::JsonField<&GameParenthPair::Game>("game"),
             base::JsonField<&GameParenthPair::Parenth>("parenth")}};
  }
};

struct EventOrGameRemovalInfo {
  GameName Game;
  std::vector<EventName> EventsToRemove;
  bool RemoveGame = false;
  static base::JsonFields JsonDecl() {
    return {"EventOrGameRemovalInfo",
            {base::JsonField<&EventOrGameRemovalInfo::Game>("game"),
             base::JsonField<&EventOrGameRemovalInfo::EventsToRemove>("events"),
             base::JsonField<&EventOrGameRemovalInfo::RemoveGame>("removeGame")}};
  }
};

struct VyrelToggle {
  GameName Game;
  bool Enabled = false;
  static base::JsonFields JsonDecl() {
    return {"VyrelToggle",
            {base::JsonField<&VyrelToggle::Game>("game"),
             base::JsonField<&VyrelToggle::Enabled>("enabled")}};
  }
};

struct VyrelOledInfo {
  bool Active = false;
  std::string AppName;
  static base::JsonFields JsonDecl() {
    return {"VyrelOledInfo",
            {base::JsonField<&VyrelOledInfo::Active>("active"),
             base::JsonField<&VyrelOledInfo::AppName>("appName")}};
  }
};

struct GameEventDataField {
  std::string ContextFrameKey;
  std::string Arg;
  std::string LocalizedLabel;
  std::string EnglishLabel;
  static base::JsonFields JsonDecl() {
    return {"GameEventDataField",
            {base::JsonField<&GameEventDataField::ContextFrameKey>("context-frame-key"),
             base::JsonField<&GameEventDataField::Arg>("arg"),
             base::JsonField<&GameEventDataField::LocalizedLabel>("localized-label"),
             base::JsonField<&GameEventDataField::EnglishLabel>("label")}};
  }
};

struct GameEventPairWithEventMetadata {
  GameName Game;
  EventName Event;
  std::int64_t IconId = 0;
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;
  bool ValueOptional = false;
  std::vector<GameEventDataField> DataFields;
  static base::JsonFields JsonDecl() {
    return {"GameEventPairWithEventMetadata",
            {base::JsonField<&GameEventPairWithEventMetadata::Game>("game"),
             base::JsonField<&GameEventPairWithEventMetadata::Event>("event"),
             base::JsonField<&GameEventPairWithEventMetadata::IconId>("icon_id"),
             base::JsonField<&GameEventPairWithEventMetadata::MinValue>("min_value"),
             base::JsonField<&GameEventPairWithEventMetadata::MaxValue>("max_value"),
             base::JsonField<&GameEventPairWithEventMetadata::ValueOptional>("value_optional"),
             base::JsonField<&GameEventPairWithEventMetadata::DataFields>("data_fields")}};
  }
};

// The metadata fields at the top level, then the handlers; HandlerDatas is filled from HandlerJsons by the hub.
struct GameEventWithMultipleHandlers {
  GameEventPairWithEventMetadata Metadata;
  std::vector<std::string> HandlerDatas;
  std::vector<nlohmann::json> HandlerJsons;
  static base::JsonFields JsonDecl() {
    return {"GameEventWithMultipleHandlers",
            {base::JsonEmbed<&GameEventWithMultipleHandlers::Metadata>(),
             base::JsonField<&GameEventWithMultipleHandlers::HandlerDatas>("-"),
             base::JsonField<&GameEventWithMultipleHandlers::HandlerJsons>("handlers")}};
  }
};

// The id is written under "is" (the map decoder reads it as "id": DecodeGameMetadataMap).
struct GameMetadata {
  std::string Id;
  GameName Game;
  std::string AutoclipHelperText;
  std::string GameDisplayName;
  std::int64_t DeinitializeTimerLengthMillis = 0;
  std::string Developer;
  bool Enabled = false;
  std::map<std::string, nlohmann::json> Options;
  std::string OptionsString;
  static base::JsonFields JsonDecl() {
    return {"GameMetadata",
            {base::JsonField<&GameMetadata::Id>("is"),
             base::JsonField<&GameMetadata::Game>("game"),
             base::JsonField<&GameMetadata::AutoclipHelperText>("autoclip_helper_text,omitempty"),
             base::JsonField<&GameMetadata::GameDisplayName>("game_display_name"),
             base::JsonField<&GameMetadata::DeinitializeTimerLengthMillis>("deinitialize_timer_length_ms"),
             base::JsonField<&GameMetadata::Developer>("developer"),
             base::JsonField<&GameMetadata::Enabled>("enabled"),
             base::JsonField<&GameMetadata::Options>("options"),
             base::JsonField<&GameMetadata::OptionsString>("-")}};
  }
};

struct HandlerData {
  std::string LevelForCurrentHandler;
  std::string Handler;
  std::string DefaultHandler;
  static base::JsonFields JsonDecl() {
    return {"HandlerData",
            {base::JsonField<&HandlerData::LevelForCurrentHandler>("-"),
             base::JsonField<&HandlerData::Handler>("handler"),
             base::JsonField<&HandlerData::DefaultHandler>("default_handler")}};
  }
};

struct VyrelPreset {
  std::string Preset;
  static base::JsonFields JsonDecl() {
    return {"VyrelPreset",
            {base::JsonField<&VyrelPreset::Preset>("preset")}};
  }
};

struct HandlerForEvent {
  EventName Event;
  std::string EventLocalizationKey;
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;
  HandlerData IlluminationHandler;
  HandlerData VibrationHandler;
  HandlerData ScreenHandler;
  std::int64_t IconId = 0;
  bool ValueOptional = false;
  // Null when the event has no presets.
  std::optional<std::vector<VyrelPreset>> Presets;
  std::map<std::string, std::vector<std::string>> DefaultHandlerZonesBySpecifier;
  std::vector<GameEventDataField> DataFields;
  static base::JsonFields JsonDecl() {
    return {"HandlerForEvent",
            {base::JsonField<&HandlerForEvent::Event>("event"),
             base::JsonField<&HandlerForEvent::EventLocalizationKey>("event_display_localization_key"),
             base::JsonField<&HandlerForEvent::MinValue>("min_value"),
             base::JsonField<&HandlerForEvent::MaxValue>("max_value"),
             base::JsonField<&HandlerForEvent::IlluminationHandler>("illumination_handler"),
             base::JsonField<&HandlerForEvent::VibrationHandler>("vibration_handler"),
             base::JsonField<&HandlerForEvent::ScreenHandler>("screen_handler"),
             base::JsonField<&HandlerForEvent::IconId>("icon_id"),
             base::JsonField<&HandlerForEvent::ValueOptional>("value_optional"),
             base::JsonField<&HandlerForEvent::Presets>("presets"),
             base::JsonField<&HandlerForEvent::DefaultHandlerZonesBySpecifier>("zones_by_specifier"),
             base::JsonField<&HandlerForEvent::DataFields>("data_fields")}};
  }
};

struct VyrelBareboneEvent {
  EventName Event;
  std::map<std::string, nlohmann::json> Handler;
  static base::JsonFields JsonDecl() {
    return {"VyrelBareboneEvent",
            {base::JsonField<&VyrelBareboneEvent::Event>("event"),
             base::JsonField<&VyrelBareboneEvent::Handler>("handler")}};
  }
};

struct VyrelTemplateDef {
  GameName Game;
  std::int64_t ProductId = 0;
  std::string Label;
  std::vector<VyrelBareboneEvent> Settings;
  std::string EventNamesString;
  static base::JsonFields JsonDecl() {
    return {"VyrelTemplateDef",
            {base::JsonField<&VyrelTemplateDef::Game>("-"),
             base::JsonField<&VyrelTemplateDef::ProductId>("-"),
             base::JsonField<&VyrelTemplateDef::Label>("label"),
             base::JsonField<&VyrelTemplateDef::Settings>("settings"),
             base::JsonField<&VyrelTemplateDef::EventNamesString>("-")}};
  }
};

struct LaunchableDrevonAppMetadata {
  std::string Id;
  bool HasLaunchableUI = false;
  std::vector<std::string> UIParams;
  std::vector<std::string> StartupParams;
  bool Supported = false;
  std::string Path;
  bool Launched = false;
  static base::JsonFields JsonDecl() {
    return {"LaunchableDrevonAppMetadata",
            {base::JsonField<&LaunchableDrevonAppMetadata::Id>("launchable_app_id"),
             base::JsonField<&LaunchableDrevonAppMetadata::HasLaunchableUI>("has_launchable_ui"),
             base::JsonField<&LaunchableDrevonAppMetadata::UIParams>("-"),
             base::JsonField<&LaunchableDrevonAppMetadata::StartupParams>("-"),
             base::JsonField<&LaunchableDrevonAppMetadata::Supported>("supported"),
             base::JsonField<&LaunchableDrevonAppMetadata::Path>("-"),
             base::JsonField<&LaunchableDrevonAppMetadata::Launched>("launched")}};
  }
};

struct HandlersForEventForGame {
  GameName Game;
  std::string GameDisplayName;
  bool Enabled = false;
  std::int64_t GenericIconColorId = 0;
  std::int64_t ProductId = 0;
  std::vector<HandlerForEvent> EventsWithHandlers;
  std::vector<VyrelTemplateDef> Templates;
  // Null when the core sent no custom zones for the game.
  std::optional<std::map<std::string, std::vector<std::int64_t>>> ZoneToCustomZoneKeysLookup;
  vyrel_types::LaunchableDrevonAppMetadata LaunchableDrevonAppMetadata;
  std::string AppLogoUrl;
  std::string LocalAppLogoPath;
  static base::JsonFields JsonDecl() {
    return {"HandlersForEventForGame",
            {base::JsonField<&HandlersForEventForGame::Game>("game"),
             base::JsonField<&HandlersForEventForGame::GameDisplayName>("game_display_name"),
             base::JsonField<&HandlersForEventForGame::Enabled>("game_enabled"),
             base::JsonField<&HandlersForEventForGame::GenericIconColorId>("game_generic_icon_color_id"),
             base::JsonField<&HandlersForEventForGame::ProductId>("product_id"),
             base::JsonField<&HandlersForEventForGame::EventsWithHandlers>("events"),
             base::JsonField<&HandlersForEventForGame::Templates>("templates"),
             base::JsonField<&HandlersForEventForGame::ZoneToCustomZoneKeysLookup>("zone_to_custom_zone_keys_lookup"),
             base::JsonField<&HandlersForEventForGame::LaunchableDrevonAppMetadata>("launchable_drevon_app_metadata"),
             base::JsonField<&HandlersForEventForGame::AppLogoUrl>("app_logo_url"),
             base::JsonField<&HandlersForEventForGame::LocalAppLogoPath>("local_app_logo_path")}};
  }
};

// The three keys of a handler document the hub reads; every other key is ignored.
struct EventHandlerDataWithOnlyModeDeviceIdAndType {
  std::string Mode;
  std::int64_t DeviceId = 0;
  std::string DeviceType;
  static base::JsonFields JsonDecl() {
    return {"EventHandlerDataWithOnlyModeDeviceIdAndType",
            {base::JsonField<&EventHandlerDataWithOnlyModeDeviceIdAndType::Mode>("mode"),
             base::JsonField<&EventHandlerDataWithOnlyModeDeviceIdAndType::DeviceId>("device-id"),
             base::JsonField<&EventHandlerDataWithOnlyModeDeviceIdAndType::DeviceType>("device-type")}};
  }
};

struct GameEventWithBothHandlerLevels {
  GameEventPairWithEventMetadata Metadata;
  std::vector<std::string> GameLevelHandlerStrings;
  std::vector<std::string> UserLevelHandlerStrings;
  static base::JsonFields JsonDecl() {
    return {"GameEventWithBothHandlerLevels",
            {base::JsonField<&GameEventWithBothHandlerLevels::Metadata>("metadata"),
             base::JsonField<&GameEventWithBothHandlerLevels::GameLevelHandlerStrings>("gameLevelHandlerStrings"),
             base::JsonField<&GameEventWithBothHandlerLevels::UserLevelHandlerStrings>("userLevelHandlerStrings")}};
  }
};

struct GameEventListWithBothHandlerLevels {
  GameName Game;
  std::vector<GameEventWithBothHandlerLevels> Events;
  static base::JsonFields JsonDecl() {
    return {"GameEventListWithBothHandlerLevels",
            {base::JsonField<&GameEventListWithBothHandlerLevels::Game>("game"),
             base::JsonField<&GameEventListWithBothHandlerLevels::Events>("events")}};
  }
};

struct VyrelScreenDimensions {
  std::string Zone;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  bool operator==(const VyrelScreenDimensions&) const = default;
  static base::JsonFields JsonDecl() {
    return {"VyrelScreenDimensions",
            {base::JsonField<&VyrelScreenDimensions::Zone>("zone"),
             base::JsonField<&VyrelScreenDimensions::Width>("width"),
             base::JsonField<&VyrelScreenDimensions::Height>("height")}};
  }
};

struct VyrelDeviceWithoutHandlers {
  std::int64_t Id = 0;
  std::int64_t ProductId = 0;
  std::int64_t MainDeviceProductId = 0;
  std::string Name;
  std::string FullName;
  bool Invalid = false;
  std::int64_t DeviceType = 0;
  std::vector<std::string> DeviceFileDeviceTypes;
  std::string DeviceFileBaseLightingType;
  std::int64_t NumberOfLightingZones = 0;
  std::int64_t NumberOfTactileZones = 0;
  std::int64_t NumberOfScreenZones = 0;
  std::vector<VyrelScreenDimensions> ScreenDimensions;
  // Null when the device has no custom key groups of that kind.
  std::optional<std::map<std::string, std::vector<std::int64_t>>> ZoneToCustomZoneKeysLookup;
  std::optional<std::map<std::string, std::vector<std::int64_t>>> TactileZoneToCustomZoneKeysLookup;
  std::optional<std::map<std::string, std::vector<std::int64_t>>> ScreenZoneToCustomZoneKeysLookup;
  std::map<std::string, std::int64_t> ScreenZoneToMaxLinesLookup;
  static base::JsonFields JsonDecl() {
    return {"VyrelDeviceWithoutHandlers",
            {base::JsonField<&VyrelDeviceWithoutHandlers::Id>("id"),
             base::JsonField<&VyrelDeviceWithoutHandlers::ProductId>("product_id"),
             base::JsonField<&VyrelDeviceWithoutHandlers::MainDeviceProductId>("main_device_product_id"),
             base::JsonField<&VyrelDeviceWithoutHandlers::Name>("name"),
             base::JsonField<&VyrelDeviceWithoutHandlers::FullName>("full_name"),
             base::JsonField<&VyrelDeviceWithoutHandlers::Invalid>("-"),
             base::JsonField<&VyrelDeviceWithoutHandlers::DeviceType>("type"),
             base::JsonField<&VyrelDeviceWithoutHandlers::DeviceFileDeviceTypes>("device_file_device_types"),
             base::JsonField<&VyrelDeviceWithoutHandlers::DeviceFileBaseLightingType>("device_file_base_lighting_type"),
             base::JsonField<&VyrelDeviceWithoutHandlers::NumberOfLightingZones>("number_of_lighting_zones"),
             base::JsonField<&VyrelDeviceWithoutHandlers::NumberOfTactileZones>("number_of_tactile_zones"),
             base::JsonField<&VyrelDeviceWithoutHandlers::NumberOfScreenZones>("number_of_screen_zones"),
             base::JsonField<&VyrelDeviceWithoutHandlers::ScreenDimensions>("screen_dimensions"),
             base::JsonField<&VyrelDeviceWithoutHandlers::ZoneToCustomZoneKeysLookup>("zone_to_custom_zone_keys_lookup"),
             base::JsonField<&VyrelDeviceWithoutHandlers::TactileZoneToCustomZoneKeysLookup>("tactile_zone_to_custom_zone_keys_lookup"),
             base::JsonField<&VyrelDeviceWithoutHandlers::ScreenZoneToCustomZoneKeysLookup>("screen_zone_to_custom_zone_keys_lookup"),
             base::JsonField<&VyrelDeviceWithoutHandlers::ScreenZoneToMaxLinesLookup>("screen_zone_to_max_lines_lookup")}};
  }
};

struct VyrelDevice {
  std::int64_t Id = 0;
  std::int64_t ProductId = 0;
  std::int64_t MainDeviceProductId = 0;
  std::string Name;
  std::string FullName;
  bool Invalid = false;
  std::int64_t DeviceType = 0;
  std::vector<std::string> DeviceFileDeviceTypes;
  std::string DeviceFileBaseLightingType;
  std::int64_t NumberOfLightingZones = 0;
  std::int64_t NumberOfTactileZones = 0;
  std::int64_t NumberOfScreenZones = 0;
  std::vector<VyrelScreenDimensions> ScreenDimensions;
  std::vector<HandlersForEventForGame> Handlers;
  // Null as the core sent them (a device without custom key groups of that kind).
  std::optional<std::map<std::string, std::vector<std::int64_t>>> ZoneToCustomZoneKeysLookup;
  std::optional<std::map<std::string, std::vector<std::int64_t>>> TactileZoneToCustomZoneKeysLookup;
  std::optional<std::map<std::string, std::vector<std::int64_t>>> ScreenZoneToCustomZoneKeysLookup;
  std::map<std::string, std::int64_t> ScreenZoneToMaxLinesLookup;
  // Exact membership in DeviceFileDeviceTypes.
  bool ContainsDeviceType(std::string_view type) const;
  static base::JsonFields JsonDecl() {
    return {"VyrelDevice",
            {base::JsonField<&VyrelDevice::Id>("id"),
             base::JsonField<&VyrelDevice::ProductId>("product_id"),
             base::JsonField<&VyrelDevice::MainDeviceProductId>("main_device_product_id"),
             base::JsonField<&VyrelDevice::Name>("name"),
             base::JsonField<&VyrelDevice::FullName>("full_name"),
             base::JsonField<&VyrelDevice::Invalid>("-"),
             base::JsonField<&VyrelDevice::DeviceType>("type"),
             base::JsonField<&VyrelDevice::DeviceFileDeviceTypes>("device_file_device_types"),
             base::JsonField<&VyrelDevice::DeviceFileBaseLightingType>("device_file_base_lighting_type"),
             base::JsonField<&VyrelDevice::NumberOfLightingZones>("number_of_lighting_zones"),
             base::JsonField<&VyrelDevice::NumberOfTactileZones>("number_of_tactile_zones"),
             base::JsonField<&VyrelDevice::NumberOfScreenZones>("number_of_screen_zones"),
             base::JsonField<&VyrelDevice::ScreenDimensions>("screen_dimensions"),
             base::JsonField<&VyrelDevice::Handlers>("game_event_handlers"),
             base::JsonField<&VyrelDevice::ZoneToCustomZoneKeysLookup>("zone_to_custom_zone_keys_lookup"),
             base::JsonField<&VyrelDevice::TactileZoneToCustomZoneKeysLookup>("tactile_zone_to_custom_zone_keys_lookup"),
             base::JsonField<&VyrelDevice::ScreenZoneToCustomZoneKeysLookup>("screen_zone_to_custom_zone_keys_lookup"),
             base::JsonField<&VyrelDevice::ScreenZoneToMaxLinesLookup>("screen_zone_to_max_lines_lookup")}};
  }
};

struct LaunchableDrevonAppIdToGameMap {
  std::map<std::string, Game> GamesMap;
  static base::JsonFields JsonDecl() {
    return {"LaunchableDrevonAppIdToGameMap",
            {base::JsonField<&LaunchableDrevonAppIdToGameMap::GamesMap>("gamesMap")}};
  }
};

struct Drevon3VyrelDeviceList {
  std::vector<VyrelDeviceWithoutHandlers> Devices;
  std::map<std::string, LaunchableDrevonAppMetadata> LaunchableDrevonAppMetadatas;
  std::map<std::string, std::map<std::string, std::map<std::string, std::vector<std::string>>>> DefaultHandlerZonesMap;
  std::vector<GameEventPair> Hax0rBoundPairs;
  std::map<std::string, std::map<std::string, std::vector<std::int64_t>>> CustomZones;
  static base::JsonFields JsonDecl() {
    return {"Drevon3VyrelDeviceList",
            {base::JsonField<&Drevon3VyrelDeviceList::Devices>("devices"),
             base::JsonField<&Drevon3VyrelDeviceList::LaunchableDrevonAppMetadatas>("launchable_drevon_app_metadatas"),
             base::JsonField<&Drevon3VyrelDeviceList::DefaultHandlerZonesMap>("default_handler_zones_map"),
             base::JsonField<&Drevon3VyrelDeviceList::Hax0rBoundPairs>("hax0rBoundPairs"),
             base::JsonField<&Drevon3VyrelDeviceList::CustomZones>("customZones")}};
  }
};

struct EventWithDisplayKey {
  GameName Game;
  std::string EventId;
  EventName Event;
  std::string EventLocalizationKey;
  std::int64_t IconId = 0;
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;
  bool ValueOptional = false;
  bool IsFancy = false;
  std::string DataFieldsString;
  std::vector<GameEventDataField> DataFields;
  static base::JsonFields JsonDecl() {
    return {"EventWithDisplayKey",
            {base::JsonField<&EventWithDisplayKey::Game>("-"),
             base::JsonField<&EventWithDisplayKey::EventId>("-"),
             base::JsonField<&EventWithDisplayKey::Event>("event"),
             base::JsonField<&EventWithDisplayKey::EventLocalizationKey>("event_display_localization_key"),
             base::JsonField<&EventWithDisplayKey::IconId>("icon_id"),
             base::JsonField<&EventWithDisplayKey::MinValue>("min_value"),
             base::JsonField<&EventWithDisplayKey::MaxValue>("max_value"),
             base::JsonField<&EventWithDisplayKey::ValueOptional>("value_optional"),
             base::JsonField<&EventWithDisplayKey::IsFancy>("is_fancy"),
             base::JsonField<&EventWithDisplayKey::DataFieldsString>("-"),
             base::JsonField<&EventWithDisplayKey::DataFields>("data_fields")}};
  }
};

struct GameAndEventsWithDisplayKeys {
  std::string Id;
  GameName Game;
  std::string GameDisplayName;
  bool Enabled = false;
  std::string Developer;
  // Absent (JSON null) for a game without visible events.
  std::optional<std::vector<EventWithDisplayKey>> Events;
  std::string LaunchableDrevonAppId;
  std::string AppLogoUrl;
  std::string AppTileUrl;
  std::string LocalAppLogoPath;
  std::string LocalAppTilePath;
  static base::JsonFields JsonDecl() {
    return {"GameAndEventsWithDisplayKeys",
            {base::JsonField<&GameAndEventsWithDisplayKeys::Id>("id"),
             base::JsonField<&GameAndEventsWithDisplayKeys::Game>("game"),
             base::JsonField<&GameAndEventsWithDisplayKeys::GameDisplayName>("game_display_name"),
             base::JsonField<&GameAndEventsWithDisplayKeys::Enabled>("game_enabled"),
             base::JsonField<&GameAndEventsWithDisplayKeys::Developer>("developer"),
             base::JsonField<&GameAndEventsWithDisplayKeys::Events>("events"),
             base::JsonField<&GameAndEventsWithDisplayKeys::LaunchableDrevonAppId>("launchable_drevon_app_id"),
             base::JsonField<&GameAndEventsWithDisplayKeys::AppLogoUrl>("app_logo_url"),
             base::JsonField<&GameAndEventsWithDisplayKeys::AppTileUrl>("app_tile_url"),
             base::JsonField<&GameAndEventsWithDisplayKeys::LocalAppLogoPath>("local_app_logo_path"),
             base::JsonField<&GameAndEventsWithDisplayKeys::LocalAppTilePath>("local_app_tile_path")}};
  }
};

struct KnownGame {
  GameName Game;
  std::string GameDisplayName;
  std::string WebsiteUri;
  std::string Developer;
  bool Available = false;
  std::int64_t Version = 0;
  std::string GameId;
  std::string AppLogoUrl;
  std::string AppTileUrl;
  std::string LocalAppLogoPath;
  std::string LocalAppTilePath;
  static base::JsonFields JsonDecl() {
    return {"KnownGame",
            {base::JsonField<&KnownGame::Game>("game"),
             base::JsonField<&KnownGame::GameDisplayName>("game_display_name"),
             base::JsonField<&KnownGame::WebsiteUri>("website_uri"),
             base::JsonField<&KnownGame::Developer>("developer"),
             base::JsonField<&KnownGame::Available>("available"),
             base::JsonField<&KnownGame::Version>("version"),
             base::JsonField<&KnownGame::GameId>("game_id"),
             base::JsonField<&KnownGame::AppLogoUrl>("app_logo_url"),
             base::JsonField<&KnownGame::AppTileUrl>("app_tile_url"),
             base::JsonField<&KnownGame::LocalAppLogoPath>("local_app_logo_path"),
             base::JsonField<&KnownGame::LocalAppTilePath>("local_app_tile_path")}};
  }
};

struct GameWithAPIMetadata {
  std::string Id;
  GameName Game;
  std::string GameDisplayName;
  bool UserVisible = false;
  std::string Developer;
  std::int64_t Version = 0;
  std::string AppLogoUrl;
  std::string AppTileUrl;
  std::string LocalAppLogoPath;
  std::string LocalAppTilePath;
  static base::JsonFields JsonDecl() {
    return {"GameWithAPIMetadata",
            {base::JsonField<&GameWithAPIMetadata::Id>("id"),
             base::JsonField<&GameWithAPIMetadata::Game>("game"),
             base::JsonField<&GameWithAPIMetadata::GameDisplayName>("game_display_name"),
             base::JsonField<&GameWithAPIMetadata::UserVisible>("user_visible"),
             base::JsonField<&GameWithAPIMetadata::Developer>("developer"),
             base::JsonField<&GameWithAPIMetadata::Version>("version"),
             base::JsonField<&GameWithAPIMetadata::AppLogoUrl>("app_logo_url"),
             base::JsonField<&GameWithAPIMetadata::AppTileUrl>("app_tile_url"),
             base::JsonField<&GameWithAPIMetadata::LocalAppLogoPath>("local_app_logo_path"),
             base::JsonField<&GameWithAPIMetadata::LocalAppTilePath>("local_app_tile_path")}};
  }
};

// %#v of the record, as the known-games check logs it.
inline void FormatValue(base::FormatState& st, const GameWithAPIMetadata& g) {
  base::FormatRecord(st, "vyrel_types.GameWithAPIMetadata", "Id", g.Id, "Game", g.Game, "GameDisplayName",
                     g.GameDisplayName, "UserVisible", g.UserVisible, "Developer", g.Developer, "Version", g.Version,
                     "AppLogoUrl", g.AppLogoUrl, "AppTileUrl", g.AppTileUrl, "LocalAppLogoPath", g.LocalAppLogoPath,
                     "LocalAppTilePath", g.LocalAppTilePath);
}

struct TimelineEventData {
  EventName Event;
  std::string EventId;
  std::string IconId;
  std::int64_t Previewable = 0;
  std::string LocalizedTextKey;
  static base::JsonFields JsonDecl() {
    return {"TimelineEventData",
            {base::JsonField<&TimelineEventData::Event>("event"),
             base::JsonField<&TimelineEventData::EventId>("-"),
             base::JsonField<&TimelineEventData::IconId>("icon_id"),
             base::JsonField<&TimelineEventData::Previewable>("previewable"),
             base::JsonField<&TimelineEventData::LocalizedTextKey>("localized_text_key")}};
  }
};

struct TimelineEventList {
  GameName Game;
  std::vector<TimelineEventData> Events;
  static base::JsonFields JsonDecl() {
    return {"TimelineEventList",
            {base::JsonField<&TimelineEventList::Game>("game"),
             base::JsonField<&TimelineEventList::Events>("events")}};
  }
};

struct AutoclipRuleData {
  std::string RuleKey;
  std::string Label;
  std::string LocalizedLabelKey;
  bool Enabled = false;
  static base::JsonFields JsonDecl() {
    return {"AutoclipRuleData",
            {base::JsonField<&AutoclipRuleData::RuleKey>("rule_key"),
             base::JsonField<&AutoclipRuleData::Label>("label"),
             base::JsonField<&AutoclipRuleData::LocalizedLabelKey>("localized_label_key"),
             base::JsonField<&AutoclipRuleData::Enabled>("enabled")}};
  }
};

struct AutoclipRuleList {
  GameName Game;
  std::vector<AutoclipRuleData> Rules;
  static base::JsonFields JsonDecl() {
    return {"AutoclipRuleList",
            {base::JsonField<&AutoclipRuleList::Game>("game"),
             base::JsonField<&AutoclipRuleList::Rules>("rules")}};
  }
};

struct AutoclipRuleAndId {
  std::string RuleKey;
  std::string Id;
  static base::JsonFields JsonDecl() {
    return {"AutoclipRuleAndId",
            {base::JsonField<&AutoclipRuleAndId::RuleKey>("-"),
             base::JsonField<&AutoclipRuleAndId::Id>("-")}};
  }
};

// No JSON keys of its own: inside AutoclipGameSettings its fields appear under their field names.
struct AutoclipRuleWithMetadata {
  std::string RuleID;
  std::string GameID;
  std::int64_t SortOrder = 0;
  AutoclipRuleData Data;
  static base::JsonFields JsonDecl() {
    return {"AutoclipRuleWithMetadata",
            {base::JsonField<&AutoclipRuleWithMetadata::RuleID>("RuleID"),
             base::JsonField<&AutoclipRuleWithMetadata::GameID>("GameID"),
             base::JsonField<&AutoclipRuleWithMetadata::SortOrder>("SortOrder"),
             base::JsonField<&AutoclipRuleWithMetadata::Data>("Data")}};
  }
};

struct AutoclipGameSettings {
  vyrel_types::GameName GameName;
  std::string DisplayName;
  std::string HelperText;
  std::vector<AutoclipRuleWithMetadata> Rules;
  static base::JsonFields JsonDecl() {
    return {"AutoclipGameSettings",
            {base::JsonField<&AutoclipGameSettings::GameName>("game_name"),
             base::JsonField<&AutoclipGameSettings::DisplayName>("display_name"),
             base::JsonField<&AutoclipGameSettings::HelperText>("helper_text"),
             base::JsonField<&AutoclipGameSettings::Rules>("rules")}};
  }
};

struct AutoclipSettingsData {
  std::string RuleId;
  std::int64_t Enabled = 0;
  static base::JsonFields JsonDecl() {
    return {"AutoclipSettingsData",
            {base::JsonField<&AutoclipSettingsData::RuleId>("rule_id"),
             base::JsonField<&AutoclipSettingsData::Enabled>("enabled")}};
  }
};

struct VyrelGameOptions {
  vyrel_types::GameName GameName;
  std::map<std::string, nlohmann::json> Options;
  static base::JsonFields JsonDecl() {
    return {"VyrelGameOptions",
            {base::JsonField<&VyrelGameOptions::GameName>("game_name"),
             base::JsonField<&VyrelGameOptions::Options>("options")}};
  }
};

// GameMetadata decoded from an already parsed object by the map decoder, which reads its id
// under "id" (JSON text uses "is").
base::Status DecodeGameMetadataMap(const nlohmann::json& object, GameMetadata& out);

}  // namespace vyrel_types
