// The launcher app's file about the core, written by the hub when the core registers and read
// by the launcher: `launcher-core.json` in the user's runtime folder, 0600, removed when the hub
// ends. It holds a secret (the core API key), so it is never one of the files games read.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/json.h"

namespace shared::launcher_core_file {

inline constexpr std::string_view kFileName = "launcher-core.json";

struct LauncherCoreFile {
  std::string encryptedAddress;  // the core's HTTPS API, host:port
  std::string coreApiKey;        // the bearer every call to the core carries
  std::string coreCertificate;   // PEM: the only certificate the launcher trusts for the core
  static base::JsonFields JsonDecl() {
    return {"LauncherCoreFile",
            {base::JsonField<&LauncherCoreFile::encryptedAddress>("encryptedAddress"),
             base::JsonField<&LauncherCoreFile::coreApiKey>("coreApiKey"),
             base::JsonField<&LauncherCoreFile::coreCertificate>("coreCertificate")}};
  }
};

}  // namespace shared::launcher_core_file
