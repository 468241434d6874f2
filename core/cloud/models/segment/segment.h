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

// The maker's domain for the environment: production, pre-release or test (build settings,
// empty by default: then no report is sent).
std::string Domain(bool isProductionEnv, bool isPreReleaseBuild);
// The record name for the environment's domain.
std::string RecordName(bool isProductionEnv, bool isPreReleaseBuild);
// The five hosts the client may send to (an empty one matches nothing).
std::vector<std::string> HostWhitelist();

// The build settings the record name and the host list come from.
struct Settings {
  std::string productionDomain{}, preReleaseDomain{}, testDomain{};
  std::string relayHostPrefix{};
  std::string ingestHost{};
};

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
// Tests: other settings than the build's; nullopt restores the build's.
void SetSettingsForTesting(std::optional<Settings> settings);

}  // namespace core::cloud::models::segment
