#include "core/utils/glimsync_executor/routes.h"

#include <cstdint>
#include <span>

namespace core::utils::glimsync_executor {

namespace communication = frontend::communication;

communication::Outcome GlimSyncV2Handler::handleGlimSyncV2OutputBuffers(const std::string& body) {
  executor_->DecodeAndProcessBuffers(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  return {};
}

communication::Outcome GlimSyncV2Handler::handleGlimRequestRedeployAllConfigs() {
  executor_->RedeployConfigsAndInvalidateBuffersOnAllDevices();
  return {};
}

void RegisterGlimSyncV2Routes(frontend::web::Server& server, std::shared_ptr<GlimSyncV2Handler> handler) {
  server.addRoute("/glimSyncV2/buffers", "POST", communication::nonJsonEncodedBytesHandler([handler](const std::string& body) {
                    return handler->handleGlimSyncV2OutputBuffers(body);
                  }));
  server.addRoute("/glimSyncV2/requestRedeployAllDrevonConfigs", "POST",
                  communication::noParamsHandler([handler] { return handler->handleGlimRequestRedeployAllConfigs(); }));
}

}  // namespace core::utils::glimsync_executor
