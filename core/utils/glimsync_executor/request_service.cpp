// The executor's requests to the lighting service, sent to the sub-applications of
// "ServiceGroup" over the core's event distributor.
#include "core/utils/glimsync_executor/executor.h"
#include "shared/event_distribution/event_distributor.h"

namespace core::utils::glimsync_executor {

namespace {

class websocketRequestService final : public RequestService {
 public:
  explicit websocketRequestService(event_distribution::IEventDistributor& distributor) : distributor_(distributor) {}

  void RequestEncoderReset() override {
    distributor_.BroadcastToGroup(event_distribution::ServiceGroup, "EVENT_GLIMSYNC_REQUEST_ENCODER_RESET", {});
  }

  void RequestManualConfigDeployment(const std::string& configId) override {
    distributor_.BroadcastToGroup(event_distribution::ServiceGroup, "EVENT_GLIMSYNC_REQUEST_CONFIG_MANUALDEPLOY",
                                  module_ipc::GlimSyncV2ConfigChangeData{configId});
  }

 private:
  event_distribution::IEventDistributor& distributor_;
};

}  // namespace

std::shared_ptr<RequestService> NewRequestService(event_distribution::IEventDistributor& distributor) {
  return std::make_shared<websocketRequestService>(distributor);
}

}  // namespace core::utils::glimsync_executor
