// Macro recording from a binding, through a fake macro model that hands the test the handlers
// the hub's events would reach, on a fake clock.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/db/configurations.h"
#include "core/db/tests/command_fixture.h"
#include "core/utils/commandbindings/binding_execution/executor.h"
#include "core/utils/commandbindings/binding_execution/tests/fakes.h"

namespace core::utils::commandbindings::binding_execution {
namespace recording_test {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::FakeDeviceSupport;
using testing::Fakes;
using testing::LogLines;

constexpr std::uint32_t kBoardPid = 0x4B560010;   // device 31, blinks its keys
constexpr std::uint32_t kBoardLive = 0x4B560011;  // its connected product id
constexpr std::uint32_t kMousePid = 0x4B560020;   // device 32

nlohmann::json Event(int type, int code, int down, int ts, int num) {
  return {{"type", type}, {"page", 7}, {"code", code}, {"extraData", down}, {"timestamp", ts}, {"EventNum", num}};
}

class Recording : public db::testing::CommandStoreTest {
 protected:
  void SetUp() override {
    CommandStoreTest::SetUp();
    fakes_.devices->Add(31, kBoardPid, kBoardLive);
    fakes_.devices->Add(32, kMousePid);
    fakes_.support->kinds = {{kBoardPid, FakeDeviceSupport::kBlink}};
    fakes_.slots.currentWindowTitle.Bind([] { return std::string("Editor"); });
    executor_ = std::make_unique<service>(fakes_.Make(), std::make_shared<CommandBindingQueue>(1));
  }
  void TearDown() override {
    executor_.reset();
    CommandStoreTest::TearDown();
  }
  base::Status Toggle(const std::string& params) { return executor_->recordMacroToggle(params); }
  nlohmann::json StoredEvents(size_t i = 0) { return nlohmann::json::parse(fakes_.macros->stored.at(i).events); }

