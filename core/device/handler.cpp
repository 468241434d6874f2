// The device handler facade, its lock discipline and `if-deploying`.
#include "core/device/handler.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "core/device/device_lock.h"
#include "core/device/support/functions.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "parenth/parenth.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::device {

namespace {

constexpr auto kPauseSettle = std::chrono::milliseconds(50);

std::mutex neighboursMu;
std::shared_ptr<GameEventsLockoutI> gameEvents;  // guarded by neighboursMu

std::shared_ptr<GameEventsLockoutI> Games() {
  std::lock_guard g(neighboursMu);
  return gameEvents;
}

std::mutex typeIdMu;
std::map<std::uint32_t, std::uint8_t> typeIds;  // guarded by typeIdMu

void CacheTypeId(std::uint32_t pid, std::uint8_t id) {
  std::lock_guard g(typeIdMu);
  typeIds[pid] = id;
}

std::mutex firmwareTasksMu;
std::vector<base::Task> firmwareTasks;  // guarded by firmwareTasksMu

const std::map<std::string, std::string, std::less<>> kSubAppFunctions = {{"sidetone-enabled", "set-sidetone-enabled"}};

std::shared_ptr<support::LegacyServiceInterface> Legacy() {
  auto service = support::LegacyService();
  if (!service) throw base::Errorf("no device support service");
  return service;
}

bool AdminMode() {
  auto config = support::Config();
  return config && config->AdminApisEnabled();
}

// Undoes what the pause step did, then releases the pid's lock, on every way out.
class Held {
 public:
  Held(std::uint32_t pid, std::shared_ptr<Mutex> lock) : pid_(pid), lock_(std::move(lock)) { lock_->Lock(); }
  ~Held() {
    try {
      if (lockedOut_) {
        if (auto games = Games()) games->UnlockTemporaryLock(pid_);
      }
      for (std::uint32_t handle : paused_) {
        if (auto st = support::SendGlimSyncControlEvent({support::kGlimSyncResumeHandle, handle, 0}); !st) {
          base::LogError("error resuming lighting sync of handle %d: %s", handle, st.error().Text());
        }
      }
    } catch (...) {
      base::LogError("resuming device %d failed: %s", pid_, base::DescribeException(std::current_exception()));
    }
    lock_->Unlock();
  }
  void Paused(std::uint32_t handle) { paused_.push_back(handle); }
  void LockedOut() { lockedOut_ = true; }

 private:
  std::uint32_t pid_;
  std::shared_ptr<Mutex> lock_;
  std::vector<std::uint32_t> paused_;
  bool lockedOut_ = false;
};

base::Status CallDeviceSupport(std::uint32_t pid, const std::function<base::Status()>& work, const std::string& name) {
  Held held(pid, GetPidLock(pid));
  auto service = support::LegacyService();
  if (!service) return base::Fail(base::Errorf("no device support service"));
  auto pause = service->PauseGlimSyncAndVyrelDuringDeploy(pid);
  if (!pause) {
    base::LogError("error getting glim sync pausing supported: %s", pause.error().Text());
    return std::unexpected(pause.error());
  }
  if (*pause) {
    auto decl = service->GetDeviceWithPID(pid);
    if (!decl || !*decl) {
      base::LogError("could not find device %d", pid);
      return {};
    }
    // The handles are copied first: the control loop is not asked while the handle lock is held.
    for (std::uint32_t handle : (*decl)->Handles()) {
      if (auto st = support::SendGlimSyncControlEvent({support::kGlimSyncPauseHandle, handle, 0}); !st) {
        base::LogError("error pausing lighting sync of handle %d: %s", handle, st.error().Text());
        continue;
      }
      held.Paused(handle);
    }
    if (auto games = Games()) games->TemporaryLock(pid);
    held.LockedOut();
    std::this_thread::sleep_for(kPauseSettle);
  }
  if (AdminMode()) return {};
  return panicprotection::CallWithPanicProtectionReturnErrorOnPanic(work, base::Sprintf("%s: PID: %v ", name, pid),
                                                                    false);
}

base::Status Run(std::uint32_t pid, const std::function<void()>& work, const std::string& name) {
  return CallDeviceSupport(
      pid,
      [&]() -> base::Status {
        work();
        return {};
      },
      name);
}

void LogIfFailed(const base::Status& st, const char* what) {
  if (!st) base::LogError("%s: %s", what, st.error().Text());
}

}  // namespace

void SetGameEventsLockout(std::shared_ptr<GameEventsLockoutI> lockout) {
  std::lock_guard g(neighboursMu);
  gameEvents = std::move(lockout);
}

base::Status callDeviceSupport(std::uint32_t pid, const std::function<void()>& work, const std::string& name) {
  return Run(pid, work, name);
}

std::shared_ptr<IDeviceHandler> DeviceHandlerInstance() {
  static const std::shared_ptr<IDeviceHandler> handler = std::make_shared<DeviceHandler>();
  return handler;
}

