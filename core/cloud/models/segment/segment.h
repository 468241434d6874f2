// The core's installation report to the analytics service.
//
// The core carries neither the analytics write key nor the service's address: both are read at
// each report from the DNS TXT record "legacy._segment._tcp.<domain>" of the build's
// environment (shared/dynamic_config), and the address is accepted only when its host (without
// port) is on a fixed list. A non-production set-up lifts, for the rest of the process, the rule
// that the address must use https.
//
// Each report sets up a new client, queues its messages and closes the client, which sends them;
// delivery failures are the client's to log.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/installation.h"
#include "lib/base/error.h"
#include "shared/segment/segment.h"

namespace core::config {
class ConfigI;
}

namespace core::cloud::models::segment {

// The record name for the environment: production, pre-release or test domain.
std::string RecordName(bool isProductionEnv, bool isPreReleaseBuild);
// The five hosts the client may send to.
const std::vector<std::string>& HostWhitelist();

struct Options {
  // The only certificate trusted when set (tests); the system's roots otherwise.
  std::optional<std::string> trustedCertificate{};
};

// One client set up from the record; the first failure of the set-up as its message.
base::Result<std::shared_ptr<::segment::Client>> update(const core::config::ConfigI& config,
                                                        const Options& options = {});

// The messages of one report, in the order they are queued.
std::vector<::segment::Message> InstallInfoMessages(const InstallationInfo& info);

// Sets up a client, queues the report's messages and closes the client; a set-up error is
// returned and nothing is sent. The process's configuration when none is given.
base::Status SendInstallInfo(const InstallationInfo& info);
base::Status SendInstallInfo(const InstallationInfo& info, const core::config::ConfigI& config,
                             const Options& options = {});

// Tests: the HTTPS requirement back to its state at start.
void ResetHttpsRequirementForTesting();

}  // namespace core::cloud::models::segment
