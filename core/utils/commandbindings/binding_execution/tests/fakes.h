// Fakes of the executor's services: each records what it was asked, in one shared journal, so a
// test reads the order of calls across services. The device-support fake keeps the JSON texts
// written per product id and answers capabilities from a table.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domains/configuration.h"
#include "core/domains/device.h"
#include "core/models/macro/macro.h"
#include "core/models/user/user.h"
#include "core/utils/commandbindings/binding_execution/interfaces.h"
#include "core/utils/commandbindings/binding_execution/services.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/timer.h"
#include "parenth/data.h"
#include "parenth/json.h"

namespace core::utils::commandbindings::binding_execution::testing {

// Polls `done` for up to ten seconds of real time.
template <class F>
bool Eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct Journal {
  mutable std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu);
    return lines;
  }
};

struct FakeConfigurations final : ConfigurationService {
  Journal& j;
  std::map<std::string, std::int64_t> deviceOf;  // found configurations and their devices
  std::vector<domains::Configuration> updated;
  explicit FakeConfigurations(Journal& journal) : j(journal) {}
  base::Status DeployConfiguration(const std::string& id, std::int64_t user, std::int64_t mark,
                                   const std::string& source) override {
    j.Add(base::Sprintf("deploy %s user %d mark %d source %s", id, user, mark, source));
    return base::Fail("deploys fail here; the others go on");
  }
  base::Result<domains::Configuration> FindNonDeleted(const std::string& id) override {
    auto found = deviceOf.find(id);
    if (found == deviceOf.end()) return base::Fail("No results from FindConfigurationById");
    domains::Configuration c;
    c.Id = id;
    c.DeviceId = found->second;
    return c;
  }
  base::Status UpdateAndDeploy(std::int64_t user, const std::string& source, const domains::Configuration& c) override {
    j.Add(base::Sprintf("update and deploy %s user %d source %s", c.Id, user, source));
    updated.push_back(c);
    return {};
  }
};

