// Application declarations: the app forms, status, the companion lifecycle and settings writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/device/support/api.h"
#include "core/device/support/applications.h"
#include "core/device/support/write.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/raw.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {
namespace applications_test {

namespace fs = std::filesystem;

constexpr std::uint32_t kCompanion = 0x5A5D0100;
constexpr std::uint32_t kQuick = 0x5A5D0101;
constexpr std::uint32_t kSetters = 0x5A5D0103;
constexpr std::uint32_t kDevice = 0x5A5D0001;

class ApplicationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool loaded = [] {
      testing::EnsureDeviceLanguage();
      RegisterDeviceBuiltins();
      // (test-devicelib-error code): fails with a device-library write error of that code.
      parenth::MakePrimitiveFunction("test-devicelib-error", "1", [](parenth::Data* args, parenth::SymbolTableFrame*) {
        auto code = static_cast<std::uint32_t>(parenth::IntegerValue(parenth::Car(args)));
        return base::Result<parenth::DataPtr>(std::unexpected(DeviceLibError{0, "dev", "api", code}.ToError()));
      });
      auto r = parenth::ProcessFileInEnvironment(testing::DataPath("apps.device"), parenth::GlobalEnvironment());
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
      return true;
    }();
    (void)loaded;
    savedConfig = Config();
    savedDriver = DeviceDriver();
    install = fs::temp_directory_path() / ("apps-test-" + std::to_string(::getpid()));
    fs::create_directories(install);
    Script("companion", "#!/bin/sh\npwd > started.txt\nexec sleep 30\n");
    Script("quick", "#!/bin/sh\nexit 0\n");
    auto config = std::make_shared<testing::FakeConfig>();
    config->InstallDir = install.string();
    SetConfig(config);
    SetDeviceDriver(driver);
    auto decl = GetDeviceWithPIDAllowLazyLoad(kDevice);
    ASSERT_TRUE(decl.has_value() && *decl);
    device = *decl;
  }
  void TearDown() override {
    if (auto app = GetAppWithID(kCompanion)) (void)app->RunApplication(false);
    SetConfig(savedConfig);
    SetDeviceDriver(savedDriver);
    SetRegistry(nullptr);
    fs::remove_all(install);
    device->Connected.store(false);
  }
  void Script(const char* name, const char* text) {
    fs::path p = install / name;
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all);
  }
  static bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
  }

  std::shared_ptr<const core::config::ConfigI> savedConfig;
  std::shared_ptr<driver::Driver> savedDriver;
  std::shared_ptr<testing::RecordingDriver> driver = std::make_shared<testing::RecordingDriver>();
  std::shared_ptr<DeviceDeclaration> device;
  fs::path install;
};

// Both declaration kinds keep their tables alike: a null entry is skipped and a name added
// again replaces the earlier entry.
TEST(DeclarationTablesTest, NullIsSkippedAndANameIsReplaced) {
  auto app = std::make_shared<AppDeclaration>();
  auto device = std::make_shared<DeviceDeclaration>();
  for (IDeclaration* decl : {static_cast<IDeclaration*>(app.get()), static_cast<IDeclaration*>(device.get())}) {
    decl->AddApi(nullptr);
    decl->AddStructure(nullptr);
    auto first = std::make_shared<DeviceApi>();
    first->Name = "volume";
    auto second = std::make_shared<DeviceApi>();
    second->Name = "volume";
    decl->AddApi(first);
    decl->AddApi(second);
    EXPECT_EQ(decl->GetApiNamed("volume"), second);
    EXPECT_EQ(decl->GetApiNamed(""), nullptr);
    auto s = std::make_shared<DeviceStructure>();
    s->Name = "report";
    decl->AddStructure(s);
    EXPECT_EQ(decl->GetStructureNamed("report"), s);
    EXPECT_EQ(decl->GetStructureNamed("volume"), nullptr);
  }
  EXPECT_EQ(device->ApiNames(), std::vector<std::string>{"volume"});
  EXPECT_EQ(device->StructureNames(), std::vector<std::string>{"report"});
}

