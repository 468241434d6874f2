#include "core/utils/commandbindings/binding_execution/executor.h"

#include <chrono>

#include "core/db/device_tables.h"
#include "core/db/glim_sync.h"
#include "core/db/kve_commands.h"
#include "core/models/kve_command/kve_command.h"
#include "core/models/macro/macro.h"
#include "core/models/user/user.h"
#include "core/utils/commandbindings/binding_execution/interfaces.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/timer.h"
#include "parenth/json.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::utils::commandbindings::binding_execution {

namespace {

using models::kve_command::configDeployParams;

// A text macro's event list as its log lines show it: the count alone, "[9 events]". Its steps
// stay out of the log: they are the keys typed around the secret text.
struct EventsForLog {
  const std::vector<DeviceEvent>& events;
};
void FormatValue(base::FormatState& st, const EventsForLog& list) {
  st.Write(base::Sprintf("[%d events]", list.events.size()));
}

constexpr std::uint8_t kKeyEvent = 2;
constexpr std::uint8_t kButtonEvent = 0;
constexpr std::uint8_t kPauseEvent = 4;
constexpr std::uint32_t kKeyPause = 20;

DeviceEvent Pause(std::uint32_t ms) {
  DeviceEvent e;
  e.Function = kPauseEvent;
  e.Data = ms;
  return e;
}

std::uint32_t CombinedProductId(const core::device::driver::DeviceInfo& d) { return (d.VendorId << 16) | d.ProductId; }

// Shown in place of a text macro's parameters: they hold the typed text.
std::string Redacted(const std::string& params) { return base::Sprintf("<%d bytes>", params.size()); }

}  // namespace

service::service(Services services, std::shared_ptr<CommandBindingQueue> queue)
    : services_(std::move(services)),
      queue_(queue ? std::move(queue) : CommandBindingChannel()),
      writer_{*services_.devices, *services_.deviceSupport},
      recording_(RecordingContext{services_, clock(), tasks_, stop_.get_token()}) {}

service::~service() {
  stop_.request_stop();
  (void)queue_->Close();
  Join();
  // Launches may wait on their application for long: they hold only what they were given.
  (void)tasks_.WaitFor(std::chrono::seconds(5));
}

Interfaces& service::slots() { return services_.interfaces ? *services_.interfaces : Installed(); }
base::Clock& service::clock() { return services_.clock ? *services_.clock : base::SystemClock(); }

void service::startTask(const std::string& name, std::function<void()> fn) {
  tasks_.Start(name, [name, fn = std::move(fn)] { panicprotection::CallWithPanicProtection(fn, name, false); });
}

void service::Start() {
  loop_ = panicprotection::CallWithPanicProtectionInNewTask([this] { execLoop(); }, "binding execution loop", false);
}

void service::Shutdown() {
  base::LogInfo("Shutting down command binding executor");
  (void)queue_->Close();
}

void service::Join() { loop_.Join(); }

void service::execLoop() {
  base::LogInfo("Beginning KVE command binding execution loop");
  while (auto item = queue_->Receive()) {
    if (item->Id == 0) continue;
    base::LogInfo("id on command binding channel: %#v", item->Id);
    auto command = db::FindKveCommandByLocalId(item->Id);
    // A local id whose command is gone is no command to run, as a failed look-up is not.
    if (!command || command->Id.empty()) {
      base::LogError("Error retrieving kve command binding for local id %d", item->Id);
      continue;
    }
    // A failure inside one command ends that command, not the loop every binding waits on.
    panicprotection::CallWithPanicProtection([&] { run(*command, item->Device); }, "binding execution loop", false);
  }
}

