// Application declarations: the app forms, status, the companion lifecycle and settings writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/device/support/applications.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/raw.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kCompanion = 0x5A5D0100;
constexpr std::uint32_t kQuick = 0x5A5D0101;
constexpr std::uint32_t kDevice = 0x5A5D0001;

class ApplicationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool loaded = [] {
      testing::EnsureDeviceLanguage();
      RegisterDeviceBuiltins();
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

TEST_F(ApplicationsTest, AppFormChecksAndRegistry) {
  struct Case {
    const char* form;
    const char* text;
  } cases[] = {
      {"(app 5 \"x\")", "app must have at least one structure/pipe"},
      {"(app \"5\" \"x\" (pipe a \"p\"))", "app ID must be an integer but was a String"},
      {"(app 5 6 (pipe a \"p\"))", "app name must be a string but was a Integer"},
      {"(require-registry \"k\")", "No application to which to apply require-registry"},
      {"(device-card-app \"k\")", "No application to which to apply device-card-app"},
  };
  for (const auto& c : cases) {
    auto r = parenth::ParseAndEvalAll(c.form);
    ASSERT_FALSE(r.has_value()) << c.form;
    EXPECT_NE(r.error().Text().find(c.text), std::string::npos) << r.error().Text();
  }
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

TEST_F(ApplicationsTest, StatusFollowsRequiredDevices) {
  auto app = GetAppWithID(kCompanion);
  app->RequireDevicePIDs = {0x5A5D0FFF, kDevice};
  EXPECT_FALSE(GetAppStatus(kCompanion).Connected);
  device->Connected.store(true);
  auto status = GetAppStatus(kCompanion);
  EXPECT_TRUE(status.Connected);
  EXPECT_EQ(status.DeviceCardApp, "card-text");
  EXPECT_EQ(GetAppsWithDevicePID(kDevice), std::vector<std::uint32_t>{kCompanion});
  app->RequireDevicePIDs.clear();
  EXPECT_TRUE(GetAppStatus(kCompanion).Connected);
  EXPECT_FALSE(GetAppStatus(0x5A5DFFFF).Connected);
}

TEST_F(ApplicationsTest, CompanionRunsInTheInstallationFolderAndStops) {
  auto app = GetAppWithID(kCompanion);
  auto cwd = fs::current_path();
  ASSERT_TRUE(WriteToApp(*app, R"({"running":1})", false).has_value());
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

  auto notFn = app->EvalAppFunction("three", nullptr);
  ASSERT_FALSE(notFn.has_value());
  EXPECT_EQ(notFn.error().Text(), "Symbol three is not a function, got Integer.");
  auto greet = parenth::JsonToLisp(nlohmann::json::array({"you"}));
  auto r = app->EvalAppFunction("greet", parenth::QuoteAll(greet));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(parenth::LispToJson(*r), nlohmann::json::parse(R"(["hello","you"])"));
}

}  // namespace
}  // namespace core::device::support
