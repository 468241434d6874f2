// The welcome page on a fresh data folder: the first start of the installed hub opens it in the
// user's browser (the desktop's opener, here a fake on the hub's PATH that records what it was
// given), tagged with the installation identifier and the campaign; the second start does not.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/support/suite.h"

namespace welcome_page_test {

namespace fs = std::filesystem;

class WelcomePageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("e2e_welcome_" + std::to_string(::getpid()));
    auto suite = e2e::Suite::Install(dir_ / "suite");
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    fs::create_directories(dir_ / "fakebin");
    const fs::path opener = dir_ / "fakebin" / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened().string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
  }
  void TearDown() override {
    if (suite_) suite_->KillAll();
    if (HasFailure() && suite_) std::cerr << e2e::Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    suite_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path opened() const { return dir_ / "opened.txt"; }

  // Starts the hub and waits until it has opened the desktop client, which it does after the
  // welcome page step.
  void StartAndWaitForClient() {
    const char* path = std::getenv("PATH");
    auto started = suite_->StartHub({.extraArgs = {"-campaign", "a b", "-webSite", "https://www.kelvara.test",
                                                   "-testWebSite", "https://www.kelvara.test"},
                                     .openWelcomePage = true,
                                     .extraEnv = {"PATH=" + (dir_ / "fakebin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(started) << started.error().Text();
    ASSERT_TRUE(e2e::WaitFor([&] { return fs::exists(suite_->clientFile()); })) << "the hub did not open the client";
  }

  fs::path dir_;
  std::unique_ptr<e2e::Suite> suite_;
};

TEST_F(WelcomePageE2E, TheFirstStartOpensTheWelcomePageAndTheSecondDoesNot) {
  StartAndWaitForClient();
  auto ids = nlohmann::json::parse(e2e::Read(suite_->home() / "appids.json"), nullptr, false);
  ASSERT_TRUE(ids.is_object() && ids.contains("install_id")) << ids.dump();
  const std::string installID = ids["install_id"];
  ASSERT_TRUE(installID.starts_with("tovainst_")) << installID;
  EXPECT_EQ(e2e::Read(opened()),
            "https://www.kelvara.test/tova/welcome/" + installID.substr(9) + "?utm_campaign=a+b\n");

  suite_->KillAll();
  StartAndWaitForClient();
  EXPECT_EQ(e2e::Read(opened()),
            "https://www.kelvara.test/tova/welcome/" + installID.substr(9) + "?utm_campaign=a+b\n")
      << "a second start opens nothing";
}

}  // namespace welcome_page_test
