#include "core/models/glim_sync/glim_sync.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/db/glim_sync.h"
#include "core/device/driver/bridge.h"
#include "core/utils/glimsync_executor/executor.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/timer.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::models::glim_sync {

namespace start_stop = glim_sync_start_stop;

namespace {

constexpr std::chrono::hours kActiveTrackPeriod{1};
constexpr std::string_view kNoSyncer = "the lighting syncer is not available";

::core::device::driver::MultiWriteBufferWithProtocol toDriverBuffers(const module_ipc::MultiWriteBufferWithProtocol& in) {
  ::core::device::driver::MultiWriteBufferWithProtocol out;
  out.MixesReadAndWriteChunks = in.MixesReadAndWriteChunks;
  out.NoPreempt = in.NoPreempt;
  for (const auto& b : in.WriteBuffers) out.WriteBuffers.push_back({b.Protocol, b.Buffer.Bytes.value_or(std::vector<std::uint8_t>{})});
  return out;
}

void putLE(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

nlohmann::json drevonAppProperty() { return {{"drevon_app", "glimSync"}}; }

}  // namespace

Offset PlacementOffset(std::int64_t deviceType, bool leftHanded) {
  switch (deviceType) {
    case 0: return leftHanded ? Offset{180, 0} : Offset{0, 0};
    case 1: return leftHanded ? Offset{85, 50} : Offset{1095, 50};
    case 3: return leftHanded ? Offset{460, 0} : Offset{280, 0};
    case 7: return leftHanded ? Offset{0, 0} : Offset{1010, 0};
    case 10: return leftHanded ? Offset{180, 300} : Offset{0, 300};
    case 12: return leftHanded ? Offset{0, 50} : Offset{0, 100};
    default: return {};
  }
}

std::vector<std::uint8_t> PackZones(const std::vector<module_ipc::GlimSyncZone>& zones) {
  std::vector<std::uint8_t> out;
  out.reserve(zones.size() * 20);
  for (const auto& z : zones) {
    putLE(out, z.X, 2);
    putLE(out, z.Y, 2);
    putLE(out, z.RedByteOffset, 4);
    putLE(out, z.GreenByteOffset, 4);
    putLE(out, z.BlueByteOffset, 4);
    putLE(out, z.BufferIndex, 4);
  }
  return out;
}

bool TypeEnabled(const domains::GlimSyncEnabledDeviceTypes& f, std::int64_t deviceType) {
  switch (deviceType) {
    case 3: return f.Headset;
    case 0: return f.Keyboard;
    case 10: return f.Monitor;
    case 1: return f.Mouse;
    case 7: return f.Mousepad;
    case 8: return f.Motherboard;
    case 11: return f.Speakers;
    case 9: return f.OtherRGB;
    default: return false;
  }
}

GlimSyncService::GlimSyncService(Services services) : services_(std::move(services)) {}

GlimSyncService::~GlimSyncService() {
  (void)playingStates_.Close();
  if (analytics_.Joinable()) analytics_.Join();
}

base::Status GlimSyncService::send(int type, std::uint32_t handle, std::any data) {
  start_stop::event e{type, handle, std::move(data)};
  if (services_.loop) return services_.loop(std::move(e));
  return start_stop::SendEvent(std::move(e));
}

void GlimSyncService::Initialize() {
  auto enabled = ::core::db::IsGlimSyncEnabled();
  if (!enabled) base::LogError("Error calling IsGlimSyncEnabled in initialization: %v", enabled.error());
  int state = enabled && *enabled ? 1 : 0;
  analytics_ = panicprotection::CallWithPanicProtectionInNewTask(
      [this, state](std::stop_token stop) {
        periodicTrack(state, stop);
      },
      "glim sync analytics", false);
}

void GlimSyncService::periodicTrack(int state, std::stop_token stop) {
  // The queue is closed however the task ends, so a later sender fails instead of waiting.
  struct CloseOnExit {
    base::Channel<int>& ch;
    ~CloseOnExit() { (void)ch.Close(); }
  } closer{playingStates_};
  auto next = std::chrono::steady_clock::now();  // the first timer fires at once
  while (!stop.stop_requested()) {
    if (state == 0) {
      auto v = playingStates_.Receive();
      if (!v) return;
      state = *v;
      next = std::chrono::steady_clock::now();
      continue;
    }
    auto wait = std::chrono::duration_cast<base::Duration>(next - std::chrono::steady_clock::now());
    if (wait < base::Duration::zero()) wait = base::Duration::zero();
    auto r = playingStates_.ReceiveFor(wait);
    if (r.ok()) {
      state = *r;
      next = std::chrono::steady_clock::now();
      continue;
    }
    if (r.status == base::RecvStatus::kClosed) return;
    if (services_.track) services_.track("Drevon App Active", drevonAppProperty());
    next = std::chrono::steady_clock::now() + kActiveTrackPeriod;
  }
}

void GlimSyncService::setPlayingState(int state) {
  if (!analytics_.Joinable()) return;  // not initialised: no analytics task to tell
  if (auto st = playingStates_.Send(state); !st) {
    base::LogError("Error handing the glim sync analytics task its state: %v", st.error());
  }
}

base::Status GlimSyncService::DeployCurrentSettings() {
  base::Status result;
  (void)panicprotection::CallWithPanicProtectionReturnErrorOnPanic(
      [&]() -> base::Status {
        domains::GlimSyncFullInfo info;
        if (auto st = ::core::db::GetGlimSync(info); !st) return result = st;
        auto syncer = services_.syncer();
        if (!syncer) return result = base::Fail(std::string(kNoSyncer));
        const auto& b = info.BaseEffect;
        if (auto st = syncer->SetBaseEffect(b.Sections, b.Duration, b.PropagationSpeed, b.FocalPoint.X, b.FocalPoint.Y,
                                            b.Scaling.X, b.Scaling.Y);
            !st) {
          return result = st;
        }
        const auto& t = info.TriggeredEffect;
        if (auto st = syncer->SetTriggeredEffect(t.Sections, t.Duration, t.PropagationSpeed, t.FocalPoint.X,
                                                 t.FocalPoint.Y, t.Scaling.X, t.Scaling.Y);
            !st) {
          return result = st;
        }
        const auto& i = info.IdleInfo.Effect;
        if (auto st = syncer->SetIdleTimeAndEffect(info.IdleInfo.Time, i.Sections, i.Duration, i.PropagationSpeed,
                                                   i.FocalPoint.X, i.FocalPoint.Y, i.Scaling.X, i.Scaling.Y);
            !st) {
          return result = st;
        }
        if (auto st = deployCurrentDevices(info.EnabledDevices, std::nullopt, true); !st) return result = st;
        if (auto st = syncer->SetTriggerModes(info.TriggerModes.MouseInput, info.TriggerModes.KeyboardInput); !st) {
          return result = st;
        }
        if (auto st = syncer->SetInactiveMode(info.InactiveMode.Enabled); !st) return result = st;
        return result = send(start_stop::eventPlayIfEnabled);
      },
      "glim sync deployment", false);
  // A failure inside ends the deployment with what had been recorded so far.
  return result;
}

base::Status GlimSyncService::deployCurrentDevices(const domains::GlimSyncEnabledDeviceTypes& flags,
                                                   const std::optional<domains::GlimSyncEnabledDeviceTypes>& previous,
                                                   bool removal) {
  auto userId = services_.users->CurrentUserId();
  if (!userId) return base::Fail(userId.error());
  auto devices = services_.users->UserDevices(*userId);
  if (!devices) return base::Fail(devices.error());
  std::vector<const domains::Device*> retry;
  for (const auto& d : *devices) {
    if (d.Connected == 0 || !d.SupportsGlimSync || d.IsCounterfeit) continue;
    if (TypeEnabled(flags, d.DeviceType)) {
      if (auto st = addDevice(d); !st) base::LogError("Error adding device to Glim Sync: %s", st.error());
      continue;
    }
    if (auto st = removeAndRedeploy(d, *userId, previous, flags, removal, false); !st) {
      base::LogError("Error removing device from Glim Sync: %s", st.error());
      retry.push_back(&d);
    }
  }
  for (const auto* d : retry) {
    if (auto st = removeAndRedeploy(*d, *userId, previous, flags, removal, true); !st) {
      base::LogError("Error retrying device removal from Glim Sync: %s", st.error());
    }
  }
  return {};
}

// The branch for a device of a type that does not take part: off the syncer, and its own
// configuration back when its type has just been switched off.
base::Status GlimSyncService::removeAndRedeploy(const domains::Device& d, std::int64_t userId,
                                                const std::optional<domains::GlimSyncEnabledDeviceTypes>& previous,
                                                const domains::GlimSyncEnabledDeviceTypes& flags, bool removal,
                                                bool retry) {
  if (removal) {
    if (auto st = removeDevice(d); !st) return st;
  }
  if (!previous || !TypeEnabled(*previous, d.DeviceType) || TypeEnabled(flags, d.DeviceType)) return {};
  const auto pid = static_cast<std::uint32_t>(d.ConnectedProductId);
  if (!services_.configs->AllowDeployingConfig(pid, d.Id, userId)) return {};
  if (auto st = services_.configs->ForceDeployLastDeployedConfiguration(d.Id, userId, retry, "glimsync"); !st) return st;
  if (pid != 0) return services_.devices->PostRedeploy(pid);
  return {};
}

base::Status GlimSyncService::addDevice(const domains::Device& device) {
  return services_.devices->ExecuteWithConfiguration(device, [&](const DeviceSyncConfig& config) -> base::Status {
    auto leftHanded = ::core::db::IsGlimSyncLeftHanded();
    if (!leftHanded) return base::Fail(leftHanded.error());
    const Offset offset = PlacementOffset(device.DeviceType, *leftHanded);
    const auto records = PackZones(config.Zones);
    const auto init = toDriverBuffers(config.CustomInitBuffers);
    const auto writes = toDriverBuffers(config.ZoneWriteBuffers);
    auto syncer = services_.syncer();
    if (!syncer) return base::Fail(std::string(kNoSyncer));
    base::Status result;
    for (std::uint32_t handle : config.Handles) {
      (void)send(start_stop::eventAddDevice, handle, std::any(device.Id));
      if (auto st = syncer->AddDevice(handle, offset.X, offset.Y, config.Step, config.CalculationOffset, init, writes,
                                      records, static_cast<std::uint32_t>(static_cast<std::int32_t>(config.Zones.size())),
                                      config.CanCoexistWithSequencer);
          !st) {
        result = st;
      }
      (void)send(start_stop::eventRepauseDevice, handle);
    }
    return result;
  });
}

base::Status GlimSyncService::removeDevice(const domains::Device& device) {
  base::LogInfo("Removing GlimSync device %s", device.FullName);
  auto handles = services_.devices->SyncedHandles(static_cast<std::uint32_t>(device.ConnectedProductId));
  if (!handles) return {};
  base::Status result;
  for (std::uint32_t handle : *handles) {
    if (auto st = send(start_stop::eventRemoveDevice, handle); !st) result = st;
  }
  return result;
}

base::Status GlimSyncService::EnableGlimSync() {
  if (auto st = send(start_stop::eventPlay); !st) return st;
  auto stored = ::core::db::SetGlimSyncEnabled(true);
  if (stored && services_.enabledChanged) (void)services_.enabledChanged(true);
  setPlayingState(1);
  if (services_.track) services_.track("Drevon App Enabled", drevonAppProperty());
  return stored;
}

base::Status GlimSyncService::DisableGlimSync() {
  auto shutdown = ShutdownGlimSync();
  if (auto st = ::core::db::SetGlimSyncEnabled(false); !st) return st;
  if (services_.enabledChanged) (void)services_.enabledChanged(false);
  setPlayingState(0);
  if (services_.track) services_.track("Drevon App Disabled", drevonAppProperty());
  return shutdown;
}

base::Status GlimSyncService::ShutdownGlimSync() {
  if (auto st = send(start_stop::eventStop); !st) return st;
  auto enabled = ::core::db::IsGlimSyncEnabled();
  if (enabled && !*enabled) return {};
  auto flags = ::core::db::GetGlimSyncEnabledDeviceInfo();
  if (!flags) return base::Fail(flags.error());
  return deployCurrentDevices(domains::GlimSyncEnabledDeviceTypes{}, *flags, false);
}

base::Status GlimSyncService::UpdateLeftHanded(bool leftHanded) {
  if (auto st = ::core::db::UpdateLeftHanded(leftHanded); !st) return st;
  return DeployCurrentSettings();
}

base::Status GlimSyncService::UpdateBaseEffect(const domains::GlimSyncEffect& e) {
  auto syncer = services_.syncer();
  if (!syncer) return base::Fail(std::string(kNoSyncer));
  if (auto st = syncer->SetBaseEffect(e.Sections, e.Duration, e.PropagationSpeed, e.FocalPoint.X,
                                                  e.FocalPoint.Y, e.Scaling.X, e.Scaling.Y);
      !st) {
    return st;
  }
  return ::core::db::updateEffectField(e, ::core::db::GlimSyncEffectColumn::kEffect);
}

base::Status GlimSyncService::UpdateTriggeredEffect(const domains::GlimSyncEffect& e) {
  auto syncer = services_.syncer();
  if (!syncer) return base::Fail(std::string(kNoSyncer));
  if (auto st = syncer->SetTriggeredEffect(e.Sections, e.Duration, e.PropagationSpeed, e.FocalPoint.X,
                                                       e.FocalPoint.Y, e.Scaling.X, e.Scaling.Y);
      !st) {
    return st;
  }
  return ::core::db::updateEffectField(e, ::core::db::GlimSyncEffectColumn::kTriggeredEffect);
}

base::Status GlimSyncService::UpdateIdleTimeAndEffect(std::uint32_t time, const domains::GlimSyncEffect& e) {
  auto syncer = services_.syncer();
  if (!syncer) return base::Fail(std::string(kNoSyncer));
  if (auto st = syncer->SetIdleTimeAndEffect(time, e.Sections, e.Duration, e.PropagationSpeed,
                                                         e.FocalPoint.X, e.FocalPoint.Y, e.Scaling.X, e.Scaling.Y);
      !st) {
    return st;
  }
  return ::core::db::UpdateIdleTimeAndEffect({time, e});
}

base::Status GlimSyncService::UpdateInactiveMode(bool enabled) {
  auto syncer = services_.syncer();
  if (!syncer) return base::Fail(std::string(kNoSyncer));
  if (auto st = syncer->SetInactiveMode(enabled ? 1 : 0); !st) return st;
  return ::core::db::UpdateInactiveMode({enabled});
}

base::Status GlimSyncService::UpdateTriggerModes(bool mouseInput, bool keyboardInput) {
  auto syncer = services_.syncer();
  if (!syncer) return base::Fail(std::string(kNoSyncer));
  if (auto st = syncer->SetTriggerModes(mouseInput ? 1 : 0, keyboardInput ? 1 : 0); !st) return st;
  return ::core::db::UpdateTriggerModes({mouseInput, keyboardInput});
}

base::Status GlimSyncService::UpdateDevices(const domains::GlimSyncEnabledDeviceTypes& devices) {
  auto previous = ::core::db::GetGlimSyncEnabledDeviceInfo();
  if (!previous) return base::Fail(previous.error());
  if (auto st = ::core::db::UpdateDevices(devices); !st) return st;
  return deployCurrentDevices(devices, *previous, true);
}

base::Status GlimSyncService::AddDeviceIfTypeEnabled(const domains::Device& device) {
  auto flags = ::core::db::GetGlimSyncEnabledDeviceInfo();
  if (!flags) return base::Fail(flags.error());
  if (TypeEnabled(*flags, device.DeviceType)) return addDevice(device);
  return {};
}

}  // namespace core::models::glim_sync
