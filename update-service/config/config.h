// The update service's command line and the configuration read from it.
//
// Options, in the order of the usage text: "--mode"/"-m" (default "install"), "--type"/"-t"
// (default "full"), the required "--dataPath", "--installPath", "--installPackageName" and
// "--checksum", and the bare flags "--openFrontend", "--forceStartCore",
// "--silentInstallerUpdate" and "--dev". A text option takes the next argument as its value
// ("--name=value" is taken too). Nothing else is accepted.
//
// The configuration is made once per process and does not change afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace update_service::config {

class Config {
 public:
  virtual ~Config() = default;
  virtual std::string Checksum() const = 0;
  virtual std::string DataPath() const = 0;
  virtual bool DevMode() const = 0;
  virtual bool ForceStartCore() const = 0;
  virtual std::string InstallPackageName() const = 0;
  virtual std::string InstallPath() const = 0;
  // DataPath joined with "Logs".
  virtual std::string LogPath() const = 0;
  virtual std::string Mode() const = 0;
  virtual bool OpenFrontend() const = 0;
  virtual bool SilentInstallerUpdate() const = 0;
  virtual std::string Type() const = 0;
  // DataPath joined with "updates".
  virtual std::string UpdatesDir() const = 0;
};

// "Config is already initialized" and "Failed to parse flags" (compare with Is).
const base::Error& ConfigAlreadyInitializedError();
const base::Error& FlagParsingFailedError();

// The build switch's reading of a text: "1", "t", "T", "TRUE", "true", "True" are true,
// anything else (the empty text included) false.
bool ParseBuildSwitch(std::string_view text);

// The values of one command line; the configuration proper.
struct Values {
  std::string installMode = "install";
  std::string installType = "full";
  std::string dataPath, installPath, installPackageName, checksum;
  bool openFrontend = false, forceStartCore = false, silentInstallerUpdate = false, devMode = false;
};

class configService final : public Config {
 public:
  explicit configService(Values v) : v_(std::move(v)) {}
  std::string Checksum() const override { return v_.checksum; }
  std::string DataPath() const override { return v_.dataPath; }
  bool DevMode() const override { return v_.devMode; }
  bool ForceStartCore() const override { return v_.forceStartCore; }
  std::string InstallPackageName() const override { return v_.installPackageName; }
  std::string InstallPath() const override { return v_.installPath; }
  std::string LogPath() const override;
  std::string Mode() const override { return v_.installMode; }
  bool OpenFrontend() const override { return v_.openFrontend; }
  bool SilentInstallerUpdate() const override { return v_.silentInstallerUpdate; }
  std::string Type() const override { return v_.installType; }
  std::string UpdatesDir() const override;

 private:
  Values v_;
};

// Parses `args` (the program's own name first) without the once-per-process rule. With `help`
// false there is no help option and every error is FlagParsingFailedError; with `help` true
// "-h"/"--help" prints the usage to standard output and fails, and errors keep their own texts.
base::Result<Values> ParseArguments(std::string_view name, std::string_view description,
                                    const std::vector<std::string>& args, bool help);

// The usage text of the options.
std::string Usage(std::string_view name, std::string_view description);

// Parses once per process: a second call fails with ConfigAlreadyInitializedError.
base::Result<std::shared_ptr<Config>> NewConfiguration(std::string_view name, std::string_view description,
                                                       const std::vector<std::string>& args, bool help);

}  // namespace update_service::config
