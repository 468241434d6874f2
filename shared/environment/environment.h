// The base environment: which instances of the maker's web services (main web service, identity
// service, accounts service) and which OAuth clients a run uses.
//
// An installed release talks to production; a development or test run, or one with the
// administrator APIs on, talks to staging. Such runs (and pre-release builds) may point at other
// instances with `baseEnv.json`, read from "/usr/local/baseEnv.json" and then the shared data
// folder, the second file's keys winning. The record is computed once per process.
//
// Test runs point the suite at loopback stand-ins of those services: `baseEnv.json` may name a
// PEM certificate under "trustedCertificate", which is then the only certificate the clients
// of the maker's services trust, and an "analyticsEndpoint" to which the hub's analytics go. An
// installed release never reads the file, so it always trusts the system's roots.
//
// The client secrets are secrets: never log or print a BaseEnvironment with its fields.
#pragma once

#include <string>
#include <string_view>

namespace environment {

struct BaseEnvironment {
  std::string BaseKVUrl;
  std::string BaseUserInfoUrl;
  std::string BaseAccountsUrl;
  std::string KVUrlClientID;
  std::string KVUrlClientSecret;
  std::string AccountsUrlClientID;
  std::string AccountsUrlClientSecret;
  // PEM text; empty: the system's root certificates.
  std::string TrustedCertificate;
  // When not empty, the hub sends both analytics destinations here (test runs only).
  std::string AnalyticsEndpoint;
  bool operator==(const BaseEnvironment&) const = default;
};

// What the package reads of the program's configuration (the hub configuration serves it).
class BaseEnvironmentConfigI {
 public:
  virtual ~BaseEnvironmentConfigI() = default;
  virtual bool IsInstall() const = 0;  // the environment is production or staging
  virtual bool IsPreReleaseBuild() const = 0;
  virtual bool AdminApisEnabled() const = 0;
  virtual std::string SharedDataPath() const = 0;
  virtual bool IsProductionEnv() const = 0;  // not consulted here
};

// The two built-in sets (build settings). Every address defaults to empty: a service whose
// address is empty is never asked.
BaseEnvironment ProductionDefaults();
BaseEnvironment StagingDefaults();

// The domain suffix of the staging accounts service (a build setting): a base accounts address
// ending with it names the "staging" account environment; an empty suffix names none.
std::string_view StagingAccountsDomainSuffix();

inline constexpr std::string_view kSystemOverridePath = "/usr/local/baseEnv.json";

// Computes the record without the process-wide cache, reading the system override file from
// `systemOverridePath`. Never fails: unreadable or malformed override files are skipped.
BaseEnvironment ComputeBaseEnvironment(const BaseEnvironmentConfigI& config,
                                       std::string_view systemOverridePath = kSystemOverridePath);

// The process's record: computed on the first call, the same record afterwards.
BaseEnvironment GetEnvironmentModel(const BaseEnvironmentConfigI& config);

}  // namespace environment
