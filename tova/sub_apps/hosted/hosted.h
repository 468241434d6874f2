// The sub-application service of hosted mode, when the hub itself runs as a child of a newer
// host program: every operation logs one line and touches no child, table or event.
#pragma once

#include "tova/sub_apps/sub_apps_service/service.h"

namespace tova::sub_apps::hosted {

class Stub final : public ISubAppsService {
 public:
  base::Status AutoStartSubApplications() override;
  void ShutdownSubApplications() override;
  base::Status EnableSubApp(const std::string& name, const std::vector<std::string>& extraArgs) override;
  base::Status DisableSubApp(const std::string& name) override;
  bool IsSubAppRunning(const std::string& name) override;
  base::Status SetSubAppReady(const std::string& name) override;
  base::Result<std::map<std::string, SubApp>> GetAllSubAppData() override;
  base::Result<SubApp> GetSubAppDataForSubApp(const std::string& name) override;
  base::Result<sub_apps_ipc::EncryptedEndpoint> GetSubAppEncryptedEndpoint(const std::string& name) override;
  base::Status RegisterSubApp(const std::string& name, const SubAppMetadata& metadata,
                              const SubAppSecretMetadata& secretMetadata) override;
  base::Status EnableSubAppFeature(const std::string& name, const std::string& feature) override;
  base::Status CreateSubApp(const SubApplicationConfiguration& config) override;
};

// The error every failing stub operation returns (compare with Is).
const base::Error& ErrNotImplemented();

}  // namespace tova::sub_apps::hosted