void service::run(const domains::KveCommand& command, const FiringInterface& device) {
  const std::string& type = command.CommandType;
  if (type == domains::kCommandLaunchApplication) {
    // The task holds only the launcher: the application may outlive the executor.
    startTask("kve command: launch app", [apps = services_.apps, path = command.Path, params = command.Params] {
      LaunchWith(*apps, path, params);
    });
  } else if (type == domains::kCommandDeployConfigs) {
    deployConfigs(command.Params);
  } else if (type == domains::kCommandCooldownTimer) {
    cooldownTimer(device, command.Params, command.Id);
  } else if (type == domains::kCommandTactileCooldownTimer) {
    tactileCooldownTimer(command.Params, command.Id);
  } else if (type == domains::kCommandTextMacro) {
    textMacro(device, command.Params);
  } else if (type == domains::kCommandToggleRecording) {
    if (auto st = recordMacroToggle(command.Params); !st) base::LogError("%s", st.error());
  } else if (type == domains::kCommandGameEvent) {
    dispatchGameEvent(command.Params);
  } else if (type == domains::kCommandToggleDrevonApps) {
    toggleDrevonApps(command.Params);
  } else {
    base::LogError("Invalid KVE Command type: %#v for command with id: %#v, params: %#v, path: %#v", type, command.Id,
                   command.Params, command.Path);
  }
}

std::vector<std::string> service::SplitLaunchArguments(const std::string& params) {
  std::vector<std::string> args;
  if (params.empty()) return args;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = params.find(' ', start);
    if (blank == std::string::npos) {
      args.push_back(params.substr(start));
      return args;
    }
    args.push_back(params.substr(start, blank - start));
    start = blank + 1;
  }
}

void service::LaunchWith(AppLauncher& apps, const std::string& path, const std::string& params) {
  const auto args = SplitLaunchArguments(params);
  base::LogInfo("Executing app launch with path: %#v, and final args: %#v", path, args);
  (void)apps.LaunchApplication(path, args);
}

void service::launchApp(const std::string& path, const std::string& params) { LaunchWith(*services_.apps, path, params); }

void service::deployConfigs(const std::string& params) {
  base::LogInfo("Executing KVE command binding to deploy configs: %#v", params);
  configDeployParams p;
  if (auto st = base::JsonUnmarshal(params, p); !st) {
    base::LogDebug("Unmarshaling params failed in deployConfigs with error :%#v", st.error().Text());
    return;
  }
  auto user = services_.users->GetCurrent();
  if (!user) {
    base::LogDebug("Getting current user failed in deployConfigs with error :%#v", user.error().Text());
    return;
  }
  for (const auto& id : p.ConfigIds) {
    base::LogInfo("deploying config ID %s", id);
    (void)services_.configurations->DeployConfiguration(id, user->Id, 1, "command");
    auto config = services_.configurations->FindNonDeleted(id);
    if (!config) continue;
    (void)services_.pushes->SwitchConfigEvent(config->DeviceId, id);
    (void)services_.loadouts->AddOrUpdateDrevonConfigToActiveLoadout(config->DeviceId, id);
  }
  if (!p.GlimConfigId.empty()) {
    base::LogInfo("deploying Glim config ID %s", p.GlimConfigId);
    services_.glimEvents->RequestManualConfigDeployment(p.GlimConfigId);
  }
}

void service::dispatchGameEvent(const std::string& params) {
  base::LogInfo("dispatch game event, eventParams string: %s", params);
  gameEventParams p;
  if (auto st = base::JsonUnmarshal(params, p); !st) {
    base::LogError("Error unmarshaling game event param data from string: %s", params);
    return;
  }
  base::LogInfo("dispatch game event for params: %#v\n", p);
  auto frame = parenth::JsonStringToLispWithFrames(base::Sprintf(R"({"value":%d})", p.Value));
  if (!frame) {
    base::LogError("Error making the game event's data: %v", frame.error());
    return;
  }
  services_.games->Dispatch(p.Game, p.Event, frame->get());
}

std::vector<DeviceEvent> service::keypressToMacro(const std::vector<prePostKeycodes>& keys) {
  const std::size_t n = keys.size();
  std::vector<DeviceEvent> events(2 * n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    DeviceEvent press;
    press.Function = keys[i].Type == "key" ? kKeyEvent : kButtonEvent;
    press.Page = 1;
    press.Code = keys[i].Code;
    press.Data = 1;
    events[i] = press;
    press.Data = 0;
    events[2 * n - i] = press;
  }
  events[n] = Pause(kKeyPause);
  base::LogInfo("EVENTS: %v\n", EventsForLog{events});
  return events;
}

