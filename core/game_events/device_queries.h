// What each connected device can show, asked of its device description: whether it takes part
// in game integration, its types, zone counts, screen sizes, custom-zone key lists and main
// product id. Every answer comes from a named device function evaluated on demand, in the
// declaration's own environment, on the caller's task; nothing is cached here. A failing
// function gives a neutral answer (0, false, empty) and a logged or printed line; the error is
// also returned where the result carries one.
//
// Truth: only the boolean true counts as true; any other value, lists included, is false.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "parenth/data.h"
#include "shared/types/vyrel_types/types.h"

namespace core::device::support {
class LegacyServiceInterface;
}

namespace core::game_events {

using vyrel_types::VyrelScreenDimensions;

// Where the queries reach the devices: the dispatcher's services, else the process-wide service.
void SetDeviceService(std::shared_ptr<core::device::support::LegacyServiceInterface> devices);

// The value of the device function `name` of the declaration serving `id`, evaluated with no
// arguments; a missing function is an error, and so is an id without a declaration ("Error
// getting self environment when running function %s").
base::Result<parenth::DataPtr> EvalDeviceFunction(std::uint32_t id, std::string_view name);

base::Result<bool> IsGameIntegrationDevice(std::uint32_t id);
// Connected game-integration devices in the runtime's order, leaving out temporarily locked
// ones unless `includeLocked`. A device whose "interface" fails is left out (logged).
std::vector<std::uint32_t> GetConnectedGameIntegrationDeviceIds(bool includeLocked);
base::Result<std::vector<std::string>> GetDeviceTypesForProductId(std::uint32_t id);
base::Result<std::string> GetMainLightingTypeForProductId(std::uint32_t id);
base::Result<std::int64_t> GetMainProductIdForDevice(std::uint32_t id);
// Each gives the count and the error (the count is 0 with an error).
std::pair<std::int64_t, std::optional<base::Error>> NumberOfLightingZonesForDevice(std::uint32_t id);
std::pair<std::int64_t, std::optional<base::Error>> NumberOfTactileZonesForDevice(std::uint32_t id);
std::pair<std::int64_t, std::optional<base::Error>> NumberOfScreenZonesForDevice(std::uint32_t id);
base::Result<std::vector<VyrelScreenDimensions>> ScreenDimensionsForDevice(std::uint32_t id);
base::Result<std::map<std::string, std::int64_t>> ScreenMaxLinesSupportedForDevice(std::uint32_t id);
bool isRgbPerZoneDevice(std::uint32_t id);
bool isRgbCompositeZoneDevice(std::uint32_t id);
std::vector<std::uint32_t> getConnectedGameIntegrationRgbPerZoneDeviceIds();
std::vector<std::uint32_t> getConnectedGameIntegrationRgbCompositeZoneDeviceIds();
base::Result<std::map<std::string, std::vector<std::int64_t>>> getSpecifiedCustomZoneKeyArraysForDevice(
    std::uint32_t id, const std::string& functionName);
bool doesSpecifierIncludeAnyPerKeyRgbDevices(const std::string& specifier);
bool doesSpecifierIncludeAnyCompositeRgbDevices(const std::string& specifier);
// 15 with the bit of each output kind the device has cleared (1 lighting, 2 tactile, 4 screen).
std::int64_t getInitialEventBitmaskForProductId(std::uint32_t id);
// The initial bit set of each device of GetConnectedGameIntegrationDeviceIds(false), in its
// order: what that list and getInitialEventBitmaskForProductId give one after the other, with one
// declaration look-up per device. A device function of no parameters whose body is a plain
// value (`(define (is-rgb-device) #t)`) is not run: its value is that value.
std::vector<std::pair<std::uint32_t, std::int64_t>> GetInitialEventBitmasks();

}  // namespace core::game_events