std::string FirmwareUpdateSettings(const std::string& path) {
  std::string numbers;
  const std::size_t count = std::max<std::size_t>(path.size(), 511) + 1;
  numbers.reserve(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) numbers += ',';
    numbers += std::to_string(i < path.size() ? static_cast<unsigned char>(path[i]) : 0);
  }
  return "{\"fw_update\": {\"filename\": [" + numbers + "]}}";
}

base::Status DeviceHandler::CallFunctionWithLock(std::uint32_t pid, std::function<void()> fn) {
  return Run(pid, fn, "CallFunctionWithLock");
}

base::Status DeviceHandler::DeployApplication(std::uint32_t pid, const std::string& settings, bool writeAll) {
  return Run(
      pid, [&] { LogIfFailed(Legacy()->WriteToDevice(pid, settings, writeAll), "error deploying application"); },
      "DeployApplication");
}

base::Status DeviceHandler::DeployMacros(std::uint32_t pid, const std::vector<MacroBindingWithEvents>& macros) {
  return Run(pid, [&] { deployMacros(pid, macros, kAddMacroCommand); }, "DeployMacros");
}

base::Status DeviceHandler::DeployToDevice(std::uint32_t pid, const std::string& configId, const std::string& settings,
                                           const std::vector<MacroBindingWithEvents>& macros,
                                           const std::vector<KveCommandBinding>& commands, bool runPostDeploy,
                                           bool forceWriteAll) {
  auto work = [&] {
    auto service = Legacy();
    auto supported = service->GetFirmwareVersionIsSupported(pid);
    if (!supported) {
      base::LogError("error getting firmware supported: %s", supported.error().Text());
      return;
    }
    if (!*supported) {
      base::LogDebug("%d firmware version not supported, not deploying", pid);
      return;
    }
    bool writeAll = forceWriteAll;
    if (!writeAll) {
      auto games = Games();
      writeAll = games && games->IsAnyGameInitialized() && !games->IsTemporarilyLocked(pid);
    }
    service->PauseConfigSync(pid);
    struct ResumeSync {
      std::shared_ptr<support::LegacyServiceInterface> service;
      std::uint32_t pid;
      ~ResumeSync() { service->ResumeConfigSync(pid); }
    } resume{service, pid};
    // The bindings go out beside the settings write; the task handle is declared after the
    // resume guard, so that every way out (a failed onboard switch, a panic) first waits for the
    // task and only then resumes the sync and returns to the lock holder.
    base::Task bindings = panicprotection::CallWithPanicProtectionInNewTask(
        [pid, &macros, &commands] {
          clearMacrosAndKveCommandBindings(pid);
          deployKveCommands(pid, commands);
          deployMacros(pid, macros, kAddMacroCommand);
        },
        "DeployToDevice parallel func", false);
    const bool onboard = service->OnboardProfileEnabled(pid);
    std::int64_t slot = -1;
    bool settingsWritten = false;
    if (runPostDeploy && onboard) {
      auto found = service->GetOnboardProfileSlot(pid, configId);
      if (found) {
        slot = *found;
        LogIfFailed(service->DeploySequencesOnly(pid, settings), "error deploying sequences");
        auto r = service->EvalDeviceFunctionToJsonWithParams(pid, "switch_to_onboard_config", {slot});
        if (!r) {
          base::LogError("failed to call 'switch_to_onboard_config': %s", r.error().Text());
          return;
        }
        settingsWritten = true;
      } else {
        writeAll = true;
      }
    }
    if (!settingsWritten) LogIfFailed(service->WriteToDevice(pid, settings, writeAll), "error writing settings");
    bindings.Join();
    if (runPostDeploy) {
      LogIfFailed(service->PostDeploy(pid), "error in post deploy");
      if (onboard) {
        auto r = service->EvalDeviceFunctionToJsonWithParams(pid, "post_deploy_onboard", {slot});
        if (!r) {
          base::LogError("failed to call 'post_deploy_onboard': %s", r.error().Text());
          return;
        }
      }
      if (auto games = Games()) games->ReinitializeActiveGames();
    }
  };
  return Run(pid, work, "DeployToDevice");
}

JsonValueResult DeviceHandler::EvalDeviceFunction(std::uint32_t pid, const std::string& name) {
  JsonValueResult out;
  (void)Run(
      pid,
      [&] {
        auto r = Legacy()->EvalDeviceFunctionToJson(pid, name);
        if (r) out.first = *r;
        else out.second = r.error();
      },
      "ExecuteDeviceFunction");
  return out;
}

JsonValueResult DeviceHandler::EvalDeviceFunctionWithParams(std::uint32_t pid, const std::string& name,
                                                            const std::vector<nlohmann::json>& params) {
  JsonValueResult out;
  (void)Run(
      pid,
      [&] {
        auto r = Legacy()->EvalDeviceFunctionToJsonWithParams(pid, name, params);
        if (r) out.first = *r;
        else out.second = r.error();
      },
      "ExecuteDeviceFunction");
  return out;
}

