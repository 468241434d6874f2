/*
 * Keeps the clip parts' event registry apart from the process's default one and builds the shared
 * socket client against it. Register and Manager forward to that registry, so a part can register
 * with no socket at hand. Parts that also send hold a ClipEventSocket, an adapter that calls one
 * built client directly and bypasses the registry.
 */
#include "core/reelmark_domains/eventing/eventing.h"

namespace core::reelmark_domains::eventing {

::eventing::Registry& ClipRegistry() {
  // Created on the first call, which C++ makes thread-safe, and never deleted, so late callers
  // during process exit still find it.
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

namespace {

class SocketClient final : public ClipEventSocket {
 public:
  explicit SocketClient(std::shared_ptr<eventManager> socket) : socket_(std::move(socket)) {}
  std::string Register(std::string event, HandlerFunc handler) override {
    return socket_->Register(std::move(event), std::move(handler));
  }
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) override {
    return socket_->BroadcastEvent(event, data);
  }

 private:
  std::shared_ptr<eventManager> socket_;
};

}  // namespace

std::shared_ptr<ClipEventSocket> AsClipEventSocket(std::shared_ptr<eventManager> socket) {
  // Null stays null here, because SocketClient dereferences its socket without a check.
  if (!socket) return nullptr;
  return std::make_shared<SocketClient>(std::move(socket));
}

}  // namespace core::reelmark_domains::eventing
