// What the sub-application packages need of other hub services. The hub configuration and the
// shared properties file are narrow interfaces here (hub_adapters.h adapts the hub's own
// services to them), as are analytics and the installation identifiers; the event relay and
// the token service are used as their owners declare them. The tests use fakes.
#pragma once

#include <map>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "shared/environment/environment.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/types/analytics_event.h"
#include "tova/publicapi/authentication/authentication.h"

namespace tova::sub_apps {

// The hub configuration as the registry and the host read it (the names are the hub
// configuration's own).
class SubAppsConfigI : public environment::BaseEnvironmentConfigI {
 public:
  virtual std::string Environment() const = 0;
  virtual bool IsDevelopmentEnv() const = 0;
  virtual bool IsLocalInstallerInstall() const = 0;
  virtual bool IsTestDeviceConnectionsInstall() const = 0;
  virtual std::string DataPath() const = 0;
  virtual std::string InstallPath() const = 0;
  virtual std::string LogPath() const = 0;
  virtual std::string CoreDataPath() const = 0;
  virtual std::string CoreInstallPath() const = 0;
  virtual std::string ReelmarkDataPath() const = 0;
  virtual std::string ReelmarkInstallPath() const = 0;
  virtual std::string SharedInstallPath() const = 0;
  // The folders of a sub-application, from the last element of its name (an empty, "." or
  // ".." element is refused).
  virtual base::Result<std::string> SubAppDataPath(std::string_view name) const = 0;
  virtual base::Result<std::string> SubAppInstallPath(std::string_view name) const = 0;
  // The flags handed to the core ("-%s", "-%s=%s") and to the other children.
  virtual std::vector<std::string> CoreCommandLineParams() const = 0;
  virtual std::vector<std::string> SubAppCommandLineParams() const = 0;
  virtual bool DebugLoggingEnabled() const = 0;
  virtual bool UseContentfulPreview() const = 0;
  virtual bool ShouldSampleAllErrors() const = 0;
  virtual std::string GetReelmarkRecordingMode() const = 0;
  // host:port of the hub's TLS API and of its public game-event API.
  virtual std::string EncryptedServerAddress() const = 0;
  virtual std::string VyrelServerAddress() const = 0;
};

// The hub's event relay "local" (every connected process and the in-process manager) and the
// token service are the relay's own interfaces.
using IEventBroadcaster = event_distribution::IEventDistributor;
using ITokenIssuer = tova::publicapi::authentication::ITokenIssuer;

using Event = types::AnalyticsEvent;

class Tracker {
 public:
  virtual ~Tracker() = default;
  virtual void Track(const Event& event) = 0;
};

class DiscardTracker final : public Tracker {
 public:
  void Track(const Event&) override {}
};

// The installation identifiers, as far as the host needs them.
class AppIDService {
 public:
  virtual ~AppIDService() = default;
  virtual std::string DrevonID() = 0;
};

// The shared properties file: rewrite every copy with the core's new HTTPS address (the
// service logs its own failures).
class ICorePropsService {
 public:
  virtual ~ICorePropsService() = default;
  virtual void StoreCoreEncryptedAddress(const std::string& encryptedAddress) = 0;
  // The launcher app's file: the core's address with the core API key and the certificate the
  // core serves, so that the launcher's posts reach that core only.
  virtual void StoreLauncherCoreFile(const std::string& encryptedAddress, const std::string& certificate) = 0;
};

}  // namespace tova::sub_apps
