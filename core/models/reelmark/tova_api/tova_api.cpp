/*
 * Keeps one process-wide shared pointer behind a mutex, both created on first use; Instance()
 * returns a copy, so a caller's object outlives a later SetInstance().
 */
#include "core/models/reelmark/tova_api/tova_api.h"

#include <mutex>

namespace core::models::reelmark::tova_api {

namespace {
std::mutex& ClipHubMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<ApiInstanceI>& ClipHubSlot() {
  static std::shared_ptr<ApiInstanceI> instance;
  return instance;
}
}  // namespace

std::shared_ptr<ApiInstanceI> Instance() {
  std::lock_guard lock(ClipHubMutex());
  return ClipHubSlot();
}

void SetInstance(std::shared_ptr<ApiInstanceI> instance) {
  std::lock_guard lock(ClipHubMutex());
  ClipHubSlot() = std::move(instance);
}

}  // namespace core::models::reelmark::tova_api
