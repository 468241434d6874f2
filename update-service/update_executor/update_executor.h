// The update flow: the package dataPath/updates/<name> must exist, the run must ask for a full
// install, no component of the package's path may be a symbolic link, its MD5 must match and it
// must carry the maker's installer signature; then the suite's `open` opens it, in a process
// group of its own, and the flow waits for `open` to end. Each refusal is logged where it is
// found; the caller only learns that the flow stopped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "shared/checksum/checksum.h"
#include "shared/executils/executils.h"
#include "shared/verify_executable/verify_executable.h"
#include "update-service/config/config.h"
#include "update-service/logger/logger.h"

namespace update_service::update_executor {

class IChecksum {
 public:
  virtual ~IChecksum() = default;
  virtual base::Status CheckMD5(std::string_view path, std::string_view expected) = 0;
};

// The shared checksum check, unchanged.
class checksumUtil final : public IChecksum {
 public:
  base::Status CheckMD5(std::string_view path, std::string_view expected) override {
    return checksum::ChecksumService().CheckMD5(path, expected);
  }
};

// The existence test of the package.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // Follows links. False without error when the path does not exist; other failures are errors.
  virtual base::Result<bool> Exists(std::string_view path) = 0;
};

class osFileSystem final : public IFileSystem {
 public:
  base::Result<bool> Exists(std::string_view path) override;
};

// The suite's `open` beside this program's executable (`exe` is its path).
std::string OpenProgramBeside(std::string_view exe);

class updater {
 public:
  // `openProgram`: the absolute path of the suite's `open`. Everything given outlives the
  // updater.
  // `verify` is the verification service with its symbolic-link walk.
  updater(const config::Config& config, logger::Logger& log, verify_executable::verifyExecutableModel& verify,
          executils::IExec& exec, IChecksum& checksum, IFileSystem& fs, std::string openProgram)
      : config_(config), log_(log), verify_(verify), exec_(exec), checksum_(checksum), fs_(fs),
        openProgram_(std::move(openProgram)) {}

  // The whole flow; no error when the installer was opened and `open` ended with status 0.
  base::Status StartUpdate();

 private:
  base::Status verifyAndRunInstaller(const std::string& path);
  base::Status launchInstallerSilent(const std::string& path, const std::vector<std::string>& extra);
  base::Status launchInstaller(const std::string& path, const std::vector<std::string>& extra);

  const config::Config& config_;
  logger::Logger& log_;
  verify_executable::verifyExecutableModel& verify_;
  executils::IExec& exec_;
  IChecksum& checksum_;
  IFileSystem& fs_;
  std::string openProgram_;
};

}  // namespace update_service::update_executor
