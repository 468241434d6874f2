// The handler facade over the fixture device file: the pause and resume around the work, admin
// mode, panics, the onboard-slot paths of a deployment, the firmware settings and `if-deploying`.
#include "core/device/handler.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/device/device_lock.h"
#include "core/device/support/functions.h"
#include "core/device/tests/facade_testing.h"

namespace core::device {
namespace handler_test {

using testing::kFacadePid;

class OrderLog {
 public:
  void Note(std::string s) {
    std::lock_guard g(mu_);
    entries_.push_back(std::move(s));
  }
  std::vector<std::string> Entries() {
    std::lock_guard g(mu_);
    return entries_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> entries_;
};

class RecordingGames : public GameEventsLockoutI {
 public:
  explicit RecordingGames(std::shared_ptr<OrderLog> log) : log_(std::move(log)) {}
  bool IsAnyGameInitialized() override { return false; }
  bool IsTemporarilyLocked(std::uint32_t) override { return false; }
  void ReinitializeActiveGames() override { log_->Note("reinit games"); }
  void TemporaryLock(std::uint32_t) override { log_->Note("lock out"); }
  void UnlockTemporaryLock(std::uint32_t) override { log_->Note("unlock"); }

 private:
  std::shared_ptr<OrderLog> log_;
};

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Lisp("(set! facade-log '()) (set! switch-fails #f) (set! clear-count 0)");
    f.driver->Script.clear();
    f.driver->NextCode = 0;
    f.config->AdminApis = false;
    f.decl->PauseGlimSyncAndVyrelDuringDeploy = false;
    f.decl->OnboardProfiles = false;
    SetGameEventsLockout(std::make_shared<RecordingGames>(log));
    support::SetGlimSyncControlLoop([this](const support::GlimSyncControlEvent& e) -> base::Status {
      log->Note(std::string(e.EventType == support::kGlimSyncPauseHandle ? "pause " : "resume ") +
                std::to_string(e.DeviceHandle));
      if (failPause == e.DeviceHandle && e.EventType == support::kGlimSyncPauseHandle) return base::Fail("busy");
      return {};
    });
  }
  void TearDown() override {
    support::SetGlimSyncControlLoop(nullptr);
    SetGameEventsLockout(nullptr);
    f.config->AdminApis = false;
  }
  // Writes of the "mode" API (library type 0, chunk 0) since `from`.
  int ModeWrites(std::size_t from) {
    auto calls = f.driver->Calls();
    int n = 0;
    for (std::size_t i = from; i < calls.size(); ++i) n += calls[i].Op == "Write" && calls[i].LibraryType == 0;
    return n;
  }

  testing::Facade& f = testing::TheFacade();
  std::shared_ptr<OrderLog> log = std::make_shared<OrderLog>();
  std::uint32_t failPause = 0;
  DeviceHandler handler;
};

TEST_F(HandlerTest, PausesEachHandleLocksOutThenResumesInTheSameOrder) {
  f.decl->PauseGlimSyncAndVyrelDuringDeploy = true;
  auto st = handler.CallFunctionWithLock(kFacadePid, [&] {
    log->Note("work");
    EXPECT_TRUE(GetPidLock(kFacadePid)->IsLocked());
  });
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(log->Entries(), (std::vector<std::string>{"pause 7", "pause 8", "lock out", "work", "unlock", "resume 7",
                                                      "resume 8"}));
  EXPECT_FALSE(GetPidLock(kFacadePid)->IsLocked());

  // A handle whose pause failed is not resumed.
  failPause = 7;
  log = std::make_shared<OrderLog>();
  SetGameEventsLockout(std::make_shared<RecordingGames>(log));
  ASSERT_TRUE(handler.CallFunctionWithLock(kFacadePid, [&] { log->Note("work"); }).has_value());
  EXPECT_EQ(log->Entries(),
            (std::vector<std::string>{"pause 7", "pause 8", "lock out", "work", "unlock", "resume 8"}));
}

TEST_F(HandlerTest, NoPauseWhenTheDeclarationDoesNotAskAndUnknownIdsFail) {
  ASSERT_TRUE(handler.CallFunctionWithLock(kFacadePid, [&] { log->Note("work"); }).has_value());
  EXPECT_EQ(log->Entries(), std::vector<std::string>{"work"});
  bool ran = false;
  auto st = handler.CallFunctionWithLock(0x0BAD0001, [&] { ran = true; });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "could not find device or app with ID " + std::to_string(0x0BAD0001));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(GetPidLock(0x0BAD0001)->IsLocked());
}

