#include "core/utils/background_software_install/background_software_install.h"

#include <gtest/gtest.h>

#include "core/frontend/outgoing/tests/recording_push.h"

namespace core::utils::background_software_install {
namespace background_software_install_test {

using namespace std::chrono_literals;

class Texts final : public localization::ILocaleUtils {
 public:
  base::Result<std::string> GetLocalizedText(const std::string& key) override {
    if (key == "main.backgroundInstall.installFailed") return std::string("Could not install");
    return base::Fail("unexpected key " + key);
  }
  void RegisterLocaleChangedCallback(std::function<void()>) override {}
};

class Installer final : public PlatformInstaller {
 public:
  base::Status Download(const domains::Device&) override {
    ++downloads;
    return downloadFails ? base::Fail("no network") : base::Status{};
  }
  base::Status Install(const domains::Device&) override {
    ++installs;
    return base::Fail("installer refused");
  }
  bool downloadFails = false;
  int downloads = 0, installs = 0;
};

domains::Device Device(std::int64_t id, std::string software) {
  domains::Device d;
  d.Id = id;
  d.BackgroundSoftwareID = std::move(software);
  return d;
}

TEST(CoreBackgroundInstall, WithoutAnInstallerTheKnownSoftwareFailsWithTheLocalizedText) {
  SetPlatformInstaller(nullptr);
  auto push = std::make_shared<frontend::outgoing::testing::RecordingPushServer>();
  Services services{std::make_shared<frontend::outgoing::OutgoingModel>(push), std::make_shared<Texts>()};

  auto none = DownloadAndInstall(Device(3, ""), services);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "No background software install is configured for this device");

  EXPECT_TRUE(DownloadAndInstall(Device(4, "kvhz_dtshpx_v1"), services));
  EXPECT_TRUE(DownloadAndInstall(Device(5, "other_software"), services));
  ASSERT_TRUE(WaitForInstalls(10s));
  EXPECT_EQ(push->Sent(), std::vector<std::string>{R"(backgroundInstallationInstallError {"deviceId":4,"errorText":"Could not install"})"});
}

TEST(CoreBackgroundInstall, AnInstallersDownloadFailureEndsTheAttempt) {
  auto installer = std::make_shared<Installer>();
  SetPlatformInstaller(installer);
  auto push = std::make_shared<frontend::outgoing::testing::RecordingPushServer>();
  Services services{std::make_shared<frontend::outgoing::OutgoingModel>(push), std::make_shared<Texts>()};
  installer->downloadFails = true;
  EXPECT_TRUE(DownloadAndInstall(Device(6, "kvhz_dtshpx_legacy"), services));
  ASSERT_TRUE(WaitForInstalls(10s));
  EXPECT_EQ(installer->downloads, 1);
  EXPECT_EQ(installer->installs, 0);
  installer->downloadFails = false;
  EXPECT_TRUE(DownloadAndInstall(Device(7, "kvhz_dtshpx_v2_uwp"), services));
  ASSERT_TRUE(WaitForInstalls(10s));
  EXPECT_EQ(installer->installs, 1);
  EXPECT_EQ(push->Sent().size(), 2u);
  SetPlatformInstaller(nullptr);
}

}  // namespace background_software_install_test
}  // namespace core::utils::background_software_install