TEST_F(ApplicationsTest, AppFormChecksAndRegistry) {
  struct Case {
    const char* form;
    const char* text;
  } cases[] = {
      {"(app 5 \"x\")", "app must have at least one structure/pipe"},
      {"(app \"5\" \"x\" (pipe a \"p\"))", "app ID must be an integer but was a String"},
      {"(app 5 6 (pipe a \"p\"))", "app name must be a string but was a Integer"},
      {"(app 7 \"bad\" (pipe a \"p\") (require-device \"x\"))",
       "require-device argument must be a number or list of numbers but was a String"},
      {"(app 7 \"bad\" (require-device (list 1 \"x\")))", "require-device list must contain numbers but contained a String"},
      {"(app 7 \"bad\" (start-delay \"x\"))", "start-delay must have a number as the first argument"},
      // A failed app form leaves no current application behind.
      {"(require-registry \"k\")", "No application to which to apply require-registry"},
      {"(device-card-app \"k\")", "No application to which to apply device-card-app"},
      {"(require-device 1)", "No application to which to apply require-device"},
      {"(start-delay 1)", "No application to which to apply start-delay"},
      {"(allow-disabling-deployment)", "No application to apply allow-disabling-deployment to"},
      {"(always-write-all-settings)", "No application to which to apply always-write-all-settings"},
      {"(background-software \"a\" \"b\")", "No device or application to apply background-software to"},
  };
  for (const auto& c : cases) {
    auto r = parenth::ParseAndEvalAll(c.form);
    ASSERT_FALSE(r.has_value()) << c.form;
    EXPECT_NE(r.error().Text().find(c.text), std::string::npos) << r.error().Text();
  }
  EXPECT_FALSE(GetAppWithID(7)) << "a failing app form registers nothing";
  auto truncated = GetAppWithID(5);
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->Name, "truncated");
  auto companion = GetAppWithID(kCompanion);
  ASSERT_TRUE(companion);
  EXPECT_EQ(companion->Name, "companion") << "a later declaration of an id replaces the earlier";
  int pairs = 0;
  for (const auto& app : AllApps()) pairs += app->ID == kCompanion;
  EXPECT_EQ(pairs, 1);
  EXPECT_TRUE(companion->GetStructureNamed("msg"));
  EXPECT_TRUE(companion->GetApiNamed("cfg"));
  ASSERT_EQ(companion->Pipes.count("msg"), 1u);
  EXPECT_EQ(companion->Pipes.at("msg")->PipeName, "companion-pipe");
  EXPECT_TRUE(GetNewInstalledApps().empty()) << "no registry on this platform";
}

TEST_F(ApplicationsTest, SettersFillTheApplication) {
  auto app = GetAppWithID(kSetters);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->RequireDevicePIDs, (std::vector<std::uint32_t>{kDevice, 0x5A5D0002, 7}));
  EXPECT_EQ(app->StartDelay, 2u);
  EXPECT_EQ(app->BackgroundSoftwareID, "bg-id");
  EXPECT_EQ(app->BackgroundSoftwareVersion, "1.2");
  EXPECT_TRUE(app->IsDisablingAllowed);
  EXPECT_TRUE(app->AlwaysWriteAllSettings);
  EXPECT_EQ(app->RequireRegistry, "SOFTWARE/Vendor");
  EXPECT_EQ(app->RequireRegistryValueKey, "Installed");
  EXPECT_EQ(app->RequireRegistryValue, "yes");
  EXPECT_EQ(app->SoftwareRegistry, "SOFTWARE/Vendor/Suite");
  EXPECT_TRUE(app->SoftwareRegistryValueKey.empty());
  EXPECT_EQ(GetAppsWithDevicePID(0x5A5D0002), std::vector<std::uint32_t>{kSetters});
  // Inside a device body background-software fills the device.
  auto nested = GetDeviceWithPIDAllowLazyLoad(0x5A5D0003);
  ASSERT_FALSE(nested.has_value()) << "an app form inside a device body is refused";
  EXPECT_NE(nested.error().Text().find("app cannot be declared inside a device declaration"), std::string::npos)
      << nested.error().Text();
  EXPECT_FALSE(GetAppWithID(9));
  ASSERT_TRUE(parenth::ParseAndEvalAll("(device 1516044292 (define (is-counterfeit) #f) (background-software \"dev-bg\" \"9\"))")
                  .has_value());
  auto dev = GetDeviceWithPIDAllowLazyLoad(0x5A5D0004);
  ASSERT_TRUE(dev.has_value() && *dev) << (dev ? "absent" : dev.error().Text());
  EXPECT_EQ((*dev)->BackgroundSoftwareID, "dev-bg");
  EXPECT_EQ((*dev)->BackgroundSoftwareVersion, "9");
}