void service::textMacro(const FiringInterface& device, const std::string& params) {
  if (!device) {
    base::LogError("Text macro not triggered by device, aborting");
    return;
  }
  textMacroParams p;
  if (auto st = base::JsonUnmarshal(params, p); !st) {
    base::LogError("Error unmarshaling text macro data from string: %s", Redacted(params));
    return;
  }
  base::LogInfo("params: %#v\n", p);
  auto& osMacros = services_.osMacros ? *services_.osMacros : models::macro::OSMacrosInstance();
  auto paste = osMacros.GetEventsForMacro("paste");
  if (!paste || paste->empty()) return;
  if (auto st = slots().setClipboardText(p.Text); !st) {
    base::LogError("Error copying text to system clipboard: %s", st.error());
    return;
  }
  std::vector<DeviceEvent> events = keypressToMacro(p.PreTextEvents);
  events.push_back(Pause(p.Delay));
  events.insert(events.end(), paste->begin(), paste->end());
  events.push_back(Pause(p.Delay));
  const auto post = keypressToMacro(p.PostTextEvents);
  events.insert(events.end(), post.begin(), post.end());
  base::LogInfo("send macro data to driver: %v", EventsForLog{events});
  (void)services_.handler->PlayMacro(CombinedProductId(*device), events);
}

base::Result<bool> service::isOn(const drevonAppToggleItem& item) {
  if (item.IsGlimSync) return db::IsGlimSyncEnabled();
  if (item.IsImageSync) return db::IsImageSyncEnabled();
  if (!item.LaunchableAppId.empty()) {
    auto app = db::GetLaunchableDrevonAppById(item.LaunchableAppId);
    if (!app) return std::unexpected(app.error());
    return app->Launched;
  }
  if (!item.VyrelGameName.empty()) return services_.games->IsGameEnabled(item.VyrelGameName);
  return false;
}

base::Status service::switchItem(const drevonAppToggleItem& item, bool on) {
  Interfaces& s = slots();
  if (item.IsGlimSync) return on ? s.enableGlimSync() : s.disableGlimSync();
  if (item.IsImageSync) return on ? s.enableImageSync() : s.disableImageSync();
  if (!item.LaunchableAppId.empty()) {
    return on ? s.launchDrevonApp(item.LaunchableAppId) : s.stopDrevonApp(item.LaunchableAppId);
  }
  if (!item.VyrelGameName.empty()) return services_.games->ToggleGameIntegrationGameEnabledInTova(item.VyrelGameName, on);
  return {};
}

void service::toggleDrevonApps(const std::string& params) {
  base::LogInfo("toggle drevon apps, eventParams string: %s", params);
  toggleDrevonAppsParams p;
  if (auto st = base::JsonUnmarshal(params, p); !st) {
    base::LogError("Error unmarshaling toggle drevon apps param data from string: %s", params);
    return;
  }
  base::LogInfo("toggle drevon apps for params: %#v\n", p);
  for (const auto& item : p.Toggle) {
    auto on = isOn(item);
    if (!on) {
      base::LogError("Error checking toggle item currently enabled during toggle drevon apps binding: %s", on.error());
      continue;
    }
    (*on ? p.Off : p.On).push_back(item);
  }
  for (const auto& item : p.Off) {
    if (auto st = switchItem(item, false); !st) {
      base::LogError("Error turning off item during toggle drevon apps binding: %s", st.error());
    }
  }
  for (const auto& item : p.On) {
    if (auto st = switchItem(item, true); !st) {
      base::LogError("Error turning on item during toggle drevon apps binding: %s", st.error());
    }
  }
}

std::shared_ptr<service> Initialize(Services services, std::shared_ptr<CommandBindingQueue> queue) {
  auto users = services.users;
  auto executor = std::make_shared<service>(std::move(services), std::move(queue));
  panicprotection::CallWithPanicProtection(
      [&] {
        if (auto st = models::kve_command::normalizeKveCommands(*users); !st) {
          base::LogError("Error normalizing KVE commands during initialization: %s", st.error());
        }
      },
      "KVE command normalization", false);
  executor->Start();
  return executor;
}

}  // namespace core::utils::commandbindings::binding_execution
