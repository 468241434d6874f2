#include "core/utils/background_software_install/background_software_install.h"

#include <atomic>
#include <set>

#include "lib/base/log.h"
#include "lib/base/task_set.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::utils::background_software_install {

namespace {

std::atomic<std::shared_ptr<PlatformInstaller>>& InstallerSlot() {
  static std::atomic<std::shared_ptr<PlatformInstaller>> slot;
  return slot;
}

base::TaskSet& Installs() {
  static base::TaskSet* tasks = new base::TaskSet();  // lives as long as the process: tasks may outlast main
  return *tasks;
}

// The DTS Headphone:X software, the only companion software installed this way.
bool IsAuthorizationFreeProduct(const std::string& id) {
  static const std::set<std::string> ids = {"kvhz_dtshpx_legacy", "kvhz_dtshpx_v1", "kvhz_dtshpx_v2_uwp"};
  return ids.contains(id);
}

base::Status downloadAndInstall(const domains::Device& device) {
  auto installer = GetPlatformInstaller();
  if (!installer) return base::Fail("Installation is not supported for this feature on this platform");
  if (auto st = installer->Download(device); !st) return st;
  return installer->Install(device);
}

void downloadAndInstallAuthorizationFreeProduct(const domains::Device& device, const Services& services) {
  base::LogInfo("%s", "downloadAndInstallAuthorizationFreeProduct");
  std::string failedText;
  if (services.locale) {
    if (auto text = services.locale->GetLocalizedText("main.backgroundInstall.installFailed")) failedText = *text;
  }
  if (!IsAuthorizationFreeProduct(device.BackgroundSoftwareID)) return;
  auto st = downloadAndInstall(device);
  if (st) return;
  base::LogError("downloadAndInstallAuthorizationFreeProduct, err: %s", st.error());
  if (auto pushed = services.outgoing->BackgroundInstallationInstallError(device.Id, failedText); !pushed) {
    base::LogError("Error pushing the background install failure: %v", pushed.error());
  }
}

}  // namespace

void SetPlatformInstaller(std::shared_ptr<PlatformInstaller> installer) { InstallerSlot().store(std::move(installer)); }
std::shared_ptr<PlatformInstaller> GetPlatformInstaller() { return InstallerSlot().load(); }

base::Status DownloadAndInstall(const domains::Device& device, Services services) {
  base::LogInfo("%s", "backgroundSoftwareInstall.DownloadAndInstall");
  if (device.BackgroundSoftwareID.empty()) return base::Fail("No background software install is configured for this device");
  if (!services.outgoing) services.outgoing = std::make_shared<frontend::outgoing::OutgoingModel>();
  if (!services.locale) services.locale = localization::LocaleUtils();
  Installs().Start("backgroundSoftwareInstall", [device, services] {
    panicprotection::CallWithPanicProtection([&] { downloadAndInstallAuthorizationFreeProduct(device, services); },
                                             "backgroundSoftwareInstall", false);
  });
  return {};
}

bool WaitForInstalls(std::chrono::nanoseconds timeout) { return Installs().WaitFor(timeout); }

}  // namespace core::utils::background_software_install
