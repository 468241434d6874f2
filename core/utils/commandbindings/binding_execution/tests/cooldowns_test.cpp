// Cooldowns of key colours and vibrations on a fake clock, and the direct writes they make.
#include <gtest/gtest.h>

#include "core/db/configurations.h"
#include "core/db/kve_commands.h"
#include "core/db/tests/command_fixture.h"
#include "core/utils/commandbindings/binding_execution/executor.h"
#include "core/utils/commandbindings/binding_execution/tests/fakes.h"

namespace core::utils::commandbindings::binding_execution {
namespace cooldowns_test {

using namespace std::chrono_literals;
using testing::FakeDeviceSupport;
using testing::Fakes;
using testing::LogLines;

constexpr std::uint32_t kSinglePid = (0x4B56u << 16) | 2u;  // device 21: single-key writes and vibration
constexpr std::uint32_t kSetPid = (0x4B56u << 16) | 3u;     // device 22: key-set writes only
constexpr std::uint32_t kPlainPid = (0x4B56u << 16) | 4u;   // device 23: none

core::device::driver::DeviceInfo Interface(std::uint32_t product) {
  core::device::driver::DeviceInfo d;
  d.VendorId = 0x4B56;
  d.ProductId = product;
  return d;
}

const char* kRedThenGreen = R"({"readyColor":{"r":0,"g":255,"b":0},"cooldownColor":{"r":255,"g":0,"b":0},"ms":3000,"codes":[4,5]})";

class Cooldowns : public ::testing::Test {
 protected:
  Cooldowns() {
    fakes_.devices->Add(21, kSinglePid);
    fakes_.devices->Add(22, kSetPid);
    fakes_.devices->Add(23, kPlainPid);
    fakes_.support->kinds = {{kSinglePid, FakeDeviceSupport::kSingleKey | FakeDeviceSupport::kKeySet | FakeDeviceSupport::kVibration},
                             {kSetPid, FakeDeviceSupport::kKeySet}};
    executor_ = std::make_unique<service>(fakes_.Make(), std::make_shared<CommandBindingQueue>(1));
  }
  std::vector<std::string> Writes() { return fakes_.support->Writes(); }
  // Waits until `n` timer tasks sleep on the fake clock.
  void Sleeping(size_t n) { ASSERT_TRUE(fakes_.clock.WaitForWaiters(n)); }

