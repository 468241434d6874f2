// The command-binding executor: the single consumer of the process-wide command-binding queue.
// It takes one fired binding at a time, loads the stored command by its local id and runs it by
// its type: launching an application, deploying configurations, a cooldown of key colours or of
// a vibration, typing a text through the clipboard, recording a macro, dispatching a game event,
// or switching the suite's companion features.
//
// Threading: one task, the "binding execution loop", runs every command to its end before taking
// the next one; launches run on their own tasks, and each running cooldown has a task of its own.
// Producers wait while the queue holds 100 items. Shutdown closes the queue: the loop ends once
// it is empty, and later puts are logged and dropped (never blocking). Destroying the executor
// stops the cooldown and recording tasks it started and waits for the loop.
//
// Lock order: the recording lock, then a cooldown table's lock; neither is held across a device
// write, a wait or a call into another service except where the recording says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/device/driver/driver.h"
#include "core/domains/kve_command.h"
#include "core/utils/commandbindings/binding_execution/device_writes.h"
#include "core/utils/commandbindings/binding_execution/params.h"
#include "core/utils/commandbindings/binding_execution/recording.h"
#include "core/utils/commandbindings/binding_execution/services.h"
#include "core/utils/commandbindings/commandbindings.h"
#include "lib/base/channel.h"
#include "lib/base/task.h"
#include "lib/base/task_set.h"
#include "lib/base/timer.h"

namespace core::utils::commandbindings::binding_execution {

using FiringInterface = std::optional<core::device::driver::DeviceInfo>;

class service {
 public:
  // Builds the executor over `queue` (the process-wide one when null); nothing runs yet.
  explicit service(Services services, std::shared_ptr<CommandBindingQueue> queue = nullptr);
  ~service();
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // Starts the execution loop as the task "binding execution loop".
  void Start();
  // Logs "Shutting down command binding executor" and closes the queue.
  void Shutdown();
  // Waits for the loop to end (after Shutdown).
  void Join();

  // One command, as the loop runs it.
  void run(const domains::KveCommand& command, const FiringInterface& device);

  void launchApp(const std::string& path, const std::string& params);
  void deployConfigs(const std::string& params);
  void dispatchGameEvent(const std::string& params);
  void textMacro(const FiringInterface& device, const std::string& params);
  void toggleDrevonApps(const std::string& params);
  void cooldownTimer(const FiringInterface& device, const std::string& params, const std::string& commandId);
  void tactileCooldownTimer(const std::string& params, const std::string& commandId);
  base::Status recordMacroToggle(const std::string& params) { return recording_.recordMacroToggle(params); }

  macroRecording& recording() { return recording_; }
  // The events of the pre- and post-text keys: presses, a 20 ms pause, releases in reverse.
  static std::vector<DeviceEvent> keypressToMacro(const std::vector<prePostKeycodes>& keys);
  // `params` split at every single blank; an empty text gives no arguments.
  static std::vector<std::string> SplitLaunchArguments(const std::string& params);
  static void LaunchWith(AppLauncher& apps, const std::string& path, const std::string& params);

 private:
  void execLoop();
  Interfaces& slots();
  base::Clock& clock();
  void startTask(const std::string& name, std::function<void()> fn);
  // Whether the toggle item is on now; an error drops it.
  base::Result<bool> isOn(const drevonAppToggleItem& item);
  base::Status switchItem(const drevonAppToggleItem& item, bool on);

  Services services_;
  std::shared_ptr<CommandBindingQueue> queue_;
  std::stop_source stop_;
  base::TaskSet tasks_;
  DeviceWriter writer_;

  std::set<std::string> coolingDownIds;
  std::map<std::string, std::shared_ptr<base::Channel<base::Clock::TimePoint>>> tactileCoolingDownChannels;
  std::shared_mutex coolingDownIdsMutex;
  std::shared_mutex tactileCoolingDownChannelsMutex;

  macroRecording recording_;
  base::Task loop_;
};

// The start-up step: builds the executor, renames the stored deploy commands (logged, never
// fatal), then starts the loop.
std::shared_ptr<service> Initialize(Services services, std::shared_ptr<CommandBindingQueue> queue = nullptr);

}  // namespace core::utils::commandbindings::binding_execution
