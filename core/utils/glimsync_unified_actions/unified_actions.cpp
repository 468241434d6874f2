#include "core/utils/glimsync_unified_actions/unified_actions.h"

#include "core/device/support/declaration.h"
#include "core/device/support/functions.h"
#include "core/utils/glimsync_executor/executor.h"

namespace core::utils::glimsync_unified_actions {

namespace {

class realGlimSyncUnifiedActions final : public UnifiedActionHandler {
 public:
  explicit realGlimSyncUnifiedActions(std::shared_ptr<glimsync_executor::ProductRewriter> executor)
      : executor_(std::move(executor)) {}

  void MakeDeviceRewriteByWritePid(std::uint32_t pid) override {
    if (auto decl = device::support::GetDeviceWithPIDUnsafe(pid)) {
      for (std::uint32_t h : decl->Handles()) {
        // The run loop's answer only says that it has rewritten the handle; its error changes nothing here.
        (void)device::support::SendGlimSyncControlEvent({device::support::kGlimSyncRewriteHandle, h, 0});
      }
    }
    if (executor_) executor_->RewriteProductId(pid);
  }

 private:
  std::shared_ptr<glimsync_executor::ProductRewriter> executor_;
};

}  // namespace

std::shared_ptr<UnifiedActionHandler> NewUnifiedActions(std::shared_ptr<glimsync_executor::ProductRewriter> executor) {
  return std::make_shared<realGlimSyncUnifiedActions>(std::move(executor));
}

}  // namespace core::utils::glimsync_unified_actions