  Fakes fakes_;
  LogLines logs_;
  std::unique_ptr<service> executor_;
};

std::string Key(std::uint32_t pid, int r, int g, int key) {
  return base::Sprintf(R"(%d {"key_direct_write": {"red":%d,"green":%d,"blue":0,"key":%d}})", pid, r, g, key);
}

TEST_F(Cooldowns, KeysShowTheCooldownColourThenTheReadyColourAndIgnorePressesMeanwhile) {
  executor_->cooldownTimer(Interface(2), kRedThenGreen, "cmd-1");
  Sleeping(1);
  EXPECT_EQ(Writes(), (std::vector<std::string>{Key(kSinglePid, 255, 0, 4), Key(kSinglePid, 255, 0, 5)}));
  executor_->cooldownTimer(Interface(2), kRedThenGreen, "cmd-1");
  fakes_.clock.Advance(2999ms);
  EXPECT_EQ(Writes().size(), 2u) << "a press during the cooldown does nothing";
  fakes_.clock.Advance(1ms);
  ASSERT_TRUE(testing::Eventually([&] { return Writes().size() == 4; }));
  EXPECT_EQ(Writes()[2], Key(kSinglePid, 0, 255, 4));
  EXPECT_EQ(Writes()[3], Key(kSinglePid, 0, 255, 5));
}

TEST_F(Cooldowns, AKeySetDeviceGetsAllTwoHundredFiftySixCodes) {
  executor_->cooldownTimer(Interface(3), kRedThenGreen, "cmd-2");
  std::string codes = "4,5,255";
  for (int i = 0; i < 253; ++i) codes += ",0";
  EXPECT_EQ(Writes(), (std::vector<std::string>{base::Sprintf(
                          R"(%d {"keys_direct_write": {"red":255,"green":0,"blue":0,"codes":[%s]}})", kSetPid, codes)}));
}

TEST_F(Cooldowns, ADeviceWithoutDirectWritesIsToldSo) {
  DeviceWriter writer{*fakes_.devices, *fakes_.support};
  auto st = writer.directWriteColorToDevice(23, {4, kCodesEnd}, 1, 2, 3);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "No command binding direct write integration for device with ID 23");
  EXPECT_TRUE(logs_.Has("Device with ID 23 does not yet support direct write integration through command bindings"));
  EXPECT_EQ(writer.setKeyToBlink(23, 30, true).error().Text(), "No command binding key blink for device with ID 23");
  EXPECT_TRUE(logs_.Has("Device with ID 23 does not yet support key blinkink"));
  EXPECT_EQ(writer.playSingleVibrationOnDevice(23, 9).error().Text(),
            "No command binding play vibration integration for device with ID 23");
  EXPECT_TRUE(Writes().empty());
}

TEST_F(Cooldowns, AVibrationComesOnceThePressesPause) {
  const std::string vibration =
      base::Sprintf(R"(%d {"play_vibration": {"length":1,"events":[{"action":0,"function":47}]}})", kSinglePid);
  const char* resetting = R"({"ms":1000,"id":47,"allow_reset":true,"target_device_id":21})";
  // Pressed every 500 ms for 3 s: each press starts the second again.
  for (int i = 0; i < 7; ++i) {
    if (i > 0) fakes_.clock.Advance(500ms);
    executor_->tactileCooldownTimer(resetting, "tactile-reset");
  }
  fakes_.clock.Advance(999ms);
  Sleeping(1);
  EXPECT_TRUE(Writes().empty());
  fakes_.clock.Advance(1ms);
  ASSERT_TRUE(testing::Eventually([&] { return Writes().size() == 1; })) << "1 s after the last press";
  EXPECT_EQ(Writes()[0], vibration);

  // Without reset the presses in between are ignored: 1 s after the first press.
  fakes_.support->writes.clear();
  const char* once = R"({"ms":1000,"id":47,"allow_reset":false,"target_device_id":21})";
  executor_->tactileCooldownTimer(once, "tactile-once");
  fakes_.clock.Advance(500ms);
  executor_->tactileCooldownTimer(once, "tactile-once");
  fakes_.clock.Advance(499ms);
  Sleeping(1);
  EXPECT_TRUE(Writes().empty());
  fakes_.clock.Advance(1ms);
  ASSERT_TRUE(testing::Eventually([&] { return Writes().size() == 1; }));
  EXPECT_EQ(Writes()[0], vibration);
  // The timer has ended: the next press starts a new one.
  ASSERT_TRUE(testing::Eventually([&] { return fakes_.clock.Waiters() == 0; }));
  executor_->tactileCooldownTimer(once, "tactile-once");
  fakes_.clock.Advance(1000ms);
  ASSERT_TRUE(testing::Eventually([&] { return Writes().size() == 2; }));
}

class RemoteCooldown : public db::testing::CommandStoreTest {};

TEST_F(RemoteCooldown, ATriggerFiredByTheHubFindsTheDeviceOfItsConfiguration) {
  Exec(R"(INSERT INTO devices(id, product_id, name, full_name, type, settings, undeployedsettings)
          VALUES (21, ?, 'pad', 'Pad', 0, '{}', '{}'))", dbconfig::Params(static_cast<std::int64_t>(kSinglePid)));
  auto config = db::CreateMutableConfiguration("Raid", 1, 21, 0, "{}", "{}", 0, "0", "", 0);
  ASSERT_TRUE(config);
  auto command = db::CreateKveCommand(1, "cooldown_timer", "cd", "", kRedThenGreen, 0);
  ASSERT_TRUE(command);
  keyloom::UniversalTrigger trigger;
  trigger.TargetRef = *command;
  trigger.TiedTo = 1;
  trigger.TieRef = *config;
  trigger.TriggerData = "{}";
  ASSERT_TRUE(db::CreateUniversalTrigger(trigger));

  Fakes fakes;
  fakes.devices->Add(21, kSinglePid);
  fakes.support->kinds = {{kSinglePid, FakeDeviceSupport::kSingleKey}};
  LogLines logs;
  {
    service executor(fakes.Make(), std::make_shared<CommandBindingQueue>(1));
    executor.cooldownTimer(std::nullopt, kRedThenGreen, *command);
    executor.cooldownTimer(std::nullopt, kRedThenGreen, "not-a-trigger");
  }
  EXPECT_EQ(fakes.support->Writes(), (std::vector<std::string>{Key(kSinglePid, 255, 0, 4), Key(kSinglePid, 255, 0, 5)}));
  EXPECT_TRUE(logs.Has("Error retrieving configuration tied to triggeredCommandId not-a-trigger"));
}

}  // namespace cooldowns_test
}  // namespace core::utils::commandbindings::binding_execution
