// Game-integration device list and handler rebinding.
#include "core/models/game_integration_device/game_integration_device.h"

#include <mutex>

#include "core/db/device_tables.h"
#include "core/game_events/builtins.h"
#include "core/game_events/device_hooks.h"
#include "core/game_events/device_queries.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/sandbox.h"

namespace core::models::game_integration_device {

namespace ge = core::game_events;

namespace {

std::mutex readerMu;
std::shared_ptr<BaseDeviceInfoReaderI>& Reader() {
  static std::shared_ptr<BaseDeviceInfoReaderI> reader;
  return reader;
}

// A key lookup is given only when the device names at least one group.
std::optional<std::map<std::string, std::vector<std::int64_t>>> KeyLookup(std::uint32_t id, const std::string& function) {
  auto r = ge::getSpecifiedCustomZoneKeyArraysForDevice(id, function);
  if (!r || r->empty()) return std::nullopt;
  return std::move(*r);
}

// Fills what the description tells; false when its type queries fail.
bool Describe(VyrelDeviceWithoutHandlers& d) {
  auto id = static_cast<std::uint32_t>(d.ProductId);
  auto types = ge::GetDeviceTypesForProductId(id);
  auto lighting = ge::GetMainLightingTypeForProductId(id);
  if (!types || !lighting) return false;
  d.DeviceFileDeviceTypes.insert(d.DeviceFileDeviceTypes.end(), types->begin(), types->end());
  d.DeviceFileBaseLightingType = *lighting;
  d.NumberOfLightingZones = ge::NumberOfLightingZonesForDevice(id).first;
  d.NumberOfTactileZones = ge::NumberOfTactileZonesForDevice(id).first;
  d.NumberOfScreenZones = ge::NumberOfScreenZonesForDevice(id).first;
  if (auto dims = ge::ScreenDimensionsForDevice(id)) d.ScreenDimensions = std::move(*dims);
  if (auto lines = ge::ScreenMaxLinesSupportedForDevice(id)) d.ScreenZoneToMaxLinesLookup = std::move(*lines);
  if (auto main = ge::GetMainProductIdForDevice(id); main && *main != 0) d.MainDeviceProductId = *main;
  d.ZoneToCustomZoneKeysLookup = KeyLookup(id, "zones-in-interface");
  d.TactileZoneToCustomZoneKeysLookup = KeyLookup(id, "tactile-zones-in-interface");
  d.ScreenZoneToCustomZoneKeysLookup = KeyLookup(id, "screen-zones-in-interface");
  return true;
}

}  // namespace

base::Result<std::vector<VyrelDeviceWithoutHandlers>> DatabaseBaseDeviceInfoReader::
    GetBaseGameIntegrationDeviceInfoByConnectedProductIds(const std::vector<std::uint32_t>& productIds) {
  return core::db::GetBaseGameIntegrationDeviceInfoByConnectedProductIds(
      std::vector<std::int64_t>(productIds.begin(), productIds.end()));
}

void SetBaseDeviceInfoReader(std::shared_ptr<BaseDeviceInfoReaderI> reader) {
  std::lock_guard g(readerMu);
  Reader() = std::move(reader);
}

base::Result<std::vector<VyrelDeviceWithoutHandlers>> VyrelDevicesWithoutHandlers() {
  std::shared_ptr<BaseDeviceInfoReaderI> reader;
  {
    std::lock_guard g(readerMu);
    reader = Reader();
  }
  if (!reader) reader = std::make_shared<DatabaseBaseDeviceInfoReader>();
  std::vector<std::uint32_t> ids = ge::GetConnectedGameIntegrationDeviceIds(true);
  auto records = reader->GetBaseGameIntegrationDeviceInfoByConnectedProductIds(ids);
  if (!records) return std::unexpected(records.error());
  std::vector<VyrelDeviceWithoutHandlers> out;
  for (VyrelDeviceWithoutHandlers& d : *records) {
    d.Invalid = !Describe(d);
    if (!d.Invalid) out.push_back(std::move(d));
  }
  return out;
}

base::Status OnMultipleHandlersUpdate(const std::string& game, const std::vector<GameEventWithBothHandlerLevels>& events) {
  if (auto st = vyrel_types::GameNameCheckValidity(game); !st) return st;
  ge::LockoutGame(game);
  struct Unlock {
    const std::string& game;
    ~Unlock() { ge::UnlockGame(game); }
  } unlock{game};
  if (auto st = ge::ClearScreenerNameList(game); !st) return st;
  for (const GameEventWithBothHandlerLevels& e : events) {
    const auto& m = e.Metadata;
    ge::DeleteHandler(ge::GameSpecificLevel, game, m.Event);
    ge::DeleteHandler(ge::UserGameSpecificLevel, game, m.Event);
    auto st = ge::CreateAndInstallHandlerForSpecificDeviceData(e.GameLevelHandlerStrings, e.UserLevelHandlerStrings,
                                                                m.Game, m.Event, m.IconId, m.MinValue, m.MaxValue,
                                                                m.ValueOptional, m.DataFields);
    if (!st) return st;
  }
  return ge::DeinitializeGame(game);
}

}  // namespace core::models::game_integration_device
