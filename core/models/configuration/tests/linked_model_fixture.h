// A configuration model on a real database with every peer recorded: device support, device
// records, device handler, client pushes, analytics, universal triggers, lighting rewrites and
// running games. Tests add their own links and hooks, then install the model with SetInstance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/db/configurations.h"
#include "core/db/tests/store_fixture.h"
#include "core/models/configuration/configuration.h"
#include "core/models/configuration/tests/fakes.h"

namespace core::models::configuration::testing {

// The user, device record and connected product id the deploy and update tests work on.
inline constexpr std::int64_t kUser = 1;
inline constexpr std::int64_t kDevice = 7;
inline constexpr std::uint32_t kPid = 0x12340001;
inline const std::string kPidText = std::to_string(kPid);

class LinkedModelTest : public core::db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    support_->calls = &calls_;
    model_->SetDeviceSupport(support_);
    model_->SetDeviceModel(devices_);
    model_->SetDeviceHandler(handler_);
    model_->SetClientPushes(std::make_shared<RecordingPushes>(calls_));
    model_->SetAnalytics(std::make_shared<RecordingAnalytics>(calls_));
    model_->SetUniversalTriggers(std::make_shared<RecordingTriggers>(calls_));
    model_->SetDeviceRewriter(std::make_shared<RecordingRewriter>(calls_));
    model_->SetActiveGames(std::make_shared<RecordingGames>(calls_));
  }
  void TearDown() override {
    model_->Shutdown();
    SetInstance(nullptr);
    StoreTest::TearDown();
  }

  static domains::Configuration Load(const std::string& id) {
    auto c = core::db::FindConfigurationById(id, false);
    EXPECT_TRUE(c) << c.error().Text();
    return c.value_or(domains::Configuration{});
  }
  // Hook lines once every firing has run.
  std::vector<std::string> Hooks() {
    model_->Shutdown();
    return hooks_.Lines();
  }

  Calls calls_;
  Calls hooks_;
  std::shared_ptr<ConfigurationModel> model_ = std::make_shared<ConfigurationModel>();
  std::shared_ptr<FakeDeviceSupport> support_ = std::make_shared<FakeDeviceSupport>();
  std::shared_ptr<FakeDeviceModel> devices_ = std::make_shared<FakeDeviceModel>();
  std::shared_ptr<RecordingDeviceHandler> handler_ = std::make_shared<RecordingDeviceHandler>(calls_);
};

}  // namespace core::models::configuration::testing
