// Game-integration devices for the hub's binding editor: which connected devices can show game
// events and what each can do, and the replacement of the handlers of several events of one game
// at once. Package-level functions on the caller's task; the only state is the reader of base
// device records, installed once by the core's start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/types/vyrel_types/types.h"

namespace core::models::game_integration_device {

using vyrel_types::GameEventWithBothHandlerLevels;
using vyrel_types::VyrelDeviceWithoutHandlers;

// The core database's read of the base records (id, connected product id, name, full name,
// type) of the devices with the given connected product ids, in database order.
class BaseDeviceInfoReaderI {
 public:
  virtual ~BaseDeviceInfoReaderI() = default;
  virtual base::Result<std::vector<VyrelDeviceWithoutHandlers>> GetBaseGameIntegrationDeviceInfoByConnectedProductIds(
      const std::vector<std::uint32_t>& productIds) = 0;
};
// The reader over the core database's "devices" table.
class DatabaseBaseDeviceInfoReader final : public BaseDeviceInfoReaderI {
 public:
  base::Result<std::vector<VyrelDeviceWithoutHandlers>> GetBaseGameIntegrationDeviceInfoByConnectedProductIds(
      const std::vector<std::uint32_t>& productIds) override;
};
// Installs the reader (tests give a fake); null restores the database's.
void SetBaseDeviceInfoReader(std::shared_ptr<BaseDeviceInfoReaderI> reader);

// Every connected game-integration device (temporarily locked ones included) whose description
// answers its type queries, filled from the description.
base::Result<std::vector<VyrelDeviceWithoutHandlers>> VyrelDevicesWithoutHandlers();

// Replaces the level-3 and level-2 handlers of each event with the ones made from its handler
// texts, under the game's lockout, then deinitialises the game. The first error ends it; events
// before it stay rebound and the game is then not deinitialised.
base::Status OnMultipleHandlersUpdate(const std::string& game, const std::vector<GameEventWithBothHandlerLevels>& events);

}  // namespace core::models::game_integration_device
