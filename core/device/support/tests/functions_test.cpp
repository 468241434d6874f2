// Device functions by name, the JSON bridge, firmware compatibility and onboard-profile slots.
#include <gtest/gtest.h>

#include "core/device/support/functions.h"
#include "core/device/support/services.h"
#include "lib/base/format.h"
#include "core/device/support/tests/fakes.h"
#include "lib/base/task.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/parenth.h"

namespace core::device::support {
namespace functions_test {

constexpr std::uint32_t kId = 0x5A5B0001;

std::shared_ptr<DeviceDeclaration> Model() {
  static const bool loaded = [] {
    testing::EnsureDeviceLanguage();
    auto r = parenth::ProcessFileInEnvironment(testing::DataPath("functions.device"), parenth::GlobalEnvironment());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return true;
  }();
  (void)loaded;
  auto r = GetDeviceWithPIDAllowLazyLoad(kId);
  EXPECT_TRUE(r.has_value() && *r) << (r ? "absent" : r.error().Text());
  return r ? *r : nullptr;
}

TEST(DeviceFunctions, LookupOutcomes) {
  auto decl = Model();
  ASSERT_TRUE(decl);
  auto missing = EvalDeviceFunctionBase(decl.get(), "absent", nullptr, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "No function found named absent for device 0x5a5b0001.");
  auto optional = EvalDeviceFunctionBase(decl.get(), "absent", nullptr, false);
  ASSERT_TRUE(optional.has_value());
  EXPECT_TRUE(parenth::NilP(*optional));
  auto number = EvalDeviceFunctionBase(decl.get(), "not-a-function", nullptr, true);
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().Text(), "Symbol not-a-function is not a function, got Integer.");
  auto failing = EvalDeviceFunctionBase(decl.get(), "fails", nullptr, true);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().Text().rfind("Error evaluating Function fails for Device ", 0), 0u) << failing.error().Text();
  auto none = EvalDeviceFunctionBase(nullptr, "x", nullptr, true);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "Error getting self environment when running function x");
}

TEST(DeviceFunctions, GlobalFunctionRunsBelowTheDeclaration) {
  auto decl = Model();
  auto r = EvalDeviceFunctionBase(decl.get(), "global-reader", nullptr, true);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(parenth::StringValue(*r), "from-declaration");
}

TEST(DeviceFunctions, JsonBridge) {
  Model();
  auto r = EvalDeviceFunctionToJsonWithParams(kId, "echo-args", {nlohmann::json(1), nlohmann::json("x")});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, nlohmann::json::parse(R"([1,"x"])"));
  auto empty = EvalDeviceFunctionToJson(kId, "nothing");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
  auto unknown = EvalDeviceFunctionToJson(0x5A5B0FFF, "nothing");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "EvalDeviceFunctionToJsonWithParams: No device or app found for id 0x5a5b0fff");
  auto type = GetCachedTypeId(kId);
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(*type, 44);
}

TEST(DeviceFunctions, BindingTriggersKeepWhatDecodedBeforeAFailure) {
  Model();
  auto [triggers, err] = GetDeviceBindingTriggers(kId);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(triggers, (std::vector<BindingTrigger>{{4, 7, 1}}));
  auto [none, notList] = ParseDeviceBindingTriggers(nlohmann::json::object());
  ASSERT_TRUE(notList.has_value());
  EXPECT_EQ(notList->Text(), "parseDeviceBindingTriggers: argument not a slice");
}

TEST(Firmware, Compatibility) {
  struct Case {
    const char* version;
    const char* supported;
    bool downgrade;
    bool want;
  } cases[] = {
      {"1.14.0/2.3", "1.20", false, true}, {"1.21", "1.20", false, false}, {"1.21", "1.20", true, true},
      {"2.0", "1.20", false, false},       {"1.20.5", "1.20", false, true}, {"x.1", "x.1", false, true},
      {"2.1", "x.1", false, false},        {"1", "1.20", false, false},     {"1.abc", "1.20", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFirmwareCompatible(c.version, c.supported, c.downgrade), c.want)
        << c.version << " against " << c.supported << " downgrade " << c.downgrade;
  }
}

TEST(Firmware, ReadVersionSkipsTheSupportCheckWithTwoHandles) {
  auto decl = Model();
  auto one = ReadDeviceFirmwareVersion(kId);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (std::pair<std::string, bool>{"1.14.0/2.3", true}));
  decl->AddHandle(1);
  decl->AddHandle(2);
  auto calls = decl->Env->ValueOf(parenth::Intern("supported-calls"));
  std::int64_t before = parenth::IntegerValue(calls);
  auto two = ReadDeviceFirmwareVersion(kId);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (std::pair<std::string, bool>{"1.14.0/2.3", false}));
  EXPECT_EQ(parenth::IntegerValue(decl->Env->ValueOf(parenth::Intern("supported-calls"))), before);
  decl->RemoveHandle(1);
  decl->RemoveHandle(2);
  EXPECT_FALSE(ReadDeviceFirmwareVersion(0x5A5B0FFF).has_value());
}