std::string DeviceHandler::ExecuteCommand(std::uint32_t pid, const std::string& command) {
  base::LogDebug("PID: %d, command: %s\n", pid, command);
  std::string out;
  (void)Run(
      pid,
      [&] {
        auto r = Legacy()->ReadFromDevice(pid, command);
        if (r) out = *r;
        else base::LogError("error reading from device %d: %s", pid, r.error().Text());
      },
      "ExecuteCommand");
  return out;
}

std::string DeviceHandler::ExecuteWriteCommand(std::uint32_t pid, const std::string& command) {
  base::LogDebug("Write.  PID: %d, command: %s\n", pid, command);
  std::string out;
  (void)Run(
      pid,
      [&] {
        LogIfFailed(Legacy()->WriteToDevice(pid, command, true), "error writing to device");
        out = "{}";
      },
      "ExecuteWriteCommand");
  return out;
}

base::Result<std::uint8_t> DeviceHandler::GetCachedTypeId(std::uint32_t pid) {
  std::lock_guard g(typeIdMu);
  auto it = typeIds.find(pid);
  return it == typeIds.end() ? std::uint8_t{0} : it->second;
}

base::Result<std::string> DeviceHandler::IsValidDeviceFunctionForSubApps(const std::string& name) {
  auto it = kSubAppFunctions.find(name);
  if (it != kSubAppFunctions.end()) return it->second;
  base::LogError("IsValidDeviceFunctionForSubApps: %s", "No such function");
  return base::Fail("No such function");
}

base::Status DeviceHandler::PlayMacro(std::uint32_t pid, const std::vector<DeviceEvent>& events) {
  return Run(
      pid,
      [&] {
        auto eventsJson = base::JsonMarshal(events);
        if (!eventsJson) throw eventsJson.error();
        const std::string none = "{\"type\":0,\"num_repeat\":0,\"repeat_delay\":0}";
        deployMacros(pid, {MacroBindingWithEvents{"", none, none, *eventsJson, false, ""}}, kPlayMacroCommand);
      },
      "PlayMacro");
}

std::pair<std::string, bool> DeviceHandler::ReadDeviceFirmwareVersion(std::uint32_t pid) {
  std::pair<std::string, bool> out{"", false};
  (void)Run(
      pid,
      [&] {
        auto r = Legacy()->ReadDeviceFirmwareVersion(pid);
        if (!r) throw r.error();
        out = *r;
      },
      "ReadFirmwareVersion");
  return out;
}

base::Status DeviceHandler::SetDeviceType(std::uint32_t pid, std::uint8_t typeId) {
  return CallDeviceSupport(
      pid,
      [&]() -> base::Status {
        const std::string settings = "{\"device_type\": {\"id\": " + std::to_string(typeId) + "}}";
        if (auto st = Legacy()->WriteToDevice(pid, settings, true); !st) return st;
        CacheTypeId(pid, typeId);
        return {};
      },
      "SetDeviceType");
}

base::Status DeviceHandler::UpdateFirmware(std::uint32_t pid, const std::string& path) {
  if (path.empty()) return base::Fail(base::Errorf("no firmware file path provided for PID: %d", pid));
  (void)Run(
      pid,
      [&] {
        if (auto id = Legacy()->GetCachedTypeId(pid)) CacheTypeId(pid, *id);
      },
      "Getting cached type ID before flashing firmware");
  const std::string settings = FirmwareUpdateSettings(path);
  std::lock_guard g(firmwareTasksMu);
  firmwareTasks.push_back(base::StartTask("Flashing Firmware", [pid, settings] {
    (void)Run(
        pid, [&] { LogIfFailed(Legacy()->WriteToDevice(pid, settings, true), "error flashing firmware"); },
        "Flashing Firmware");
  }));
  return {};
}

void JoinFirmwareTasks() {
  std::vector<base::Task> tasks;
  {
    std::lock_guard g(firmwareTasksMu);
    tasks = std::move(firmwareTasks);
    firmwareTasks.clear();
  }
  for (auto& t : tasks) t.Join();
}

void RegisterDeviceHandlerBuiltins() {
  parenth::MakePrimitiveFunction("if-deploying", "1", [](parenth::Data* args, parenth::SymbolTableFrame*)
                                                          -> base::Result<parenth::DataPtr> {
    parenth::Data* pid = parenth::Car(args);
    if (!pid || pid->Type != parenth::IntegerType) return base::Fail("Product ID must be an integer");
    // Looks only: game code cannot grow the lock table.
    auto lock = FindPidLock(parenth::IntegerValue(pid));
    return parenth::DataPtr(parenth::BooleanWithValue(lock && lock->IsLocked()));
  });
}

}  // namespace core::device
