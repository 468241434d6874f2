// The hosted-mode stub's lines and answers.
#include "tova/sub_apps/hosted/hosted.h"

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace tova::sub_apps::hosted {
namespace {

// A list of texts as "%v" prints it: "[a b]".
std::string Texts(const std::vector<std::string>& v) { return "[" + base::strings::Join(v, " ") + "]"; }

}  // namespace

const base::Error& ErrNotImplemented() {
  static const base::Error err("not implemented");
  return err;
}

base::Status Stub::AutoStartSubApplications() {
  base::LogInfo("STUB AutoStartSubApplications");
  return base::Fail(ErrNotImplemented());
}

void Stub::ShutdownSubApplications() { base::LogInfo("STUB ShutdownSubApplications"); }

base::Status Stub::EnableSubApp(const std::string& name, const std::vector<std::string>& extraArgs) {
  base::LogInfo("STUB EnableSubApp %v %v", name, Texts(extraArgs));
  return base::Fail(ErrNotImplemented());
}

base::Status Stub::DisableSubApp(const std::string& name) {
  base::LogInfo("STUB DisableSubApp %v", name);
  return base::Fail(ErrNotImplemented());
}

bool Stub::IsSubAppRunning(const std::string& name) {
  base::LogInfo("STUB IsSubAppRunning %v", name);
  return false;
}

base::Status Stub::SetSubAppReady(const std::string& name) {
  base::LogInfo("STUB SetSubAppReady %v", name);
  return base::Fail(ErrNotImplemented());
}

base::Result<std::map<std::string, SubApp>> Stub::GetAllSubAppData() {
  base::LogInfo("STUB GetAllSubAppData");
  return std::map<std::string, SubApp>{};
}

base::Result<SubApp> Stub::GetSubAppDataForSubApp(const std::string& name) {
  base::LogInfo("STUB GetSubAppDataForSubApp %v", name);
  return base::Fail(ErrNotImplemented());
}

base::Result<sub_apps_ipc::EncryptedEndpoint> Stub::GetSubAppEncryptedEndpoint(const std::string& name) {
  base::LogInfo("STUB GetSubAppEncryptedEndpoint %v", name);
  return base::Fail(ErrNotImplemented());
}

base::Status Stub::RegisterSubApp(const std::string& name, const SubAppMetadata& m, const SubAppSecretMetadata& s) {
  base::LogInfo("STUB RegisterSubApp %v %v %v", name,
                base::Sprintf("{%s %s %s %s}", m.EncryptedWebServerAddress, m.WebServerAddress, m.OfflineFrontendAddress,
                              m.OnlineFrontendAddress),
                "{" + s.EncryptedWebServerAddressCertText + "}");
  return base::Fail(ErrNotImplemented());
}

base::Status Stub::EnableSubAppFeature(const std::string& name, const std::string& feature) {
  base::LogInfo("STUB EnableSubAppFeature %v %v", name, feature);
  return base::Fail(ErrNotImplemented());
}

base::Status Stub::CreateSubApp(const SubApplicationConfiguration& config) {
  base::LogInfo("STUB CreateSubApp %v", FormatConfiguration(config));
  return base::Fail(ErrNotImplemented());
}

}  // namespace tova::sub_apps::hosted
