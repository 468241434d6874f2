#include "tova/publicapi/event_distribution/event_distribution.h"

#include <map>
#include <mutex>
#include <string>

#include "lib/base/sync.h"

namespace tova::publicapi::event_distribution {

namespace {

base::RWMutex& RegistryMutex() {
  static base::RWMutex mu;
  return mu;
}

std::map<std::string, std::shared_ptr<EventDistributor>, std::less<>>& Registry() {
  static auto* registry = new std::map<std::string, std::shared_ptr<EventDistributor>, std::less<>>();
  return *registry;
}

}  // namespace

std::shared_ptr<EventDistributor> CreateDistributor(std::string_view name) {
  std::unique_lock<base::RWMutex> lock(RegistryMutex());
  auto& registry = Registry();
  auto it = registry.find(name);
  if (it != registry.end()) return it->second;
  auto relay = std::make_shared<EventDistributor>();
  registry.emplace(std::string(name), relay);
  return relay;
}

}  // namespace tova::publicapi::event_distribution
