// The bridge as the hub runs it: the process-wide bridge over the real libKeyloom.so, the input
// event listener and the macro event recorder on a relay fake, and the library's simulated input
// source, whose keyboard and mouse reports are appended to their file as another process would.
// The library's state is process-wide: each test needs a process of its own (CTest runs them so).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/hid/testing/sim_input.h"
#include "tova/keyloom/deployment.h"
#include "tova/keyloom/event_recording.h"
#include "tova/keyloom/keyloom.h"
#include "tova/keyloom/listener.h"
#include "tova/keyloom/tests/fakes.h"

namespace tova::keyloom {
namespace library_test {

namespace fs = std::filesystem;
namespace kl = tova::keyloom;
using namespace std::chrono_literals;
using testing_fakes::FakeRelay;
using testing_fakes::Strings;

// The simulated devices' file: a boot keyboard and a boot mouse whose "input" lists grow.
fs::path& File() {
  static fs::path f;
  return f;
}
void Send(const std::string& device, const Strings& reports) {
  ASSERT_TRUE(::platform::hid::testing::AppendSimInput(File(), device, reports));
}

const Strings kPressA = {"00 00 04 00 00 00 00 00", "00 00 00 00 00 00 00 00"};

class KeyloomLibraryBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path dir = fs::temp_directory_path() / ("tova-keyloom-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    File() = dir / "devices.json";
    ASSERT_TRUE(::platform::hid::testing::WriteSimFile(File(), nlohmann::json::parse(R"({"pollMs": 10, "devices": [
      {"id": "kbd", "productId": "0x0101", "usages": [[1, 6]], "inputReportSize": 8, "input": []},
      {"id": "mouse", "productId": "0x0102", "usages": [[1, 2]], "inputReportSize": 6, "input": []}]})")));
    ::setenv("KVE_HID_SIM_FILE", File().c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(File().parent_path()); }

  void SetUp() override {
    recorder_ = std::make_shared<kl::EventsRecorder>(relay_, kl::Instance());
    kl::InitializeKeyloom(std::make_shared<kl::RealInputEventListener>(recorder_, relay_));
  }

  // Sends `reports` until a broadcast containing `answer` arrives: input sent before the
  // library's thread watches is lost. Then forgets what the probes brought.
  void Handshake(const std::string& device, const Strings& reports, const std::string& answer) {
    for (int i = 0; i < 200; ++i) {
      Send(device, reports);
      if (relay_->WaitForText(answer, 50ms)) break;
    }
    ASSERT_TRUE(relay_->WaitForText(answer, 1ms)) << "the library never answered";
    std::this_thread::sleep_for(150ms);  // what the probes still in flight bring
    relay_->Clear();
  }

  std::shared_ptr<FakeRelay> relay_ = std::make_shared<FakeRelay>();
  std::shared_ptr<kl::EventsRecorder> recorder_;
  kl::keyloomDeployment deployment_{kl::Instance()};
};

::keyloom::UniversalTrigger Trigger(std::string data, std::int64_t target) {
  ::keyloom::UniversalTrigger t;
  t.TriggerData = std::move(data);
  t.ResolvedTargetRef = target;
  return t;
}

TEST_F(KeyloomLibraryBridge, TriggersAndShortcutsReachTheServiceGroup) {
  ASSERT_TRUE(deployment_.AddUniversalTriggers(
      {Trigger(R"({"hidCode":4,"page":7,"type":2,"direction":1})", 42), Trigger(R"({"hidCode":2,"type":0,"direction":0})", 43)}));
  // Control+B as shortcut 70.
  ASSERT_TRUE(deployment_.SetKeyboardShortcut({70, R"({"hidCode":5,"page":7,"type":2,"direction":1,"modifiers":1})", ""}));
  Handshake("kbd", kPressA, "EVENT_KVE_COMMAND_BINDING");

  Send("kbd", kPressA);
  Send("kbd", {"01 00 05 00 00 00 00 00", "00 00 00 00 00 00 00 00", "00 00 05 00 00 00 00 00",
                      "00 00 00 00 00 00 00 00"});
  Send("mouse", {"02 00 00 00 00 00", "00 00 00 00 00 00"});
  EXPECT_EQ(relay_->WaitFor(3), (Strings{R"(ServiceGroup EVENT_KVE_COMMAND_BINDING {"CommandId":42})",
                                         R"(ServiceGroup EVENT_KEYBOARD_SHORTCUT {"ShortcutId":70})",
                                         R"(ServiceGroup EVENT_KVE_COMMAND_BINDING {"CommandId":43})"}));

  // Removed, the trigger fires no more; the shortcut stays.
  ASSERT_TRUE(deployment_.RemoveUniversalTriggers({Trigger(R"({"hidCode":2,"type":0,"direction":0})", 43)}));
  relay_->Clear();
  Send("mouse", {"02 00 00 00 00 00", "00 00 00 00 00 00"});
  Send("kbd", {"01 00 05 00 00 00 00 00", "00 00 00 00 00 00 00 00"});
  EXPECT_EQ(relay_->WaitFor(1), (Strings{R"(ServiceGroup EVENT_KEYBOARD_SHORTCUT {"ShortcutId":70})"}));
}

// With lighting sync V2 on, every press the listener sees is a lighting-sync event; off, none is.
TEST_F(KeyloomLibraryBridge, LightingSyncPressesFollowTheEventState) {
  // A key and a mouse trigger, so that the library watches both kinds of device.
  ASSERT_TRUE(deployment_.AddUniversalTriggers(
      {Trigger(R"({"hidCode":4,"page":7,"type":2,"direction":1})", 42), Trigger(R"({"hidCode":3,"type":0,"direction":1})", 44)}));
  ASSERT_EQ(kl::Instance()->SetEventState("glimSyncV2", true), 0u);
  Handshake("kbd", kPressA, "EVENT_KVE_COMMAND_BINDING");

  Send("kbd", {"00 00 05 00 00 00 00 00", "00 00 00 00 00 00 00 00"});
  Send("mouse", {"01 00 00 00 00 00", "00 00 00 00 00 00"});
  Strings seen = relay_->WaitFor(2);
  std::sort(seen.begin(), seen.end());  // each press is a task of its own
  EXPECT_EQ(seen, (Strings{R"(ServiceGroup EVENT_GLIMSYNC_TRIGGER {"type":0,"code":1})",
                           R"(ServiceGroup EVENT_GLIMSYNC_TRIGGER {"type":1,"code":5})"}));

  ASSERT_EQ(kl::Instance()->SetEventState("glimSyncV2", false), 0u);
  std::this_thread::sleep_for(100ms);
  relay_->Clear();
  Send("kbd", {"00 00 05 00 00 00 00 00", "00 00 00 00 00 00 00 00"});
  Send("kbd", kPressA);
  ASSERT_TRUE(relay_->WaitForText("EVENT_KVE_COMMAND_BINDING"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(relay_->Sent(), (Strings{R"(ServiceGroup EVENT_KVE_COMMAND_BINDING {"CommandId":42})"}));
}

// A recording hears the keyboard through the library's recording thread: a press, the pause,
// the release, numbered on.
TEST_F(KeyloomLibraryBridge, ARecordingStreamsTheLibrarysRawInput) {
  ASSERT_TRUE(recorder_->StartRecording(30s));
  Handshake("mouse", {"01 00 00 00 00 00", "00 00 00 00 00 00"}, "recordedDeviceEvent");

  Send("kbd", {"00 00 04 00 00 00 00 00"});
  ASSERT_TRUE(relay_->WaitForText(R"("extraData":1)"));
  std::this_thread::sleep_for(30ms);
  Send("kbd", {"00 00 00 00 00 00 00 00"});
  // The pause since the last probe, the press, the pause, the release.
  const Strings sent = relay_->WaitFor(4);
  ASSERT_EQ(sent.size(), 4u);
  std::vector<nlohmann::json> records;
  for (const auto& line : sent) {
    ASSERT_EQ(line.rfind("* recordedDeviceEvent ", 0), 0u) << line;
    records.push_back(nlohmann::json::parse(line.substr(std::string("* recordedDeviceEvent ").size())));
  }
  const auto first = records[0]["EventNum"].get<int>();
  EXPECT_GT(first, 1);  // the probes came first
  EXPECT_EQ(records[0]["type"], 4);
  EXPECT_EQ(records[1]["type"], 2);
  EXPECT_EQ(records[1]["page"], 7);
  EXPECT_EQ(records[1]["code"], 4);
  EXPECT_EQ(records[1]["extraData"], 1);
  EXPECT_EQ(records[2]["type"], 4);
  EXPECT_EQ(records[2]["extraData"].get<std::int64_t>(),
            records[3]["timestamp"].get<std::int64_t>() - records[1]["timestamp"].get<std::int64_t>());
  EXPECT_GE(records[2]["extraData"].get<int>(), 20);
  EXPECT_EQ(records[3]["type"], 2);
  EXPECT_EQ(records[3]["code"], 4);
  EXPECT_EQ(records[3]["extraData"], 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(records[i]["EventNum"], first + i);

  // Stopped, the library's recording thread is gone and nothing more is recorded.
  recorder_->StopRecording();
  EXPECT_FALSE(recorder_->IsRecording());
  relay_->Clear();
  Send("kbd", kPressA);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(relay_->Sent().empty());
}

}  // namespace library_test
}  // namespace tova::keyloom