TEST_F(HandlerTest, APanicBecomesTheErrorAndTheLockIsReleased) {
  f.decl->PauseGlimSyncAndVyrelDuringDeploy = true;
  auto st = handler.CallFunctionWithLock(kFacadePid, [] { throw std::runtime_error("boom"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "Run-time panic in CallFunctionWithLock: PID: " + std::to_string(kFacadePid) + " : boom");
  EXPECT_FALSE(GetPidLock(kFacadePid)->IsLocked());
  EXPECT_EQ(log->Entries().back(), "resume 8");
}

TEST_F(HandlerTest, AdminModeSkipsOnlyTheWork) {
  f.config->AdminApis = true;
  f.decl->PauseGlimSyncAndVyrelDuringDeploy = true;
  const std::size_t before = f.driver->Calls().size();
  EXPECT_EQ(handler.ExecuteWriteCommand(kFacadePid, R"({"mode": {"m": 9}})"), "");
  ASSERT_TRUE(handler.SetDeviceType(kFacadePid, 42).has_value());
  EXPECT_EQ(*handler.GetCachedTypeId(kFacadePid), 0);
  EXPECT_EQ(handler.ReadDeviceFirmwareVersion(kFacadePid), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(f.driver->Calls().size(), before);
  const auto entries = log->Entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "pause 7"), 3);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "resume 7"), 3);
}

TEST_F(HandlerTest, WritesTypeIdsAndSubAppFunctions) {
  const std::size_t before = f.driver->Calls().size();
  EXPECT_EQ(handler.ExecuteWriteCommand(kFacadePid, R"({"mode": {"m": 3}})"), "{}");
  EXPECT_EQ(ModeWrites(before), 2) << "both handles";

  EXPECT_EQ(*handler.GetCachedTypeId(0x77770001), 0);
  f.driver->NextCode = 0x3F17FA11;
  EXPECT_FALSE(handler.SetDeviceType(kFacadePid, 5).has_value()) << "the write's error";
  EXPECT_EQ(*handler.GetCachedTypeId(kFacadePid), 0) << "cached only after a successful write";
  f.driver->NextCode = 0;
  ASSERT_TRUE(handler.SetDeviceType(kFacadePid, 6).has_value());
  EXPECT_EQ(*handler.GetCachedTypeId(kFacadePid), 6);

  EXPECT_EQ(*handler.IsValidDeviceFunctionForSubApps("sidetone-enabled"), "set-sidetone-enabled");
  auto none = handler.IsValidDeviceFunctionForSubApps("volume");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "No such function");
}