TEST(OnboardProfiles, SlotsLastForOneConnection) {
  auto decl = Model();
  decl->OnboardProfiles = false;
  auto refused = SetOnboardProfileConfig(kId, 2, "abc");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Text().find("does not have onboard profile support"), std::string::npos);
  decl->OnboardProfiles = true;
  ASSERT_TRUE(SetOnboardProfileConfig(kId, 2, "abc").has_value());
  auto slot = GetOnboardProfileSlot(kId, "abc");
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(*slot, 2);
  auto config = GetOnboardProfileConfigId(kId, 2);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, "abc");
  EXPECT_FALSE(SyncDeviceDataEnabled(kId));
  ASSERT_TRUE(decl->Init().has_value());
  auto gone = GetOnboardProfileSlot(kId, "abc");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Text(), base::Sprintf("could not find slot on device %d for config abc", kId));
  decl->OnboardProfiles = false;
}

TEST(ConfigSync, ReportsBecomeDeviceEventsUntilAFunctionFails) {
  auto decl = Model();
  auto connector = std::make_shared<testing::RecordingDeviceConnector>();
  testing::RecordingDriver drv;
  drv.Answer = {3, 0, 0, 0, 4, 0, 0, 0, 9, 8, 7, 6};
  decl->deviceConnector = connector;
  decl->SyncHandleChannel = std::make_shared<base::Channel<std::uint32_t>>(0);
  decl->SyncInterfaceReportSize = 4;
  decl->SyncPausedAtomic.store(0);
  decl->MainDeviceProductId.store(77);
  auto events = [&] {
    std::lock_guard g(connector->mu);
    return connector->Log;
  };
  {
    auto task = base::StartTask("config sync test", [&](std::stop_token stop) { RunConfigSync(decl, drv, stop); });
    ASSERT_TRUE(decl->SyncHandleChannel->Send(42).has_value());
    // Without post_config_sync the task goes back to waiting for a handle after one event.
    ASSERT_TRUE(decl->SyncHandleChannel->SendFor(43, std::chrono::seconds(5)).has_value());
    ASSERT_TRUE(decl->SyncHandleChannel->SendFor(44, std::chrono::seconds(5)).has_value());
    task.RequestStop();
  }
  auto log = events();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "DeviceEvent 77 8 {\"sync\":1}");
  auto calls = drv.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].Handle, 42u);
  EXPECT_EQ(testing::Hex(calls[0].Packet), "05 00 00 00 0C 00 00 00 00 00 00 00 03 00 00 00 FF FF FF FF");
  EXPECT_EQ(testing::Hex(calls[1].Packet), "03 00 00 00 04 00 00 00 00 00 00 00");
  auto seen = decl->Env->ValueOf(parenth::Intern("sync-seen"));
  EXPECT_EQ(parenth::String(seen), "(9 8 7 6)");
  decl->SyncHandleChannel = nullptr;
  decl->deviceConnector = nullptr;
}

TEST(SyncSettings, OutcomesOfTheDeviceFunction) {
  auto decl = Model();
  ASSERT_TRUE(decl);
  auto previous = Config();
  auto config = std::make_shared<testing::FakeConfig>();
  SetConfig(config);
  auto define = [&](const char* body) {
    auto r = parenth::ParseAndEvalAllInEnvironment(
        std::string("(define sync-calls 0) (define (sync_settings_function) (set! sync-calls (+ sync-calls 1)) ") + body + ")",
        decl->Env.get());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  };
  auto calls = [&] { return parenth::IntegerValue(decl->Env->ValueOf(parenth::Intern("sync-calls"))); };

  define(R"("{\"a\":1}")");
  auto text = SyncSettings(*decl);
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  EXPECT_EQ(*text, R"({"a":1})");

  // The administrative APIs answer "{}" without running the function.
  config->AdminApis = true;
  define(R"("{\"a\":1}")");
  EXPECT_EQ(SyncSettings(*decl).value_or("?"), "{}");
  EXPECT_EQ(calls(), 0);
  config->AdminApis = false;

  define("5");
  auto notText = SyncSettings(*decl);
  ASSERT_FALSE(notText.has_value());
  EXPECT_EQ(notText.error().Text(), base::Sprintf("\"sync_settings_function\" did not return a String value for device: %s", decl->Name));

  // A failing function gives an empty text and no error.
  define("(no-such-function-anywhere)");
  auto failed = SyncSettings(*decl);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed, "");
  EXPECT_EQ(calls(), 1);

  ASSERT_TRUE(parenth::ParseAndEvalAllInEnvironment("(define sync_settings_function '())", decl->Env.get()).has_value());
  SetConfig(previous);
}

TEST(GlimSync, RestartStopsThenStartsAndStopsAtAFailure) {
  EXPECT_TRUE(RestartGlimSync().has_value()) << "no control loop: nothing to restart";
  std::vector<int> requests;
  bool failStop = false;
  SetGlimSyncControlLoop([&](const GlimSyncControlEvent& e) -> base::Status {
    requests.push_back(e.EventType);
    if (failStop && e.EventType == kGlimSyncStop) return base::Fail(base::Errorf("loop busy"));
    return {};
  });
  ASSERT_TRUE(RestartGlimSync().has_value());
  EXPECT_EQ(requests, (std::vector<int>{1, 0}));
  requests.clear();
  failStop = true;
  auto failed = RestartGlimSync();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "loop busy");
  EXPECT_EQ(requests, std::vector<int>{1}) << "no start after a failed stop";
  SetGlimSyncControlLoop(nullptr);
}

}  // namespace functions_test
}  // namespace core::device::support
