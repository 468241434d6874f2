#include "core/reelmark_domains/eventing/eventing.h"

namespace core::reelmark_domains::eventing {

::eventing::Registry& ClipRegistry() {
  static ::eventing::Registry* registry = new ::eventing::Registry();  // lives until the process ends
  return *registry;
}

base::Result<std::shared_ptr<eventManager>> BuildEventManager(const std::string& address, const std::string& certText,
                                                             const std::string& token, bool useToken,
                                                             std::function<void()> onError,
                                                             ::eventing::ClientOptions options) {
  options.registry = &ClipRegistry();
  return ::eventing::BuildEventManager(address, certText, token, useToken, std::move(onError), std::move(options));
}

std::string Register(std::string event, HandlerFunc handler) {
  return ClipRegistry().Register(std::move(event), std::move(handler));
}

std::shared_ptr<IEventManager> Manager() { return ClipRegistry().Manager(); }

}  // namespace core::reelmark_domains::eventing
