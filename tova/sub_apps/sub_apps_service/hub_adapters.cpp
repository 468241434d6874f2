// The properties-file rewrite of the core's registration.
#include "tova/sub_apps/sub_apps_service/hub_adapters.h"

#include <unistd.h>

#include "lib/base/atomic_file.h"
#include "lib/base/json.h"
#include "shared/launcher_core_file/launcher_core_file.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/private_file.h"
#include "lib/base/runtime_folder.h"

namespace tova::sub_apps {

void HubCoreProps::StoreCoreEncryptedAddress(const std::string& encryptedAddress) {
  auto stored = config_.StoreCoreProps(props_.BuildUpdatedCoreProps(encryptedAddress));
  if (!stored) base::LogError("Error storing the core props file: %s", stored.error());
}

std::string HubCoreProps::LauncherCoreFilePath() const {
  std::string folder = runtimeFolder_;
  if (folder.empty()) {
    auto runtime = base::RuntimeFolder();
    if (!runtime) {
      base::LogError("Error storing the launcher's core file: %v", runtime.error());
      return {};
    }
    folder = std::move(*runtime);
  }
  return base::path::Join(folder, std::string(shared::launcher_core_file::kFileName));
}

void HubCoreProps::StoreLauncherCoreFile(const std::string& encryptedAddress, const std::string& certificate) {
  const std::string path = LauncherCoreFilePath();
  if (path.empty()) return;
  auto text = base::JsonMarshal(shared::launcher_core_file::LauncherCoreFile{encryptedAddress, coreApiKey_, certificate});
  if (!text) {
    base::LogError("Error storing the launcher's core file: %v", text.error());
    return;
  }
  std::lock_guard lock(mu_);
  if (auto st = base::WriteFileAtomic(path, *text, base::kPrivateFileMode); !st) {
    base::LogError("Error storing the launcher's core file: %v", st.error());
    return;
  }
  written_ = path;
}

void HubCoreProps::RemoveLauncherCoreFile() {
  std::lock_guard lock(mu_);
  if (written_.empty()) return;
  ::unlink(written_.c_str());  // a name, never what a link there points to
  written_.clear();
}

void HubCoreProps::RemoveLeftOverLauncherCoreFile() {
  const std::string path = LauncherCoreFilePath();
  if (path.empty()) return;
  std::lock_guard lock(mu_);
  if (::unlink(path.c_str()) == 0) base::LogDebug("Removed the launcher's core file an earlier run left");
}

}  // namespace tova::sub_apps
