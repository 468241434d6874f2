// The frame executor's two routes of the core UI API: the lighting frame stream and the request
// to redeploy every device's configuration. Both sit behind the core API key like every route.
#pragma once

#include <memory>
#include <string>

#include "core/frontend/communication/wrappers.h"
#include "core/utils/glimsync_executor/executor.h"

namespace core::utils::glimsync_executor {

class GlimSyncV2Handler {
 public:
  explicit GlimSyncV2Handler(std::shared_ptr<BufferProcessor> executor) : executor_(std::move(executor)) {}

  // The whole body is one piece of the frame stream; the answer is {} whatever it held.
  frontend::communication::Outcome handleGlimSyncV2OutputBuffers(const std::string& body);
  frontend::communication::Outcome handleGlimRequestRedeployAllConfigs();

 private:
  std::shared_ptr<BufferProcessor> executor_;
};

// POST "/glimSyncV2/buffers" (its request log line is suppressed by the server) and POST
// "/glimSyncV2/requestRedeployAllDrevonConfigs".
void RegisterGlimSyncV2Routes(frontend::web::Server& server, std::shared_ptr<GlimSyncV2Handler> handler);

}  // namespace core::utils::glimsync_executor
