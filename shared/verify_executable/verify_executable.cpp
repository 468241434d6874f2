// Symbolic-link, code-signature and package-signature checks.
#include "shared/verify_executable/verify_executable.h"

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace verify_executable {
namespace {

bool AnyLineContains(const std::string& text, std::string_view identity) {
  for (const auto& line : base::strings::Split(text, "\n")) {
    if (base::strings::Contains(line, identity)) return true;
  }
  return false;
}

bool ToolFailed(const platform::codesign::ToolRun& run) { return run.Err.has_value() || run.Status != 0; }

}  // namespace

base::Error NewVerificationError(std::string text) {
  std::string copy = text;
  return base::Error::WithPayload(std::move(text), VerificationError{std::move(copy)});
}

bool IsVerificationError(const base::Error& err) { return err.As<VerificationError>() != nullptr; }

const base::Error& ErrSymlink() {
  static const base::Error err = NewVerificationError("filepath is a symbolic link");
  return err;
}

std::string_view DeveloperIdApplicationIdentity() { return KV_DEVELOPER_ID_APPLICATION; }
std::string_view DeveloperIdInstallerIdentity() { return KV_DEVELOPER_ID_INSTALLER; }

base::Status verifyExecutableModel::CheckForSymlink(std::string_view path) {
  auto abs = base::path::Abs(path);
  if (!abs) {
    base::LogDebug("verify_executable: checkForSymlink: Error getting absolute path: %v", abs.error());
    return base::Fail(NewVerificationError(base::Sprintf("Error getting absolute path: %v", abs.error())));
  }
  base::LogDebug("verify_executable: checkForSymlink: path parts are: %v", base::strings::Split(*abs, "/"));
  // From the path itself up to the root, which is checked too.
  std::string current = *abs;
  while (true) {
    base::LogDebug("verify_executable: checkForSymlink: currently checking path: %v", current);
    auto info = fs_.Lstat(current);
    if (!info) {
      base::LogDebug("verify_executable: checkForSymlink: Error running Lstat: %v", info.error());
      return base::Fail(NewVerificationError(base::Sprintf("Error running Lstat: %v", info.error())));
    }
    if (info->IsSymlink()) return base::Fail(ErrSymlink());
    if (current == "/") {
      base::LogDebug("verify_executable: checkForSymlink: reached the root path for %v", path);
      return {};
    }
    current = base::path::Dir(current);
  }
}

base::Status verifyExecutableModel::VerifyExecutable(std::string_view path, bool) {
  // Packages have their own check; refuse before any tool runs.
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && base::strings::EqualFold(name.substr(dot), ".pkg")) {
    return base::Fail(NewVerificationError(base::Sprintf(
        "Executable verification failed: Using incorrect verification method for .pkg installer: %s", path)));
  }
  auto run = tool_.VerifyCode(path);
  if (ToolFailed(run)) {
    return base::Fail(NewVerificationError(base::Sprintf("Executable verification failed: %s", run.Stderr)));
  }
  // The tool writes its report to standard error when standard output is empty; an identity in
  // standard error does not count while standard output says something.
  const std::string& report = run.Stdout.empty() ? run.Stderr : run.Stdout;
  if (AnyLineContains(report, appIdentity_)) return {};
  return base::Fail(NewVerificationError("Executable not signed by Kelvara"));
}

base::Status verifyExecutableModel::VerifyInstaller(std::string_view path, bool) {
  auto run = tool_.CheckPackageSignature(path);
  if (ToolFailed(run)) {
    return base::Fail(NewVerificationError(base::Sprintf("Package verification failed: %s", run.Stderr)));
  }
  if (AnyLineContains(run.Stdout, installerIdentity_)) return {};
  return base::Fail(NewVerificationError("Package not signed by Kelvara"));
}

base::Status verifyExecutableModel::VerifyExecutableAndStart(executils::Cmd& cmd, std::string_view path, bool flag) {
  if (auto ok = CheckForSymlink(path); !ok) return ok;
  if (auto ok = VerifyExecutable(path, flag); !ok) return ok;
  return cmd.Start();
}

base::Status verifyExecutableModel::VerifyInstallerAndStart(executils::Cmd& cmd, std::string_view path, bool flag) {
  if (auto ok = CheckForSymlink(path); !ok) return ok;
  if (auto ok = VerifyInstaller(path, flag); !ok) return ok;
  return cmd.Start();
}

base::Result<int> verifyExecutableModel::WriteLock(std::string_view) { return 0; }

void verifyExecutableModel::WriteUnlock(int) {}

IVerifyExecutable& Default() {
  static verifyExecutableModel* verifier = new verifyExecutableModel(ioutils::Default(), platform::codesign::Default());
  return *verifier;
}

}  // namespace verify_executable
