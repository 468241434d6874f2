#include "core/cloud/installation.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/db/tests/store_fixture.h"
#include "core/device/tests/fake_device_handler.h"
#include "shared/os_version/os_version.h"

namespace core::cloud {
namespace installation_test {

// Answers "get_unique_id" per product id and records what was asked.
class UniqueIds final : public core::device::testing::FakeDeviceHandler {
 public:
  core::device::JsonValueResult EvalDeviceFunction(std::uint32_t pid, const std::string& name) override {
    std::lock_guard lock(mu);
    asked.push_back(pid);
    if (name != "get_unique_id") return {std::nullopt, base::Error("unknown function")};
    auto it = ids.find(pid);
    if (it == ids.end()) return {std::nullopt, base::Error("no id")};
    return {it->second, std::nullopt};
  }
  std::mutex mu;
  std::map<std::uint32_t, nlohmann::json> ids;
  std::vector<std::uint32_t> asked;
};

class Users final : public core::models::user::ServiceInterface {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    core::models::user::User u;
    u.Id = 7;
    u.LoggedIn = true;
    u.Uuid = "user-uuid";
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

class Os final : public os_version::IVersionModel {
 public:
  base::Result<std::string> GetOSVersion() override { return std::string("Debian 13"); }
};

class CoreInstallationInfo : public core::db::testing::StoreTest {
 protected:
  InstallationSources Sources() {
    InstallationSources s;
    s.users = std::make_shared<Users>();
    s.devices = handler_;
    s.os = std::make_shared<Os>();
    auto config = std::make_shared<core::config::FakeConfig>();
    config->AnalyticsOptIn = false;
    s.config = config;
    s.locale = [] { return std::string("fr-FR"); };
    return s;
  }
  std::shared_ptr<UniqueIds> handler_ = std::make_shared<UniqueIds>();
};

TEST_F(CoreInstallationInfo, UniqueIdsComeFromConnectedAndApplicationDevices) {
  Exec("insert into application_metadata (key, value) values ('VERSION', '5.6.7'), ('UUID', 'install-uuid')");
  // A connected mouse, the same kind disconnected, an application device (type 6) not connected,
  // and a connected device whose answer is no text.
  Exec("insert into devices (id, product_id, name, full_name, type, connected_product_id) values "
       "(1, 100, 'mouse', 'Mouse One', 1, 101), (2, 200, 'mouse2', 'Mouse Two', 1, 0), "
       "(3, 300, 'app', 'App Device', 6, 0), (4, 400, 'kbd', 'Keyboard', 2, 401)");
  Exec("insert into users_devices (user_id, device_id, hidden) values (7, 1, 0), (7, 2, 0), (7, 3, 1), (7, 4, 0)");
  handler_->ids = {{101, "uid-101"}, {200, "uid-200"}, {300, "uid-300"}, {401, 12}};

  auto info = GetInstallationInfo(Sources());
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->GUID, "install-uuid");
  EXPECT_EQ(info->AppVersion, "5.6.7");
  EXPECT_EQ(info->User.Uuid, "user-uuid");
  EXPECT_EQ(info->Platform, "Debian 13");
  EXPECT_EQ(info->Locale, "fr-FR");
  EXPECT_FALSE(info->AnalyticsOptedIn);
  EXPECT_TRUE(info->DownloadBeforeNotify);

  std::map<std::string, DeviceInfo> byName;
  for (const auto& d : info->Devices) byName[d.Device] = d;
  ASSERT_EQ(byName.size(), 4u) << "hidden devices are included";
  EXPECT_EQ(byName["mouse"].UniqueId, "uid-101") << "asked on the connected product id";
  EXPECT_TRUE(byName["mouse"].Connected);
  EXPECT_EQ(byName["mouse"].FullName, "Mouse One");
  EXPECT_EQ(byName["mouse"].ProductId, 100u);
  EXPECT_EQ(byName["mouse2"].UniqueId, "") << "a disconnected device is not asked";
  EXPECT_FALSE(byName["mouse2"].Connected);
  EXPECT_EQ(byName["app"].UniqueId, "uid-300") << "an application device is asked on its product id";
  EXPECT_TRUE(byName["app"].Hidden);
  EXPECT_EQ(byName["kbd"].UniqueId, "") << "only a text answer is kept";
  std::vector<std::uint32_t> asked = handler_->asked;
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{101, 300, 401}));
}

TEST_F(CoreInstallationInfo, FirstMissingMetadataEndsIt) {
  auto noVersion = GetInstallationInfo(Sources());
  ASSERT_FALSE(noVersion);
  EXPECT_EQ(noVersion.error().Text(), "No application version found");
  Exec("insert into application_metadata (key, value) values ('VERSION', '5.6.7')");
  auto noUuid = GetInstallationInfo(Sources());
  ASSERT_FALSE(noUuid);
  EXPECT_EQ(noUuid.error().Text(), "No UUID found");
  EXPECT_TRUE(handler_->asked.empty());
}

}  // namespace installation_test
}  // namespace core::cloud
