// The configuration tests start from: a test database environment, /tmp for every folder, an
// API address that is never dialled, and version 1.0.0 (a release; set a pre-release version
// such as "1.0.0-beta" for a staging build). Tests set the fields directly.
#pragma once

#include "glimSync/config/config.h"

namespace glimSync::config {

struct FakeConfig final : Values {
  FakeConfig() {
    appVersion = "1.0.0";
    dbEnv = "test";
    dataPath = installPath = tovaShared = tovaSharedInstall = "/tmp";
    encryptedAddress = "127.0.0.1:1";
  }
};

}  // namespace glimSync::config
