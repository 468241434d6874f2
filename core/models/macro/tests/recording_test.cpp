/*
 * Drives StartRecording and StopRecording against a fake event manager and a fake hub, both
 * installed as the process-wide instances. The fakes write down each registration and hub call in
 * order, and the manager keeps the handlers so the test can deliver events itself. The recording
 * state outlives the test, so it ends with a stop, which clears the handler ids, and then takes
 * the fakes out again.
 */
#include <gmock/gmock.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/models/macro/macro.h"
#include "core/utils/core_module_ipc/input_listener/input_listener.h"
#include "lib/base/log.h"
#include "shared/eventing/local_event_manager.h"

namespace core::models::macro {
namespace recording_test {

using ::testing::ElementsAre;

// Registrations as calls, with handlers kept so a test can deliver an event.
class RecordingEventManager : public eventing::IEventManager {
 public:
  std::vector<std::string> calls;
  std::map<std::string, eventing::HandlerFunc> handlers;  // by id
  int next = 0;
  // Ids count up and are not reused, so the number in a logged call tells which start made the
  // registration.
  std::string Register(std::string event, eventing::HandlerFunc handler) override {
    std::string id = "id" + std::to_string(++next);
    calls.push_back("register " + event + " " + id);
    handlers[id] = std::move(handler);
    return id;
  }
  // Dropping the handler makes the size of the map the number of live registrations.
  void Unregister(const std::string& event, const std::string& id) override {
    calls.push_back("unregister " + event + " " + id);
    handlers.erase(id);
  }
  void Shutdown() override {}
  void registerWithHandler(std::string, eventing::eventHandler) override {}
};

class FakeHub : public core::utils::core_module_ipc::ICoreModuleIPC {
 public:
  // Calls are noted before the failure is returned, so a refused request still shows up.
  std::vector<std::string> calls;
  bool fail = false;
  base::Status StartMacroRecording(std::int64_t timeout) override {
    calls.push_back("start " + std::to_string(timeout));
    if (fail) return base::Fail("hub down");
    return {};
  }
  base::Status StopMacroRecording() override {
    calls.push_back("stop");
    if (fail) return base::Fail("hub down");
    return {};
  }
  // The remaining overrides succeed without a note, which keeps the call list to start and stop.
  base::Status TovaInputListenerAddUniversalTriggers(const std::optional<std::vector<keyloom::UniversalTrigger>>&) override {
    return {};
  }
  base::Status TovaInputListenerRemoveUniversalTriggers(
      const std::optional<std::vector<keyloom::UniversalTrigger>>&) override {
    return {};
  }
  base::Status SetGlimSyncEventState(const std::string&, bool) override { return {}; }
  base::Status ToggleGameIntegrationGameEnabledInTova(const std::string&, bool) override { return {}; }
};

TEST(MacroRecording, StartAndStopRegisterOnceAndTellTheHub) {
  auto events = std::make_shared<RecordingEventManager>();
  auto hub = std::make_shared<FakeHub>();
  // Must come before the first StartRecording, which looks up both instances when it is called.
  eventing::SetProcessEventManager(events);
  core::utils::core_module_ipc::SetInputListenerInstance(hub);
  auto log = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("recording", base::LogLevel::kFinest, log);

  std::vector<std::string> got;
  int stops = 0;
  // Fails on purpose after storing the event: the error can only end up in the log, as the handler
  // has nobody to return it to.
  auto onEvent = [&](const nlohmann::json& data) -> base::Status {
    got.push_back(data.dump());
    return base::Fail("full");
  };
  auto onStop = [&]() -> base::Status {
    ++stops;
    return {};
  };
  StartRecording(120, onEvent, onStop);
  StartRecording(60, onEvent, onStop);  // the earlier handlers go first: no doubled events
  EXPECT_THAT(events->calls, ElementsAre("register recordedDeviceEvent id1", "register stoppedDeviceEventRecording id2",
                                         "unregister recordedDeviceEvent id1",
                                         "unregister stoppedDeviceEventRecording id2",
                                         "register recordedDeviceEvent id3", "register stoppedDeviceEventRecording id4"));
  // Fatal, because operator[] below would insert an empty handler for an id that is missing.
  ASSERT_EQ(events->handlers.size(), 2u);
  events->handlers["id3"](nlohmann::json{{"code", 4}});
  // The stop handler ignores its payload, so a null value will do.
  events->handlers["id4"](nullptr);
  EXPECT_THAT(got, ElementsAre(R"({"code":4})"));
  EXPECT_EQ(stops, 1);

  // Set only now, so both starts succeed and both stops fail. The handlers are unregistered all
  // the same, since that happens before the hub is asked.
  hub->fail = true;
  events->calls.clear();
  StopRecording();
  StopRecording();  // nothing left to unregister
  EXPECT_THAT(events->calls,
              ElementsAre("unregister recordedDeviceEvent id3", "unregister stoppedDeviceEventRecording id4"));
  // The second start reaches the hub with no stop in between, and the second stop is sent although
  // no handlers were left.
  EXPECT_THAT(hub->calls, ElementsAre("start 120", "start 60", "stop", "stop"));

  base::DefaultLogger().Flush();
  std::vector<std::string> errors;
  // Starting and stopping also write debug lines, so only the errors are compared.
  for (const auto& r : log->Records()) {
    if (r.level == base::LogLevel::kError) errors.push_back(r.message);
  }
  EXPECT_THAT(errors, ElementsAre("Device event recording event callback error: full",
                                  "Error stopping macro recording: hub down", "Error stopping macro recording: hub down"));
  base::DefaultLogger().RemoveFilter("recording");
  eventing::SetProcessEventManager(nullptr);
  core::utils::core_module_ipc::SetInputListenerInstance(nullptr);
}

}  // namespace recording_test
}  // namespace core::models::macro
