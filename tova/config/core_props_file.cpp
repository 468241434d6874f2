// coreProps.json: the single-instance test that publishes it, and its reading and writing.
#include <sys/stat.h>

#include "lib/base/atomic_file.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "tova/config/config.h"

namespace tova::config {

namespace {

std::string PortOf(const std::string& address) {
  size_t colon = address.rfind(':');
  return colon == std::string::npos ? address : address.substr(colon + 1);
}

bool FolderExists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

base::Result<bool> ConfigStruct::IsDuplicateInstance() {
  std::string_view name = IsDevelopmentEnv() ? kDevelopmentLockName : kLockName;
  bool single = singleInstance_->IsSingleInstance(name);
  if (single && !IsHosted()) {
    CoreProperties props;
    props.TovaEncryptedAddress = "127.0.0.1:" + PortOf(EncryptedServerAddress());
    props.TovaVyrelAddress = "127.0.0.1:" + PortOf(VyrelServerAddress());
    if (auto st = StoreCoreProps(props); !st) return base::Fail(st.error());
  }
  return !single;
}

base::Status ConfigStruct::StoreCoreProps(const CoreProperties& props) {
  std::lock_guard lock(propsMu_);
  auto text = base::JsonMarshal(props);
  if (!text) return base::Fail(text.error());
  // Games and other programs read the file: 0644, no secret in it, and replaced whole so that a
  // reader never sees half of it.
  std::string dataCopy = CorePropsFileAbsolutePath();
  if (auto st = base::WriteFileAtomic(dataCopy, *text, 0644); !st) {
    return base::Fail("Could not write core properties file for client. " + st.error().Text());
  }
  struct Copy {
    std::string folder;
    const char* failure;
  };
  for (const Copy& copy : {Copy{DefaultDataPath(), "Could not write core properties file for client at default path. "},
                           Copy{LegacyCorePropsPath(), "Could not write core properties file for client at legacy path. "}}) {
    std::string path = base::path::Join(copy.folder, CorePropertiesFile());
    // Shared folders are never created: a copy goes only where the folder already is.
    if (path == dataCopy || !FolderExists(copy.folder)) continue;
    if (auto st = base::WriteFileAtomic(path, *text, 0644); !st) return base::Fail(copy.failure + st.error().Text());
  }
  return {};
}

base::Status ConfigStruct::GetCoreProps(CoreProperties& out) const {
  std::string path = CorePropsFileAbsolutePath();
  if (auto info = utils_->Lstat(path); !info) {
    base::LogError("Error locating coreProps during sub app address saving");
    return base::Fail(info.error());
  }
  auto text = utils_->ReadFile(path);
  if (!text) {
    base::LogError("Error opening coreProps during sub app address saving");
    return base::Fail(text.error());
  }
  if (auto st = base::JsonUnmarshal(*text, out); !st) {
    base::LogError("Error parsing coreProps during sub app address saving");
    return st;
  }
  return {};
}

}  // namespace tova::config
