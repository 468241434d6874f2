// The unified device rewrite: a device file asks for its device to be written again in full, by
// both lighting syncs: the run loop's syncer rewrites each active handle, then the frame
// executor initialises again every device whose frames go to the product id.
#pragma once

#include <cstdint>
#include <memory>

namespace core::utils::glimsync_executor {
class ProductRewriter;
}

namespace core::utils::glimsync_unified_actions {

class UnifiedActionHandler {
 public:
  virtual ~UnifiedActionHandler() = default;
  virtual void MakeDeviceRewriteByWritePid(std::uint32_t pid) = 0;
};

// `executor` may be null (no frame executor in this process). When a declaration exists for the
// id, each of its active handles gets a rewrite event on the run loop (waiting for its answer);
// then, with an executor, RewriteProductId with the id.
std::shared_ptr<UnifiedActionHandler> NewUnifiedActions(std::shared_ptr<glimsync_executor::ProductRewriter> executor);

}  // namespace core::utils::glimsync_unified_actions