TEST_F(ApplicationsTest, AppFormTakesTheDeclarationLock) {
  ASSERT_TRUE(BindCurrentDeviceDeclaration(device).has_value());
  // The same task holds it: refused instead of deadlocking.
  auto same = parenth::ParseAndEvalAll("(app 11 \"locked\" (pipe p \"p\"))");
  ASSERT_FALSE(same.has_value());
  EXPECT_NE(same.error().Text().find("app cannot be declared inside"), std::string::npos) << same.error().Text();
  std::atomic<bool> done{false};
  std::thread other([&] {
    auto r = parenth::ParseAndEvalAll("(app 12 \"waited\" (pipe p \"p\"))");
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load()) << "an app form must wait for a bound declaration";
  EXPECT_EQ(CurrentDeviceDeclaration(), device);
  ASSERT_TRUE(UnbindCurrentDeclaration().has_value());
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(GetAppWithID(11));
  EXPECT_TRUE(GetAppWithID(12));
}

TEST_F(ApplicationsTest, RegistryChecksDriveStatusAndNewInstalls) {
  auto registry = std::make_shared<testing::FakeRegistry>();
  SetRegistry(registry);
  auto setValue = [&](bool holds) { registry->Values["SOFTWARE/Vendor"]["Installed"] = holds ? "yes" : "no"; };
  device->Connected.store(true);
  auto status = GetAppStatus(kSetters);
  EXPECT_FALSE(status.Connected) << "the required registry value is absent";
  EXPECT_EQ(status.SoftwareURL, "background/software/installs/do/not/use/a/real/url");
  EXPECT_EQ(status.DeviceCardApp, "null");
  EXPECT_TRUE(status.IsDisablingAllowed);
  EXPECT_EQ(status.BackgroundSoftwareID, "bg-id");
  EXPECT_EQ(status.BackgroundSoftwareVersion, "1.2");

  auto newApps = [] {
    std::vector<std::uint32_t> ids;
    for (const auto& a : GetNewInstalledApps()) ids.push_back(a->ID);
    return ids;
  };
  EXPECT_TRUE(newApps().empty());
  setValue(true);
  registry->Keys.insert("SOFTWARE/Vendor/Suite");
  EXPECT_EQ(newApps(), std::vector<std::uint32_t>{kSetters});
  EXPECT_TRUE(newApps().empty()) << "reported once";
  status = GetAppStatus(kSetters);
  EXPECT_TRUE(status.Connected);
  EXPECT_EQ(status.SoftwareURL, "");
  EXPECT_EQ(status.DeviceCardApp, "card");
  setValue(false);
  EXPECT_TRUE(newApps().empty());
  setValue(true);
  EXPECT_EQ(newApps(), std::vector<std::uint32_t>{kSetters}) << "installed again after a removal";
}

TEST_F(ApplicationsTest, IgnoreDeviceLibError) {
  EXPECT_EQ(DeviceLibError({0, "D", "a", 31}).Text(), "Error writing to D(a) via SendCommand: 0x0000001f.");
  EXPECT_EQ(DeviceLibError({1, "D", "a", 31}).Text(), "Error reading from D(a) via SendCommand: 0x0000001f.");
  EXPECT_EQ(DeviceLibError({2, "D", "a", 31}).Text(), "Error  D(a) via SendCommand: 0x0000001f.");
  struct Case {
    const char* form;
    const char* result;  // printed result, or null for an error
    const char* text;    // part of the error text
  } cases[] = {
      {"(ignore-devicelib-error 31 (test-devicelib-error 31) 5)", "()", nullptr},
      {"(ignore-devicelib-error (list 4 31) 1 (test-devicelib-error 31))", "1", nullptr},
      {"(ignore-devicelib-error 4 1 2)", "2", nullptr},
      {"(ignore-devicelib-error 4 (test-devicelib-error 31))", nullptr, "Error writing to dev(api) via SendCommand: 0x0000001f."},
      {"(ignore-devicelib-error 31 (require-registry \"k\"))", nullptr, "No application to which to apply require-registry"},
      {"(ignore-devicelib-error \"x\" 1)", nullptr, "ignore-devicelib-error expects an integer or list of integers for an error code, got"},
      {"(ignore-devicelib-error (list 1 \"x\") 1)", nullptr, "ignore-devicelib-error expects an integer for an error code, got"},
  };
  for (const auto& c : cases) {
    auto r = parenth::ParseAndEvalAll(c.form);
    if (c.result != nullptr) {
      ASSERT_TRUE(r.has_value()) << c.form << ": " << r.error().Text();
      EXPECT_EQ(parenth::String(*r), c.result) << c.form;
    } else {
      ASSERT_FALSE(r.has_value()) << c.form;
      EXPECT_NE(r.error().Text().find(c.text), std::string::npos) << c.form << ": " << r.error().Text();
    }
  }
}

TEST_F(ApplicationsTest, StatusFollowsRequiredDevices) {
  auto app = GetAppWithID(kCompanion);
  app->RequireDevicePIDs = {0x5A5D0FFF, kDevice};
  EXPECT_FALSE(GetAppStatus(kCompanion).Connected);
  device->Connected.store(true);
  auto status = GetAppStatus(kCompanion);
  EXPECT_TRUE(status.Connected);
  EXPECT_EQ(status.DeviceCardApp, "card-text");
  auto requiring = GetAppsWithDevicePID(kDevice);
  std::sort(requiring.begin(), requiring.end());
  EXPECT_EQ(requiring, (std::vector<std::uint32_t>{kCompanion, kSetters}));
  app->RequireDevicePIDs.clear();
  EXPECT_TRUE(GetAppStatus(kCompanion).Connected);
  EXPECT_FALSE(GetAppStatus(0x5A5DFFFF).Connected);
}

TEST_F(ApplicationsTest, CompanionRunsInTheInstallationFolderAndStops) {
  auto app = GetAppWithID(kCompanion);
  auto cwd = fs::current_path();
  app->StartDelay = 150;
  auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(WriteToApp(*app, R"({"running":1})", false).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150)) << "the write waits StartDelay";
  app->StartDelay = 0;
  EXPECT_TRUE(app->IsRunning());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(install / "started.txt"); }));
  std::string started;
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in(install / "started.txt");
    std::getline(in, started);
    return !started.empty();
  }));
  EXPECT_EQ(fs::canonical(started), fs::canonical(install));
  EXPECT_EQ(fs::current_path(), cwd) << "the service's own working folder must not change";
  // Running already: nothing new is started.
  fs::remove(install / "started.txt");
  ASSERT_TRUE(WriteToApp(*app, R"({"running":1})", false).has_value());
  ASSERT_TRUE(WriteToApp(*app, R"({"running":0})", false).has_value());
  EXPECT_FALSE(app->IsRunning());
  EXPECT_FALSE(fs::exists(install / "started.txt"));
}

