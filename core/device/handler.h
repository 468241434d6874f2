// The device handler facade: every core operation that writes to a device, reads from it or
// runs one of its device-file functions goes through `IDeviceHandler`. Operations on one
// combined product id (pid) run one at a time under that pid's lock (device_lock.h); around the
// work the device's lighting sync and game-event output are paused when its declaration asks for
// it; admin-API mode skips the work; the work runs under panic protection, so a failing
// device-file function becomes the operation's error.
//
// Lock order: the lock table's lock alone, only for the look-up; a pid's lock is held while the
// lighting-sync control loop answers the pause and resume requests, while the work runs and, in
// DeployToDevice, while its binding task runs. Work under a pid's lock must not call an operation
// that takes the same pid's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/macros.h"
#include "lib/base/error.h"

namespace core::device {

// The game-event side's lock-out of devices, as the facade uses it. Until it is set the facade
// behaves as with no game initialised and no device locked out.
class GameEventsLockoutI {
 public:
  virtual ~GameEventsLockoutI() = default;
  virtual bool IsAnyGameInitialized() = 0;
  virtual bool IsTemporarilyLocked(std::uint32_t pid) = 0;
  virtual void ReinitializeActiveGames() = 0;
  virtual void TemporaryLock(std::uint32_t pid) = 0;
  virtual void UnlockTemporaryLock(std::uint32_t pid) = 0;
};
void SetGameEventsLockout(std::shared_ptr<GameEventsLockoutI> lockout);

// A JSON-ready value (nullopt: none) and an error.
using JsonValueResult = std::pair<std::optional<nlohmann::json>, std::optional<base::Error>>;

class IDeviceHandler {
 public:
  virtual ~IDeviceHandler() = default;
  virtual base::Status CallFunctionWithLock(std::uint32_t pid, std::function<void()> fn) = 0;
  virtual base::Status DeployApplication(std::uint32_t pid, const std::string& settings, bool writeAll) = 0;
  virtual base::Status DeployMacros(std::uint32_t pid, const std::vector<MacroBindingWithEvents>& macros) = 0;
  virtual base::Status DeployToDevice(std::uint32_t pid, const std::string& configId, const std::string& settings,
                                      const std::vector<MacroBindingWithEvents>& macros,
                                      const std::vector<KveCommandBinding>& commands, bool runPostDeploy,
                                      bool forceWriteAll) = 0;
  virtual JsonValueResult EvalDeviceFunction(std::uint32_t pid, const std::string& name) = 0;
  virtual JsonValueResult EvalDeviceFunctionWithParams(std::uint32_t pid, const std::string& name,
                                                       const std::vector<nlohmann::json>& params) = 0;
  virtual std::string ExecuteCommand(std::uint32_t pid, const std::string& command) = 0;
  virtual std::string ExecuteWriteCommand(std::uint32_t pid, const std::string& command) = 0;
  virtual base::Result<std::uint8_t> GetCachedTypeId(std::uint32_t pid) = 0;
  virtual base::Result<std::string> IsValidDeviceFunctionForSubApps(const std::string& name) = 0;
  virtual base::Status PlayMacro(std::uint32_t pid, const std::vector<DeviceEvent>& events) = 0;
  virtual std::pair<std::string, bool> ReadDeviceFirmwareVersion(std::uint32_t pid) = 0;
  virtual base::Status SetDeviceType(std::uint32_t pid, std::uint8_t typeId) = 0;
  virtual base::Status UpdateFirmware(std::uint32_t pid, const std::string& path) = 0;
};

// Stateless: every DeviceHandler is the same facade.
class DeviceHandler final : public IDeviceHandler {
 public:
  base::Status CallFunctionWithLock(std::uint32_t pid, std::function<void()> fn) override;
  base::Status DeployApplication(std::uint32_t pid, const std::string& settings, bool writeAll) override;
  base::Status DeployMacros(std::uint32_t pid, const std::vector<MacroBindingWithEvents>& macros) override;
  base::Status DeployToDevice(std::uint32_t pid, const std::string& configId, const std::string& settings,
                              const std::vector<MacroBindingWithEvents>& macros,
                              const std::vector<KveCommandBinding>& commands, bool runPostDeploy,
                              bool forceWriteAll) override;
  JsonValueResult EvalDeviceFunction(std::uint32_t pid, const std::string& name) override;
  JsonValueResult EvalDeviceFunctionWithParams(std::uint32_t pid, const std::string& name,
                                               const std::vector<nlohmann::json>& params) override;
  std::string ExecuteCommand(std::uint32_t pid, const std::string& command) override;
  std::string ExecuteWriteCommand(std::uint32_t pid, const std::string& command) override;
  base::Result<std::uint8_t> GetCachedTypeId(std::uint32_t pid) override;
  base::Result<std::string> IsValidDeviceFunctionForSubApps(const std::string& name) override;
  base::Status PlayMacro(std::uint32_t pid, const std::vector<DeviceEvent>& events) override;
  std::pair<std::string, bool> ReadDeviceFirmwareVersion(std::uint32_t pid) override;
  // The work's error; the type is cached only after the write succeeded.
  base::Status SetDeviceType(std::uint32_t pid, std::uint8_t typeId) override;
  // Returns once the type id has been cached; the flashing goes on on a task of its own.
  base::Status UpdateFirmware(std::uint32_t pid, const std::string& path) override;
};

// The process-wide facade value.
std::shared_ptr<IDeviceHandler> DeviceHandlerInstance();

// Runs `work` under `pid`'s lock as the facade does (pause, admin mode, panic protection,
// resume); `name` names the guard "<name>: PID: <pid> ".
base::Status callDeviceSupport(std::uint32_t pid, const std::function<void()>& work, const std::string& name);

// {"fw_update": {"filename": [...]}}: the path's bytes, then zeros up to position 511.
std::string FirmwareUpdateSettings(const std::string& path);

// Registers `if-deploying` (once per process; repeated calls do nothing).
void RegisterDeviceHandlerBuiltins();

// Ends the firmware tasks the facade started, waiting for them (process shutdown, tests).
void JoinFirmwareTasks();

}  // namespace core::device
