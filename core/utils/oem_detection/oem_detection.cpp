#include "core/utils/oem_detection/oem_detection.h"

#include <mutex>

namespace core::utils::oem_detection {

namespace {
std::mutex detectorMu;
std::shared_ptr<IOEMDetector> detector;  // guarded by detectorMu
}  // namespace

std::shared_ptr<IOEMDetector> OEMDetector() {
  std::lock_guard lock(detectorMu);
  if (!detector) detector = std::make_shared<macOEMDetector>();
  return detector;
}

void SetOEMDetector(std::shared_ptr<IOEMDetector> d) {
  std::lock_guard lock(detectorMu);
  detector = std::move(d);
}

}  // namespace core::utils::oem_detection