TEST_F(HandlerTest, DeployToDeviceOnboardPaths) {
  f.decl->OnboardProfiles = true;
  ASSERT_TRUE(support::SetOnboardProfileConfig(kFacadePid, 2, "cfg-a").has_value());

  // A slot for the configuration: only sequences are written, then the switch.
  std::size_t before = f.driver->Calls().size();
  ASSERT_TRUE(handler.DeployToDevice(kFacadePid, "cfg-a", R"({"mode": {"m": 11}})", {}, {}, true, false).has_value());
  EXPECT_EQ(ModeWrites(before), 0);
  EXPECT_EQ(testing::Lisp("facade-log"), "((switch 2) post-deploy (post 2))");
  EXPECT_EQ(log->Entries().back(), "reinit games");

  // No slot: everything is written and the post-deploy hook gets -1.
  testing::Lisp("(set! facade-log '())");
  before = f.driver->Calls().size();
  ASSERT_TRUE(handler.DeployToDevice(kFacadePid, "cfg-b", R"({"mode": {"m": 12}})", {}, {}, true, false).has_value());
  EXPECT_EQ(ModeWrites(before), 2);
  EXPECT_EQ(testing::Lisp("facade-log"), "(post-deploy (post -1))");

  // A failing switch ends the work, after the binding task has finished.
  testing::Lisp("(set! facade-log '()) (set! switch-fails #t)");
  ASSERT_TRUE(handler.DeployToDevice(kFacadePid, "cfg-a", R"({"mode": {"m": 13}})", {}, {}, true, false).has_value());
  EXPECT_EQ(testing::Lisp("facade-log"), "()");
  EXPECT_EQ(testing::Lisp("clear-count"), "3") << "every binding task ran before its deployment returned";
  EXPECT_FALSE(GetPidLock(kFacadePid)->IsLocked());

  // Without post-deploy the slots are not looked at.
  testing::Lisp("(set! facade-log '())");
  before = f.driver->Calls().size();
  ASSERT_TRUE(handler.DeployToDevice(kFacadePid, "cfg-a", R"({"mode": {"m": 14}})", {}, {}, false, true).has_value());
  EXPECT_EQ(ModeWrites(before), 2);
  EXPECT_EQ(testing::Lisp("facade-log"), "()");
  f.decl->OnboardProfiles = false;
}

TEST_F(HandlerTest, DeployMacrosAndPlayMacroWriteTheirChunks) {
  const std::size_t before = f.driver->Calls().size();
  ASSERT_TRUE(handler.PlayMacro(kFacadePid, {{1, 7, 4, 0, 99}}).has_value());
  auto calls = f.driver->Calls();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls.back().Packet, (std::vector<std::uint8_t>{16, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                                            1, 7, 4, 0, 0, 0, 0, 0}));
  // A decoding failure is the operation's error.
  auto st = handler.DeployMacros(kFacadePid, {{"m", "{}", "", "[]", false, ""}});
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("Error in Unmarshalling of Macro Playback Options"), std::string::npos);
}

TEST_F(HandlerTest, IfDeployingTellsWhetherTheLockIsHeld) {
  auto inside = handler.EvalDeviceFunction(kFacadePid, "deploying-now");
  ASSERT_TRUE(inside.first.has_value()) << (inside.second ? inside.second->Text() : "");
  EXPECT_EQ(*inside.first, true);
  EXPECT_EQ(testing::Lisp("(if-deploying 1263968257)"), "#f");
  EXPECT_EQ(testing::Lisp("(if-deploying 3735928559)"), "#f");
  EXPECT_EQ(FindPidLock(3735928559), nullptr) << "no entry made";
  EXPECT_NE(testing::Lisp("(if-deploying \"x\")").find("Product ID must be an integer"), std::string::npos);
}

TEST(FirmwareSettings, PathsBecomeZeroPaddedNumberArrays) {
  auto count = [](const std::string& s) {
    auto j = nlohmann::json::parse(s);
    return j["fw_update"]["filename"].size();
  };
  EXPECT_EQ(count(FirmwareUpdateSettings(std::string(511, 'a'))), 512u);
  EXPECT_EQ(count(FirmwareUpdateSettings(std::string(600, 'a'))), 601u);
  EXPECT_TRUE(FirmwareUpdateSettings("/f").starts_with("{\"fw_update\": {\"filename\": [47,102,0,0,"));
  DeviceHandler handler;
  auto st = handler.UpdateFirmware(0x1234, "");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "no firmware file path provided for PID: 4660");
}

}  // namespace handler_test
}  // namespace core::device
