// Device functions: the named Lisp functions of a device file that the system calls, the JSON
// bridge through which other subsystems run them, and the services built on them and on the
// declaration's fields (firmware compatibility, capabilities, onboard-profile slots, the
// configuration-sync switches and task).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/support/declaration.h"
#include "lib/base/error.h"
#include "parenth/data.h"

namespace core::device::driver {
class Driver;
}

namespace core::device::support {

// The value bound to `name` as seen from the declaration's environment; an empty list when
// unbound.
parenth::DataPtr GetLocalOrInheritedFunctionNamed(const DeviceDeclaration& decl, std::string_view name);

// Runs the device function `name` of `decl` (null: an error) with `args`, a list of
// expressions evaluated in the call environment below the declaration's `Env` (callers pass
// self-evaluating or quoted values). Unbound: an error when `required`, else no value.
// A required device function that the device's file does not define (compare with Is): the
// device has no such feature, which callers asking every device may pass over.
const base::Error& ErrNoDeviceFunction();

base::Result<parenth::DataPtr> EvalDeviceFunctionBase(const DeviceDeclaration* decl, std::string_view name,
                                                       parenth::Data* args, bool required);

// A JSON-ready result: nullopt for no value (nil or an empty list).
using JsonResult = base::Result<std::optional<nlohmann::json>>;
JsonResult EvalDeviceFunctionToJsonWithParams(std::uint32_t id, std::string_view name,
                                              const std::vector<nlohmann::json>& params);
JsonResult EvalDeviceFunctionToJson(std::uint32_t id, std::string_view name);

void RunPostInit(std::uint32_t id);
base::Result<std::uint8_t> GetCachedTypeId(std::uint32_t id);

// Firmware. ReadDeviceFirmwareVersion fails (where the callers' panic protection expects a
// fatal error) for an id without a declaration.
bool IsCompatibleVersion(std::string_view supported, std::string_view device, bool downgrade);
bool IsFirmwareCompatible(std::string_view version, std::string_view supported, bool downgrade);
base::Result<std::pair<std::string, bool>> ReadDeviceFirmwareVersion(std::uint32_t id);
base::Status SetFirmwareVersionIsSupported(std::uint32_t id, bool supported);
base::Result<bool> GetFirmwareVersionIsSupported(std::uint32_t id);

// Capabilities: an id without a loaded declaration is an error.
enum class Capability { kDirectWrite, kSingleKeyDirectWrite, kKeyBlink, kPlayVibration };
base::Result<bool> DeviceSupports(std::uint32_t id, Capability c);
bool DeviceIsConnected(std::uint32_t id);

// Onboard profiles.
base::Status SetOnboardProfileConfig(std::uint32_t id, std::int64_t slot, const std::string& configId);
base::Result<std::string> GetOnboardProfileConfigId(std::uint32_t id, std::int64_t slot);
base::Result<std::int64_t> GetOnboardProfileSlot(std::uint32_t id, const std::string& configId);
base::Status SetOutputOnboardProfileSchema(std::uint32_t id, std::int64_t schema);
base::Result<std::int64_t> GetOutputOnboardProfileSchema(std::uint32_t id);
bool OnboardProfileEnabled(std::uint32_t id);
bool SyncDeviceDataEnabled(std::uint32_t id);

// Configuration-sync switches.
void PauseConfigSync(std::uint32_t id);
void ResumeConfigSync(std::uint32_t id);
void DisableConfigSync(std::uint32_t id);
void EnableConfigSync(std::uint32_t id);

// The model's flag, false for an application with that id; an error when neither exists.
base::Result<bool> PauseGlimSyncAndVyrelDuringDeploy(std::uint32_t id);

// The lighting-sync control loop: a request is answered once the loop has handled it; the
// answer's error is the request's failure. Unset: every request succeeds at once.
inline constexpr int kGlimSyncStartIfEnabled = 0;
inline constexpr int kGlimSyncStop = 1;
inline constexpr int kGlimSyncPauseHandle = 2;   // counted per handle
inline constexpr int kGlimSyncResumeHandle = 3;
inline constexpr int kGlimSyncRemoveHandle = 6;
inline constexpr int kGlimSyncRewriteHandle = 8;  // the syncer writes the handle's device in full
struct GlimSyncControlEvent {
  int EventType = 0;
  std::uint32_t DeviceHandle = 0;
  std::int64_t ExtraData = 0;
};
void SetGlimSyncControlLoop(std::function<base::Status(const GlimSyncControlEvent&)> loop);
// One request to the loop and its answer.
base::Status SendGlimSyncControlEvent(const GlimSyncControlEvent& e);
// Stops the lighting sync and starts it again when it is enabled (after a system resume). A
// failed request ends it with that failure.
base::Status RestartGlimSync();

struct BindingTrigger {
  std::uint16_t HIDCode = 0;
  std::uint8_t Page = 0;
  std::uint8_t Type = 0;
  friend bool operator==(const BindingTrigger&, const BindingTrigger&) = default;
};
// The triggers decoded before the first element that fails, with that element's error.
std::pair<std::vector<BindingTrigger>, std::optional<base::Error>> ParseDeviceBindingTriggers(const nlohmann::json& value);
std::pair<std::vector<BindingTrigger>, std::optional<base::Error>> GetDeviceBindingTriggers(std::uint32_t id);

// The device's synced settings JSON ("{}" with the administrative APIs on).
base::Result<std::string> SyncSettings(DeviceDeclaration& decl);

// The configuration-sync loop of one declaration, until `stop` is requested: waits for a sync
// handle, configures the interface, and turns each report into a device event through
// `translate_sync_data`.
void RunConfigSync(std::shared_ptr<DeviceDeclaration> decl, driver::Driver& drv, std::stop_token stop);

}  // namespace core::device::support
