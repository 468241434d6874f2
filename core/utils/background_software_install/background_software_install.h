// The install of companion software that a device's record asks for (its `BackgroundSoftwareID`).
// Only the three identifiers of the DTS Headphone:X software lead to an attempt, through the
// optional platform installer; this platform has none (start-up clears it), so an attempt fails
// with "Installation is not supported for this feature on this platform" and the client is told
// with the localized "main.backgroundInstall.installFailed" text.
//
// Each install runs on a task of its own, so several devices may install at once; the tasks are
// counted by this package (WaitForInstalls).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/domains/device.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/utils/localization/localization.h"
#include "lib/base/error.h"

namespace core::utils::background_software_install {

// The platform's installer: downloads the software for a device, then installs it.
class PlatformInstaller {
 public:
  virtual ~PlatformInstaller() = default;
  virtual base::Status Download(const domains::Device& device) = 0;
  virtual base::Status Install(const domains::Device& device) = 0;
};

// The process-wide installer; null: none on this platform.
void SetPlatformInstaller(std::shared_ptr<PlatformInstaller> installer);
std::shared_ptr<PlatformInstaller> GetPlatformInstaller();

// Whom an install tells and asks; empty members are the process-wide ones (the client's push
// model, the core's localization).
struct Services {
  std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing;
  std::shared_ptr<localization::ILocaleUtils> locale;
};

// Starts the install of the device's software and returns at once; a device without a
// background-software identifier fails with "No background software install is configured for
// this device". A failed install is logged and pushed as BackgroundInstallationInstallError.
base::Status DownloadAndInstall(const domains::Device& device, Services services = {});

// Waits for the installs under way; false when some still run after `timeout`.
bool WaitForInstalls(std::chrono::nanoseconds timeout);

}  // namespace core::utils::background_software_install
