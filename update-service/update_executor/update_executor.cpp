// The steps of the update flow, in their order.
#include "update-service/update_executor/update_executor.h"

#include <sys/stat.h>

#include <cerrno>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/path.h"

namespace update_service::update_executor {

base::Result<bool> osFileSystem::Exists(std::string_view path) {
  struct stat st {};
  std::string p(path);
  if (::stat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return base::Fail(base::PathError("stat", p, errno));
}

std::string OpenProgramBeside(std::string_view exe) { return base::path::Join(base::path::Dir(exe), "open"); }

base::Status updater::StartUpdate() {
  // The name comes from the command line: one file name inside the updates folder, nothing else.
  auto joined = base::path::JoinWithin(config_.UpdatesDir(), config_.InstallPackageName(), base::path::NameRule::kSingleElement);
  if (!joined) {
    base::Error err(base::Sprintf("Invalid update package name: %v", joined.error()));
    log_.Error(err.Text());
    return base::Fail(err);
  }
  const std::string path = *joined;
  log_.Debug("Checking if file exists: %v", path);
  auto exists = fs_.Exists(path);
  if (!exists || !*exists) {
    // The test's own error, or "<nil>" when the file simply is not there.
    std::string cause = exists ? std::string("<nil>") : exists.error().Text();
    base::Error err(base::Sprintf("Could not find update file: %v. %v", path, cause));
    log_.Error(err.Text());
    return base::Fail(err);
  }
  if (config_.Type() != "full" || config_.Mode() != "install") {
    base::Error err("Incorrect installation parameters");
    log_.Error(err.Text());
    return base::Fail(err);
  }
  return verifyAndRunInstaller(path);
}

base::Status updater::verifyAndRunInstaller(const std::string& path) {
  auto lock = verify_.WriteLock(path);
  if (!lock) return base::Fail(lock.error());
  struct Unlock {
    verify_executable::verifyExecutableModel& v;
    int handle;
    ~Unlock() { v.WriteUnlock(handle); }
  } unlock{verify_, *lock};

  // Only a symbolic link stops the flow here; a path the walk cannot examine fails the checksum.
  if (auto walk = verify_.CheckForSymlink(path); !walk && walk.error().SameIdentity(verify_executable::ErrSymlink())) {
    log_.Error("Verification error: %v", walk.error());
    return walk;
  }
  log_.Debug("Validating checksum...");
  if (auto ok = checksum_.CheckMD5(path, config_.Checksum()); !ok) {
    log_.Error("Checksum validation failed: %v", ok.error());
    return ok;
  }
  log_.Debug("Validating signature...");
  if (auto ok = verify_.VerifyInstaller(path, false); !ok) {
    log_.Error("Signature validation failed: %v", ok.error());
    return ok;
  }
  log_.Debug("Launching installer...");
  return launchInstallerSilent(path, {});
}

base::Status updater::launchInstallerSilent(const std::string& path, const std::vector<std::string>& extra) {
  log_.Debug("Silent install not available on Mac. Defaulting to normal install");
  return launchInstaller(path, extra);
}

base::Status updater::launchInstaller(const std::string& path, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {path};
  args.insert(args.end(), extra.begin(), extra.end());
  // The suite's own `open` by its absolute path: a program of that name found earlier on the
  // search path may do something else entirely.
  auto cmd = exec_.Command(openProgram_, std::move(args));
  cmd->Stdin = executils::Stream::Null;
  cmd->Stdout = executils::Stream::Null;
  cmd->Stderr = executils::Stream::Null;
  cmd->Setpgid = true;
  log_.Info("Starting installer: %v", path);
  if (auto started = cmd->Start(); !started) return started;
  return cmd->Wait();
}

}  // namespace update_service::update_executor
