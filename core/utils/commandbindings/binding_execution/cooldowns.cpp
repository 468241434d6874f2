// The two cooldown commands: key colours while a cooldown runs, and a vibration once presses
// have paused for the set time.
#include <chrono>

#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/db/kve_commands.h"
#include "core/utils/commandbindings/binding_execution/executor.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/timer.h"

namespace core::utils::commandbindings::binding_execution {

void service::cooldownTimer(const FiringInterface& device, const std::string& params, const std::string& commandId) {
  std::int64_t deviceId = 0;
  if (device) {
    const std::int64_t pid = (static_cast<std::int64_t>(device->VendorId) << 16) | device->ProductId;
    auto record = services_.devices->FindByProductId(pid);
    if (!record) {
      base::LogError("Error getting device from product id: %d", device->ProductId);
      return;
    }
    deviceId = record->Id;
  } else {
    // Fired by the hub for a universal trigger: the device of the configuration the trigger is
    // tied to.
    auto trigger = db::FindUniversalTriggerFromKveCommandId(commandId);
    if (!trigger) {
      base::LogError("Error retrieving universal trigger with id %d", commandId);
      return;
    }
    auto config = db::FindConfigurationById(trigger->TieRef, true);
    if (!config) {
      base::LogError("Error retrieving configuration tied to triggeredCommandId %s", commandId);
      return;
    }
    auto record = db::FindDeviceById(config->DeviceId);
    if (!record) {
      base::LogError("Failed to locate device with DeviceID %d", config->DeviceId);
      return;
    }
    deviceId = record->Id;
    base::LogDebug("Cooldown timer %s was triggered remotely for device %d", commandId, deviceId);
  }
  {
    std::shared_lock lock(coolingDownIdsMutex);
    if (coolingDownIds.contains(commandId)) return;
  }
  cooldownTimerParams p;
  if (auto st = base::JsonUnmarshal(params, p); !st) {
    base::LogError("Error unmarshaling cooldown timer data from string: %s", params);
    return;
  }
  p.Codes.push_back(kCodesEnd);
  {
    std::unique_lock lock(coolingDownIdsMutex);
    // Two presses may both have found it idle; the second one starts nothing.
    if (!coolingDownIds.insert(commandId).second) return;
  }
  (void)writer_.directWriteColorToDevice(deviceId, p.Codes, p.CooldownColor.R, p.CooldownColor.G, p.CooldownColor.B);
  // Timed from the press, however late the task starts.
  const auto readyAt = clock().Now() + std::chrono::milliseconds(p.Ms);
  startTask("cooldown timer", [this, deviceId, commandId, p, readyAt, stop = stop_.get_token()] {
    if (!clock().SleepUntil(readyAt, stop)) return;
    (void)writer_.directWriteColorToDevice(deviceId, p.Codes, p.ReadyColor.R, p.ReadyColor.G, p.ReadyColor.B);
    std::unique_lock lock(coolingDownIdsMutex);
    coolingDownIds.erase(commandId);
  });
}

void service::tactileCooldownTimer(const std::string& params, const std::string& commandId) {
  base::LogDebug("Writing %s, %d", params, commandId);
  tactileCooldownTimerParams p;
  if (auto st = base::JsonUnmarshal(params, p); !st) {
    base::LogError("Error unmarshaling tactile cooldown timer data from string: %s", params);
    return;
  }
  // A reset carries the time of its press: the full wait runs from there.
  const auto pressed = clock().Now();
  std::shared_ptr<base::Channel<base::Clock::TimePoint>> resets;
  {
    std::shared_lock lock(tactileCoolingDownChannelsMutex);
    auto running = tactileCoolingDownChannels.find(commandId);
    if (running != tactileCoolingDownChannels.end()) resets = running->second;
  }
  if (resets) {
    // A timer that has just fired has closed its queue already or closes it at once: the reset
    // then fails and is dropped, and the next press starts a new timer.
    if (p.AllowReset) (void)resets->Send(pressed);
    return;
  }
  resets = std::make_shared<base::Channel<base::Clock::TimePoint>>(0);
  {
    std::unique_lock lock(tactileCoolingDownChannelsMutex);
    if (!tactileCoolingDownChannels.emplace(commandId, resets).second) return;
  }
  startTask("tactile cooldown timer", [this, resets, commandId, p, pressed, stop = stop_.get_token()] {
    auto due = pressed + std::chrono::milliseconds(p.Ms);
    for (;;) {
      bool reset = false, stopped = false;
      base::Select(clock())
          .Recv(*resets,
                [&](base::Clock::TimePoint at, bool ok) {
                  reset = ok;
                  if (ok) due = at + std::chrono::milliseconds(p.Ms);
                })
          .Until(due)
          .Stop(stop, [&] { stopped = true; })
          .Run();
      if (stopped) return;
      if (!reset) break;
    }
    // Out of the table and closed before the device write, so a press meanwhile never waits
    // on a timer that no longer listens.
    {
      std::unique_lock lock(tactileCoolingDownChannelsMutex);
      tactileCoolingDownChannels.erase(commandId);
      (void)resets->Close();
    }
    (void)writer_.playSingleVibrationOnDevice(p.TargetDeviceId, p.PredefinedId);
  });
}

}  // namespace core::utils::commandbindings::binding_execution