struct FakeUsers final : models::user::ServiceInterface {
  std::int64_t id = 7;  // 0: no current user
  base::Result<models::user::User> GetCurrent() override {
    if (id == 0) return base::Fail("no current user");
    models::user::User u;
    u.Id = id;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

struct FakePushes final : ClientPushes, tovaLoadoutsApiService, glimEventsService {
  Journal& j;
  explicit FakePushes(Journal& journal) : j(journal) {}
  base::Status SwitchConfigEvent(std::int64_t device, const std::string& config) override {
    j.Add(base::Sprintf("switchConfig %d %s", device, config));
    return {};
  }
  base::Result<bool> AddOrUpdateDrevonConfigToActiveLoadout(std::int64_t device, const std::string& config) override {
    j.Add(base::Sprintf("loadout %d %s", device, config));
    return true;
  }
  void RequestManualConfigDeployment(const std::string& config) override { j.Add("glim deploy " + config); }
};

struct FakeGames final : GameEvents {
  Journal& j;
  std::set<std::string> enabled;
  explicit FakeGames(Journal& journal) : j(journal) {}
  void Dispatch(const std::string& game, const std::string& event, parenth::Data* data) override {
    j.Add(base::Sprintf("dispatch %s %s %s", game, event, parenth::LispWithFramesToJsonString(data)));
  }
  base::Result<bool> IsGameEnabled(const std::string& game) override { return enabled.contains(game); }
  base::Status ToggleGameIntegrationGameEnabledInTova(const std::string& game, bool on) override {
    j.Add(base::Sprintf("game %s %t", game, on));
    return {};
  }
};

struct FakeHandler final : DeviceHandler {
  Journal& j;
  std::vector<std::vector<DeviceEvent>> played;
  std::function<void()> onPlay;  // runs before a play is recorded
  explicit FakeHandler(Journal& journal) : j(journal) {}
  base::Status PlayMacro(std::uint32_t pid, const std::vector<DeviceEvent>& events) override {
    if (onPlay) onPlay();
    j.Add(base::Sprintf("play %d", pid));
    played.push_back(events);
    return {};
  }
};

// Records by id; product ids are the records' ProductId.
struct FakeDevices final : DeviceRecords {
  std::map<std::int64_t, domains::Device> byId;
  void Add(std::int64_t id, std::int64_t pid, std::int64_t connectedPid = 0) {
    domains::Device d;
    d.Id = id;
    d.ProductId = pid;
    d.ConnectedProductId = connectedPid ? connectedPid : pid;
    byId[id] = d;
  }
  base::Result<domains::Device> Find(std::int64_t id) override {
    auto found = byId.find(id);
    if (found == byId.end()) return base::Fail(base::Sprintf("device not found: %d", id));
    return found->second;
  }
  base::Result<domains::Device> FindByProductId(std::int64_t pid) override {
    for (const auto& [id, d] : byId)
      if (d.ProductId == pid) return d;
    return base::Fail("no device of that product");
  }
};

struct FakeDeviceSupport final : deviceSupportWrapper {
  enum Kind { kKeySet = 1, kSingleKey = 2, kBlink = 4, kVibration = 8 };
  mutable std::mutex mu;
  std::map<std::uint32_t, int> kinds;
  std::vector<std::string> writes;  // "<pid> <json>"
  base::Status WriteToDevice(std::uint32_t pid, std::string_view json, bool force) override {
    std::lock_guard lock(mu);
    writes.push_back(base::Sprintf("%d %s%s", pid, json, force ? "" : " (not forced)"));
    return {};
  }
  bool Has(std::uint32_t pid, int kind) {
    std::lock_guard lock(mu);
    auto found = kinds.find(pid);
    return found != kinds.end() && (found->second & kind) != 0;
  }
  bool DeviceSupportsDirectWrite(std::uint32_t pid) override { return Has(pid, kKeySet); }
  bool DeviceSupportsSingleKeyDirectWrite(std::uint32_t pid) override { return Has(pid, kSingleKey); }
  bool DeviceSupportsKeyBlink(std::uint32_t pid) override { return Has(pid, kBlink); }
  bool DeviceSupportsPlayVibration(std::uint32_t pid) override { return Has(pid, kVibration); }
  std::vector<std::string> Writes() {
    std::lock_guard lock(mu);
    return writes;
  }
};

// The macro model: the handlers of the running recording, and the stored macros.
struct FakeMacros final : macroWrapper {
  Journal& j;
  std::mutex mu;
  RecordedEventHandler onEvent;
  RecordingStoppedHandler onStop;
  struct Stored {
    std::int64_t user;
    std::string name, events, options;
  };
  std::vector<Stored> stored;
  explicit FakeMacros(Journal& journal) : j(journal) {}
  void StartRecording(std::int64_t timeout, RecordedEventHandler e, RecordingStoppedHandler s) override {
    j.Add(base::Sprintf("start recording %d", timeout));
    std::lock_guard lock(mu);
    onEvent = std::move(e);
    onStop = std::move(s);
  }
  void StopRecording() override {
    j.Add("stop recording");
    std::lock_guard lock(mu);
    onEvent = nullptr;
    onStop = nullptr;
  }
  base::Result<std::string> Create(std::int64_t user, const std::string& name, const std::string& events,
                                   const std::string& options) override {
    std::lock_guard lock(mu);
    stored.push_back({user, name, events, options});
    return "macro-" + std::to_string(stored.size());
  }
  base::Status MarkAsNew(const std::string& id) override {
    j.Add("new " + id);
    return {};
  }
  // What the hub sends, as the event manager hands it to the handlers.
  base::Status Event(const nlohmann::json& data) {
    RecordedEventHandler h;
    {
      std::lock_guard lock(mu);
      h = onEvent;
    }
    return h ? h(data) : base::Fail("no recording");
  }
  base::Status Stop() {
    RecordingStoppedHandler h;
    {
      std::lock_guard lock(mu);
      h = onStop;
    }
    return h ? h() : base::Fail("no recording");
  }
  bool Recording() {
    std::lock_guard lock(mu);
    return static_cast<bool>(onEvent);
  }
};

struct FakeApps final : AppLauncher {
  Journal& j;
  explicit FakeApps(Journal& journal) : j(journal) {}
  base::Status LaunchApplication(const std::string& path, const std::vector<std::string>& args) override {
    std::string line = "launch " + path;
    for (const auto& a : args) line += " [" + a + "]";
    j.Add(line);
    return {};
  }
};

// Paste is Command-V (keys 227 and 25 of page 7).
struct FakeOSMacros final : models::macro::IOSMacros {
  bool none = false;
  std::optional<std::vector<DeviceEvent>> GetEventsForMacro(std::string_view type) override {
    if (none || type != "paste") return std::nullopt;
    return std::vector<DeviceEvent>{{2, 7, 227, 1, 0}, {2, 7, 25, 1, 0}, {2, 7, 25, 0, 0}, {2, 7, 227, 0, 0}};
  }
};

// Every fake, wired as the executor's services, with slots of their own.
struct Fakes {
  Journal journal;
  std::shared_ptr<FakeConfigurations> configurations = std::make_shared<FakeConfigurations>(journal);
  std::shared_ptr<FakeUsers> users = std::make_shared<FakeUsers>();
  std::shared_ptr<FakePushes> pushes = std::make_shared<FakePushes>(journal);
  std::shared_ptr<FakeGames> games = std::make_shared<FakeGames>(journal);
  std::shared_ptr<FakeHandler> handler = std::make_shared<FakeHandler>(journal);
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<FakeDeviceSupport> support = std::make_shared<FakeDeviceSupport>();
  std::shared_ptr<FakeMacros> macros = std::make_shared<FakeMacros>(journal);
  std::shared_ptr<FakeApps> apps = std::make_shared<FakeApps>(journal);
  FakeOSMacros osMacros;
  Interfaces slots;
  base::FakeClock clock;

  Services Make() {
    Services s;
    s.configurations = configurations;
    s.users = users;
    s.pushes = pushes;
    s.loadouts = pushes;
    s.glimEvents = pushes;
    s.games = games;
    s.handler = handler;
    s.devices = devices;
    s.deviceSupport = support;
    s.macros = macros;
    s.apps = apps;
    s.osMacros = &osMacros;
    s.interfaces = &slots;
    s.clock = &clock;
    return s;
  }
};

// The log lines at info level and above while it lives.
struct LogLines {
  std::shared_ptr<base::RecordingLogWriter> writer = std::make_shared<base::RecordingLogWriter>();
  LogLines() { base::DefaultLogger().AddFilter("binding execution test", base::LogLevel::kFinest, writer); }
  ~LogLines() { base::DefaultLogger().RemoveFilter("binding execution test"); }
  std::vector<std::string> Messages() {
    base::DefaultLogger().Flush();
    return writer->Messages();
  }
  bool Has(const std::string& line) {
    for (const auto& m : Messages())
      if (m == line) return true;
    return false;
  }
};

}  // namespace core::utils::commandbindings::binding_execution::testing
