// Proves that a program or installer package of the suite is the maker's own before it starts:
// no component of its path is a symbolic link, and the signing tool reports the maker's signing
// identity for it.
//
// Every refusal is an error carrying a VerificationError payload, so callers can tell a refused
// file from a failure to start it. The verifier keeps no state; any number of tasks may verify
// at once.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "platform/codesign/codesign.h"
#include "shared/executils/executils.h"
#include "shared/ioutils/ioutils.h"

namespace verify_executable {

// The payload of every refusal; its text is the error's text.
struct VerificationError {
  std::string Text;
};

// A refusal with this text.
base::Error NewVerificationError(std::string text);
bool IsVerificationError(const base::Error& err);

// The one shared refusal "filepath is a symbolic link" (compare with Is).
const base::Error& ErrSymlink();

// The maker's signing identities (build settings): the common names of its Developer ID
// Application (executables) and Developer ID Installer (packages) certificates.
std::string_view DeveloperIdApplicationIdentity();
std::string_view DeveloperIdInstallerIdentity();

class IVerifyExecutable {
 public:
  virtual ~IVerifyExecutable() = default;
  // `flag` has no effect on this platform.
  virtual base::Status VerifyExecutable(std::string_view path, bool flag) = 0;
  virtual base::Status VerifyInstaller(std::string_view path, bool flag) = 0;
  // Starts the prepared process only when the path passes the checks; a start failure is
  // returned as it is (not a VerificationError).
  virtual base::Status VerifyExecutableAndStart(executils::Cmd& cmd, std::string_view path, bool flag) = 0;
  virtual base::Status VerifyInstallerAndStart(executils::Cmd& cmd, std::string_view path, bool flag) = 0;
  // Handle 0 and no error on this platform; WriteUnlock does nothing.
  virtual base::Result<int> WriteLock(std::string_view path) = 0;
  virtual void WriteUnlock(int handle) = 0;
};

class verifyExecutableModel final : public IVerifyExecutable {
 public:
  verifyExecutableModel(ioutils::IUtils& fs, platform::codesign::ISignatureTool& tool,
                        std::string applicationIdentity = std::string(DeveloperIdApplicationIdentity()),
                        std::string installerIdentity = std::string(DeveloperIdInstallerIdentity()))
      : fs_(fs), tool_(tool), appIdentity_(std::move(applicationIdentity)),
        installerIdentity_(std::move(installerIdentity)) {}

  base::Status VerifyExecutable(std::string_view path, bool flag) override;
  base::Status VerifyInstaller(std::string_view path, bool flag) override;
  base::Status VerifyExecutableAndStart(executils::Cmd& cmd, std::string_view path, bool flag) override;
  base::Status VerifyInstallerAndStart(executils::Cmd& cmd, std::string_view path, bool flag) override;
  base::Result<int> WriteLock(std::string_view path) override;
  void WriteUnlock(int handle) override;

  // Refuses a path any of whose components, the root included, is a symbolic link.
  base::Status CheckForSymlink(std::string_view path);

 private:
  ioutils::IUtils& fs_;
  platform::codesign::ISignatureTool& tool_;
  std::string appIdentity_;
  std::string installerIdentity_;
};

// The process-wide verifier over the real file system and the platform's signature tool.
IVerifyExecutable& Default();

}  // namespace verify_executable
