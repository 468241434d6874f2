// The power manager.
#include "core/device/power_manager.h"

#include "core/device/driver/driver.h"
#include "core/device/support/functions.h"
#include "core/device/support/service.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::device {

powerManager::powerManager(std::shared_ptr<PowerEventChannel> pendingEvents, std::shared_ptr<GlimSyncV2RewriterI> glimSyncV2Executor)
    : pendingEvents_(std::move(pendingEvents)), glimSyncV2Executor_(std::move(glimSyncV2Executor)) {}

powerManager::~powerManager() {
  (void)pendingEvents_->Close();
  if (task_.Joinable()) task_.Join();
}

void powerManager::Queue(powerEvent e) {
  const std::string name = e.handlerFunctionName;
  if (!pendingEvents_->TrySend(std::move(e))) {
    base::LogDebug("Tried to queue up power event %s, dropping because channel is full.", name);
  }
}

void powerManager::LidDidOpen() { Queue({"on-lid-open", "LidDidOpen"}); }
void powerManager::LidDidClose() { Queue({"on-lid-close", "LidDidClose"}); }
void powerManager::SystemWillSuspend() { Queue({"on-system-suspend", "SystemWillSuspend"}); }

void powerManager::SystemDidResume() {
  panicprotection::CallWithPanicProtection(
      [] {
        if (auto st = support::RestartGlimSync(); !st) base::LogError("restarting glim sync after resume: %v", st.error());
      },
      "SystemDidResumeRestartGlimSync", false);
  panicprotection::CallWithPanicProtection(
      [this] {
        if (glimSyncV2Executor_) glimSyncV2Executor_->RewriteAllDevices();
      },
      "SystemDidResumeGSV2RewriteAllDevices", false);
  Queue({"on-system-resume", "SystemDidResume"});
}

void powerManager::StartHandlingPowerCallbacks(std::shared_ptr<driver::Driver> drv) {
  task_ = base::StartTask("power events", [this, drv = std::move(drv)] {
    while (auto e = pendingEvents_->Receive()) Handle(*e, *drv);
  });
}

void powerManager::Handle(const powerEvent& e, driver::Driver& drv) {
  const driver::DeviceList list = drv.GetDevices();
  if (list.Code != 0) return;
  auto support = support::LegacyService();
  if (!support) return;
  for (const driver::DeviceInfo& info : list.Devices) {
    const std::uint32_t pid = (info.VendorId << 16) | info.ProductId;
    auto decl = support->GetDeviceWithPIDUnsafe(pid);
    if (!decl || decl->UsagePage != info.UsagePage || decl->Usage != info.Usage) continue;
    // A missing function is an error of this call only; results are not used.
    panicprotection::CallWithPanicProtection(
        [&] { (void)support::EvalDeviceFunctionBase(decl.get(), e.parenthFunctionName, nullptr, true); },
        e.handlerFunctionName, false);
  }
}

}  // namespace core::device