  Fakes fakes_;
  LogLines logs_;
  std::unique_ptr<service> executor_;
};

TEST_F(Recording, APressedKeyNeverReleasedIsReleasedAtTheLastTimestamp) {
  ASSERT_TRUE(Toggle(R"({"device_id":31,"hid":30})"));
  EXPECT_EQ(fakes_.support->Writes(), (std::vector<std::string>{base::Sprintf(
                                          R"(%d {"set_key_blink": {"code":30,"blinkEnable":1}})", kBoardPid)}));
  // Out of order, as the event manager may hand them over; sorted by their numbers.
  ASSERT_TRUE(fakes_.macros->Event(Event(2, 5, 1, 40, 3)));
  ASSERT_TRUE(fakes_.macros->Event(Event(2, 4, 1, 10, 1)));
  ASSERT_TRUE(fakes_.macros->Event(Event(2, 4, 0, 20, 2)));
  ASSERT_TRUE(Toggle(R"({"device_id":31,"hid":30})"));
  ASSERT_EQ(fakes_.macros->stored.size(), 1u);
  EXPECT_EQ(fakes_.macros->stored[0].events,
            R"([{"type":2,"page":7,"code":4,"extraData":1,"timestamp":10,"EventNum":1},)"
            R"({"type":2,"page":7,"code":4,"extraData":0,"timestamp":20,"EventNum":2},)"
            R"({"type":2,"page":7,"code":5,"extraData":1,"timestamp":40,"EventNum":3},)"
            R"({"type":2,"page":7,"code":5,"extraData":0,"timestamp":40,"EventNum":0}])");
  EXPECT_EQ(fakes_.macros->stored[0].options, R"({"delay":15,"delayState":0})");
  EXPECT_EQ(fakes_.macros->stored[0].user, 7);
  EXPECT_TRUE(std::regex_match(fakes_.macros->stored[0].name, std::regex(R"(Editor \d\d-\d\d \d\d-\d\d-\d\d)")))
      << fakes_.macros->stored[0].name;
  EXPECT_EQ(fakes_.journal.Lines(),
            (std::vector<std::string>{"start recording 120", "stop recording", "new macro-1"}));
  EXPECT_EQ(fakes_.support->Writes().back(), base::Sprintf(R"(%d {"set_key_blink": {"code":30,"blinkEnable":0}})", kBoardPid));
}

TEST_F(Recording, TheTwoHundredFiftiethEventStopsTheRecordingWithoutIt) {
  ASSERT_TRUE(Toggle(R"({"device_id":32,"hid":-1})"));
  int n = 0;
  for (int i = 0; i < 124; ++i) {
    ASSERT_TRUE(fakes_.macros->Event(Event(2, 4, 1, n, n + 1)));
    ++n;
    ASSERT_TRUE(fakes_.macros->Event(Event(2, 4, 0, n, n + 1)));
    ++n;
  }
  ASSERT_TRUE(fakes_.macros->Event(Event(0, 1, 1, n, n + 1)));  // 249 events, one button held
  ++n;
  ASSERT_TRUE(fakes_.macros->Event(Event(2, 9, 1, n, n + 1)));  // the 250th counts the held button
  ASSERT_EQ(fakes_.macros->stored.size(), 1u);
  const auto events = StoredEvents();
  ASSERT_EQ(events.size(), 250u);
  EXPECT_EQ(events[248]["code"], 1);
  EXPECT_EQ(events[249], nlohmann::json::parse(R"({"type":0,"page":7,"code":1,"extraData":0,"timestamp":248,"EventNum":0})"));
  EXPECT_FALSE(fakes_.macros->Recording());
  // The next press starts a new recording rather than stopping one.
  ASSERT_TRUE(Toggle(R"({"device_id":32,"hid":-1})"));
  EXPECT_TRUE(fakes_.macros->Recording());
}

TEST_F(Recording, StopsThatStoreNothingOrBindForAnotherDevice) {
  // No events: nothing stored, no trigger recorded.
  ASSERT_TRUE(Toggle(R"({"device_id":31,"hid":-1})"));
  ASSERT_TRUE(Toggle(R"({"device_id":31,"hid":-1,"bind_key":true})"));
  EXPECT_TRUE(fakes_.macros->stored.empty());
  // bind_key from another device than the recorded one: stored, no trigger.
  ASSERT_TRUE(Toggle(R"({"device_id":31,"hid":-1})"));
  ASSERT_TRUE(fakes_.macros->Event(Event(2, 4, 1, 1, 1)));
  ASSERT_TRUE(Toggle(R"({"device_id":32,"hid":-1,"bind_key":true})"));
  EXPECT_EQ(fakes_.macros->stored.size(), 1u);
  EXPECT_EQ(fakes_.journal.Lines(),
            (std::vector<std::string>{"start recording 120", "stop recording", "start recording 120", "stop recording",
                                      "new macro-1"}));
  // A device that is not there changes nothing.
  auto st = Toggle(R"({"device_id":99})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "error getting device info for deviceId 63: device not found: 99");
  EXPECT_FALSE(fakes_.macros->Recording());
}

TEST_F(Recording, TheWholeDeviceBlinksEveryHalfSecondUntilTheStop) {
  const std::string on = base::Sprintf("%d %s", kBoardLive, kRedOn);
  const std::string off = base::Sprintf("%d %s", kBoardLive, kRedOff);
  ASSERT_TRUE(Toggle(R"({"device_id":31,"hid":0})"));
  ASSERT_TRUE(Eventually([&] { return fakes_.support->Writes().size() == 1; }));
  for (size_t i = 2; i <= 4; ++i) {
    ASSERT_TRUE(fakes_.clock.WaitForWaiters(1));
    fakes_.clock.Advance(500ms);
    ASSERT_TRUE(Eventually([&] { return fakes_.support->Writes().size() == i; }));
  }
  ASSERT_TRUE(Toggle(R"({"device_id":31,"hid":0})"));
  ASSERT_TRUE(Eventually([&] { return fakes_.support->Writes().size() == 5; }));
  EXPECT_EQ(fakes_.support->Writes(),
            (std::vector<std::string>{on, off, on, off, base::Sprintf("%d %s", kBoardLive, kResetIllumination)}));
}

// The user's active configuration of the keyboard gets the recorded trigger.
class TriggerRecording : public Recording {
 protected:
  void SetUp() override {
    Recording::SetUp();
    auto id = db::CreateMutableConfiguration("Active", 7, 31, 1, "{}", "{}", 0, "0", "", 0);
    ASSERT_TRUE(id);
    config_ = *id;
  }
  // Records one event, then stops with bind_key on the task the loop would use.
  base::Task StopAndBind() {
    EXPECT_TRUE(Toggle(R"({"device_id":31,"hid":0})"));
    EXPECT_TRUE(fakes_.macros->Event(Event(2, 4, 1, 1, 1)));
    return base::StartTask("stop and bind", [this] { EXPECT_TRUE(Toggle(R"({"device_id":31,"hid":0,"bind_key":true})")); });
  }
  std::string config_;
};

TEST_F(TriggerRecording, TheNextKeyBecomesTheNewMacrosTrigger) {
  base::Task loop = StopAndBind();
  // The recorder's own recording: other kinds are ignored, the first key is the trigger.
  ASSERT_TRUE(Eventually([&] { return fakes_.journal.Lines().size() == 4; }));
  ASSERT_TRUE(fakes_.macros->Event(Event(0, 1, 1, 5, 1)));
  ASSERT_TRUE(fakes_.macros->Event(Event(2, 30, 1, 6, 2)));
  loop.Join();
  ASSERT_EQ(fakes_.configurations->updated.size(), 1u);
  const auto& updated = fakes_.configurations->updated[0];
  EXPECT_EQ(updated.Id, config_);
  ASSERT_EQ(updated.Bindings.size(), 1u);
  EXPECT_EQ(updated.Bindings[0].TriggerData, R"({"hidCode":30,"page":1,"type":2,"direction":1})");
  EXPECT_EQ(updated.Bindings[0].PlaybackOptionsData, R"({"type": 0, "num_repeat": 1, "repeat_delay": 15})");
  EXPECT_EQ(updated.Bindings[0].Type, "macro");
  EXPECT_EQ(updated.Bindings[0].MacroId, "macro-1");
  EXPECT_EQ(fakes_.journal.Lines(),
            (std::vector<std::string>{"start recording 120", "stop recording", "new macro-1", "start recording 120",
                                      "stop recording", "update and deploy " + config_ + " user 7 source command"}));
  // The whole-device blink handed the lighting to the steady red, which reset it at the end.
  ASSERT_TRUE(Eventually([&] { return fakes_.support->Writes().size() == 3; }));
  EXPECT_EQ(fakes_.support->Writes()[1], base::Sprintf("%d %s", kBoardLive, kRedOn));
  EXPECT_EQ(fakes_.support->Writes()[2], base::Sprintf("%d %s", kBoardLive, kResetIllumination));
  for (const auto& line : logs_.Messages()) EXPECT_EQ(line.find("\"code\""), std::string::npos) << line;
}

TEST_F(TriggerRecording, AHubThatNeverStopsEndsTheWaitAfterItsTimeOut) {
  base::Task loop = StopAndBind();
  ASSERT_TRUE(Eventually([&] { return fakes_.journal.Lines().size() == 4; }));
  ASSERT_TRUE(fakes_.clock.WaitForWaiters(2));  // the wait and the steady red
  fakes_.clock.Advance(124s);
  EXPECT_TRUE(fakes_.macros->Recording());
  fakes_.clock.Advance(1s);
  loop.Join();
  EXPECT_FALSE(fakes_.macros->Recording());
  EXPECT_TRUE(fakes_.configurations->updated.empty());
  EXPECT_TRUE(logs_.Has("No recorded event keys found in slice"));
}

}  // namespace recording_test
}  // namespace core::utils::commandbindings::binding_execution