TEST_F(ApplicationsTest, PipeSettingOfARunningCompanionGetsThePipeWritersError) {
  auto app = GetAppWithID(kCompanion);
  ASSERT_TRUE(WriteToApp(*app, R"({"running":1})", false).has_value());
  ASSERT_TRUE(app->IsRunning());
  auto st = WriteToApp(*app, R"({"msg":{"a":1,"b":2}})", false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "Error writing msg for " + parenth::String(app->DeviceCardApp) + ": PipeCmd.Write not implemented on Darwin");
}

TEST_F(ApplicationsTest, CompanionThatExitsByItselfIsReaped) {
  auto app = GetAppWithID(kQuick);
  ASSERT_TRUE(app->RunApplication(true).has_value());
  EXPECT_TRUE(WaitFor([&] { return !app->IsRunning(); }));
  // It can be started again.
  ASSERT_TRUE(app->RunApplication(true).has_value());
  EXPECT_TRUE(WaitFor([&] { return !app->IsRunning(); }));
}

TEST_F(ApplicationsTest, CompanionNameMustStayInsideTheInstallation) {
  auto r = parenth::ParseAndEvalAll("(app 1516044546 \"../companion\" (pipe p \"x\"))");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  auto app = GetAppWithID(0x5A5D0102);
  ASSERT_TRUE(app);
  auto st = app->RunApplication(true);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(app->IsRunning());
}

