// A test fixture for the roads the desktop client drives: a suite installed in a fresh folder, its
// hub started and the stand-in desktop client connected; on a failure the hub's log is printed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"

namespace e2e {

class ClientRoadTest : public ::testing::Test {
 protected:
  // `folder` names the suite's folder below the temporary folder (the process id is added).
  explicit ClientRoadTest(std::string folder) : folder_(std::move(folder)) {}

  // Runs once the suite is installed, before its hub starts (an accounts stand-in, say).
  virtual void BeforeHubStarts() {}

  void SetUp() override {
    auto suite = Suite::Install(std::filesystem::temp_directory_path() / (folder_ + "_" + std::to_string(::getpid())));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    BeforeHubStarts();
    if (HasFatalFailure()) return;
    auto started = suite_->StartHub();
    ASSERT_TRUE(started) << started.error().Text();
    auto client = DesktopClient::Connect(*suite_);
    ASSERT_TRUE(client) << client.error().Text();
    client_ = std::move(*client);
  }
  void TearDown() override {
    if (suite_ && HasFailure()) std::cerr << "hub log:\n" << Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    suite_.reset();
  }

  std::unique_ptr<Suite> suite_;
  std::unique_ptr<DesktopClient> client_;

 private:
  std::string folder_;
};

}  // namespace e2e
