// Stand-ins for the configuration model's peers: the device-support view and the device records,
// and recording peers for the operations that write: the device handler, client pushes,
// analytics, universal triggers, the lighting syncer and the running games. The recording peers
// note their calls in one shared Calls log, in order, and fail the calls named in Calls::fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/support/service.h"
#include "core/device/tests/fake_device_handler.h"
#include "core/models/configuration/configuration.h"

namespace core::models::configuration::testing {

// The calls of the recording peers, in order. A call whose first word is in `fail` fails with
// "<word> failed".
class Calls {
 public:
  base::Status Note(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
    const std::string word = line.substr(0, line.find(' '));
    if (fail_.contains(word)) return base::Fail(word + " failed");
    return {};
  }
  void Fail(const std::string& word) {
    std::lock_guard lock(mu_);
    fail_.insert(word);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that start with `word`.
  std::vector<std::string> Of(const std::string& word) const {
    std::vector<std::string> out;
    for (const std::string& l : Lines()) {
      if (l.substr(0, l.find(' ')) == word) out.push_back(l);
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // No lines and no failing calls.
  void Reset() {
    std::lock_guard lock(mu_);
    lines_.clear();
    fail_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::set<std::string> fail_;
};

// Product ids with onboard profiles or a sync interface, and the slots of configurations. With
// `calls`, ActionIfPostDeployDisabled notes "PostDeployDisabled <pid>" and UpdateDeviceCachedSettings
// "CachedSettings <pid> <settings>". Declarations are looked up in `declarations`.
class FakeDeviceSupport : public deviceSupportService {
 public:
  std::set<std::uint32_t> onboard;
  std::set<std::uint32_t> sync;
  std::map<std::pair<std::uint32_t, std::string>, std::int64_t> slots;
  std::map<std::uint32_t, std::shared_ptr<core::device::support::DeviceDeclaration>> declarations;
  Calls* calls = nullptr;

  base::Status ActionIfPostDeployDisabled(std::uint32_t id) override {
    return calls ? calls->Note("PostDeployDisabled " + std::to_string(id)) : base::Status{};
  }
  core::device::support::JsonResult EvalDeviceFunctionToJsonWithParams(std::uint32_t, std::string_view,
                                                                       const std::vector<nlohmann::json>&) override {
    return {};
  }
  std::pair<std::vector<core::device::support::BindingTrigger>, std::optional<base::Error>> GetDeviceBindingTriggers(
      std::uint32_t) override {
    return {};
  }
  base::Result<std::shared_ptr<core::device::support::DeviceDeclaration>> GetDeviceWithPID(std::uint32_t id) override {
    auto it = declarations.find(id);
    if (it == declarations.end()) return base::Fail("no declaration");
    return it->second;
  }
  base::Result<std::int64_t> GetOnboardProfileSlot(std::uint32_t id, const std::string& configId) override {
    auto it = slots.find({id, configId});
    if (it == slots.end()) return base::Fail("configuration is in no slot");
    return it->second;
  }
  bool OnboardProfileEnabled(std::uint32_t id) override { return onboard.contains(id); }
  bool SyncDeviceDataEnabled(std::uint32_t id) override { return sync.contains(id); }
  base::Status UpdateDeviceCachedSettings(std::uint32_t id, std::string_view settings) override {
    return calls ? calls->Note("CachedSettings " + std::to_string(id) + " " + std::string(settings)) : base::Status{};
  }
};

// Device records by id; an unknown id fails.
class FakeDeviceModel : public deviceModel {
 public:
  std::map<std::int64_t, domains::Device> devices;
  base::Result<domains::Device> Find(std::int64_t deviceId) override {
    auto it = devices.find(deviceId);
    if (it == devices.end()) return base::Fail("device not found");
    return it->second;
  }
};

// Device writes: "DeployToDevice <pid> <config> post=<0|1> force=<0|1> macros=<n> commands=<n>",
// "DeployApplication <pid> <settings> force=<0|1>", "Eval <pid> <name> <params as JSON>".
// `during` runs inside DeployToDevice (a slow device, or a look at the store mid-write).
class RecordingDeviceHandler : public core::device::testing::FakeDeviceHandler {
 public:
  explicit RecordingDeviceHandler(Calls& calls) : calls_(calls) {}
  std::function<void(const std::string& configId)> during;

  base::Status DeployApplication(std::uint32_t pid, const std::string& settings, bool writeAll) override {
    return calls_.Note("DeployApplication " + std::to_string(pid) + " " + settings + " force=" + (writeAll ? "1" : "0"));
  }
  base::Status DeployToDevice(std::uint32_t pid, const std::string& configId, const std::string&,
                              const std::vector<core::device::MacroBindingWithEvents>& macros,
                              const std::vector<core::device::KveCommandBinding>& commands, bool runPostDeploy,
                              bool forceWriteAll) override {
    if (during) during(configId);
    return calls_.Note("DeployToDevice " + std::to_string(pid) + " " + configId + " post=" + (runPostDeploy ? "1" : "0") +
                       " force=" + (forceWriteAll ? "1" : "0") + " macros=" + std::to_string(macros.size()) +
                       " commands=" + std::to_string(commands.size()));
  }
  core::device::JsonValueResult EvalDeviceFunctionWithParams(std::uint32_t pid, const std::string& name,
                                                             const std::vector<nlohmann::json>& params) override {
    auto st = calls_.Note("Eval " + std::to_string(pid) + " " + name + " " + nlohmann::json(params).dump());
    if (!st) return {std::nullopt, st.error()};
    return {nlohmann::json(true), std::nullopt};
  }

 private:
  Calls& calls_;
};

// "OutOfSync <device>", "SwitchConfig <device> <config>", "SettingsChanged <config> <settings>",
// "ReloadConfigs <device>".
class RecordingPushes : public clientPushes {
 public:
  explicit RecordingPushes(Calls& calls) : calls_(calls) {}
  base::Status SwitchConfigEvent(std::int64_t deviceId, const std::string& configId) override {
    return calls_.Note("SwitchConfig " + std::to_string(deviceId) + " " + configId);
  }
  base::Status ConfigSettingsChanged(const configSettingsUpdate& change) override {
    return calls_.Note("SettingsChanged " + change.ConfigID + " " + change.Settings);
  }
  base::Status ConfigSettingsOutOfSync(std::int64_t deviceId) override {
    return calls_.Note("OutOfSync " + std::to_string(deviceId));
  }
  base::Status ReloadConfigs(std::int64_t deviceId) override { return calls_.Note("ReloadConfigs " + std::to_string(deviceId)); }

 private:
  Calls& calls_;
};

// "Track <event> <properties as JSON>" (an empty user id is checked here).
class RecordingAnalytics : public analyticsService {
 public:
  explicit RecordingAnalytics(Calls& calls) : calls_(calls) {}
  base::Status Track(const std::string& event, const std::string& userId,
                     const std::map<std::string, nlohmann::json>& properties) override {
    if (!userId.empty()) return calls_.Note("Track with a user id");
    return calls_.Note("Track " + event + " " + nlohmann::json(properties).dump());
  }

 private:
  Calls& calls_;
};

// "Triggers <device> <config>", "Rewrite <handle>", "ReinitializeGames".
class RecordingTriggers : public universalTriggerService {
 public:
  explicit RecordingTriggers(Calls& calls) : calls_(calls) {}
  base::Status LoadUniversalTriggersForConfig(const domains::Configuration& config) override {
    return calls_.Note("Triggers " + std::to_string(config.DeviceId) + " " + config.Id);
  }

 private:
  Calls& calls_;
};
class RecordingRewriter : public deviceRewriter {
 public:
  explicit RecordingRewriter(Calls& calls) : calls_(calls) {}
  base::Status MakeDeviceRewrite(std::uint32_t handle) override { return calls_.Note("Rewrite " + std::to_string(handle)); }

 private:
  Calls& calls_;
};
class RecordingGames : public activeGamesService {
 public:
  explicit RecordingGames(Calls& calls) : calls_(calls) {}
  void ReinitializeActiveGames() override { (void)calls_.Note("ReinitializeGames"); }

 private:
  Calls& calls_;
};

}  // namespace core::models::configuration::testing