TEST_F(ApplicationsTest, SettingsReachApisAndPipes) {
  auto app = GetAppWithID(kCompanion);
  auto value = parenth::JsonStringToLisp(R"({"a":1,"b":2})");
  ASSERT_TRUE(value.has_value());
  auto message = app->SerializeToPipedBytes("msg", *value);
  ASSERT_TRUE(message.has_value()) << message.error().Text();
  EXPECT_EQ(message->first, "companion-pipe");
  EXPECT_EQ(testing::Hex(message->second), "06 00 00 00 01 00 00 00 02 00");

  // Stopped: pipe settings are dropped; the API setting is written and cached.
  ASSERT_TRUE(WriteToApp(*app, R"({"msg":{"a":1,"b":2},"cfg":{"v":9}})", false).has_value());
  auto writes = [&] {
    std::size_t n = 0;
    for (const auto& c : driver->Calls()) n += c.Op == "Write";
    return n;
  };
  ASSERT_EQ(writes(), 1u);
  EXPECT_EQ(driver->Calls().back().LibraryType, 2u);
  ASSERT_TRUE(WriteToApp(*app, R"({"cfg":{"v":9}})", false).has_value());
  EXPECT_EQ(writes(), 1u) << "an unchanged setting is not written again";
  ASSERT_TRUE(WriteToApp(*app, R"({"cfg":{"v":9}})", true).has_value());
  EXPECT_EQ(writes(), 2u);
  // The device write entry takes an application's id down the same path.
  ASSERT_TRUE(WriteToDevice(kCompanion, R"({"cfg":{"v":9}})", true).has_value());
  EXPECT_EQ(writes(), 3u);
  auto none = WriteToDevice(0x0BAD0BAD, R"({"cfg":{"v":9}})", true);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "Can't find device with PID 'bad0bad'.");

  auto notFn = app->EvalAppFunction("three", nullptr);
  ASSERT_FALSE(notFn.has_value());
  EXPECT_EQ(notFn.error().Text(), "Symbol three is not a function, got Integer.");
  auto greet = parenth::JsonToLisp(nlohmann::json::array({"you"}));
  auto r = app->EvalAppFunction("greet", parenth::QuoteAll(greet));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(parenth::LispToJson(*r), nlohmann::json::parse(R"(["hello","you"])"));
}

TEST_F(ApplicationsTest, CacheExemptApiIsWrittenEvenWhenAbsent) {
  auto app = GetAppWithID(0x5A5D0104);
  ASSERT_TRUE(app);
  auto commands = [&] {
    std::vector<std::uint8_t> words;
    for (const auto& c : driver->Calls()) {
      if (c.Op == "Write" && !c.Packet.empty()) words.push_back(c.Packet[0]);
    }
    return words;
  };
  ASSERT_TRUE(WriteToApp(*app, R"({"cfg":{"v":1},"ex":{"v":2}})", false).has_value());
  auto first = commands();
  std::sort(first.begin(), first.end());
  ASSERT_EQ(first, (std::vector<std::uint8_t>{7, 8}));
  auto st = WriteToApp(*app, R"({"cfg":{"v":1}})", false);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  auto after = commands();
  ASSERT_EQ(after.size(), 3u) << "only the cache-exempt API is written again";
  EXPECT_EQ(after.back(), 8);
}

}  // namespace applications_test
}  // namespace core::device::support
