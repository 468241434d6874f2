// The code-signing and package-signature tools, as one interface that returns what a run of
// the tool printed and how it ended.
//
// The platform's tools (`codesign --verify --verbose=2 --display <path>` and
// `pkgutil --check-signature <path>`) do not exist here. The Linux implementation checks a
// detached CMS signature beside the file (`<path>.sig`, DER or PEM, as `openssl cms -sign
// -binary` makes it) against the maker's certificate, and reports the signer's certificate chain
// the way the platform tools do: "Authority=<common name>" lines on standard error for code,
// numbered common names of the "Certificate Chain" on standard output for packages. The
// simulated implementation answers from a table, for tests.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace platform::codesign {

// One run of a tool: its two streams, its exit status and, when it could not run or ended with
// a non-zero status, an error.
struct ToolRun {
  std::string Stdout;
  std::string Stderr;
  int Status = 0;
  std::optional<base::Error> Err;
};

class ISignatureTool {
 public:
  virtual ~ISignatureTool() = default;
  // What `codesign --verify --verbose=2 --display <path>` reports.
  virtual ToolRun VerifyCode(std::string_view path) = 0;
  // What `pkgutil --check-signature <path>` reports.
  virtual ToolRun CheckPackageSignature(std::string_view path) = 0;
};

// Detached CMS signatures checked with OpenSSL against the maker's certificates. Stateless once
// built; safe from any task.
class CmsSignatureTool final : public ISignatureTool {
 public:
  // `trustedPem`: the maker's certificate(s), the only trust anchors. Empty: nothing verifies.
  explicit CmsSignatureTool(std::string trustedPem) : trustedPem_(std::move(trustedPem)) {}
  ToolRun VerifyCode(std::string_view path) override;
  ToolRun CheckPackageSignature(std::string_view path) override;

 private:
  std::string trustedPem_;
};

// Scripted answers per path; a path without an entry answers like an unsigned file.
class SimulatedSignatureTool final : public ISignatureTool {
 public:
  void SetCodeResult(std::string path, ToolRun run);
  void SetPackageResult(std::string path, ToolRun run);
  ToolRun VerifyCode(std::string_view path) override;
  ToolRun CheckPackageSignature(std::string_view path) override;
  // How many runs each operation answered.
  int CodeRuns() const;
  int PackageRuns() const;

 private:
  mutable std::mutex mu_;  // guards everything below
  std::map<std::string, ToolRun, std::less<>> code_, packages_;
  int codeRuns_ = 0, packageRuns_ = 0;
};

// The maker's certificate as built in (the build setting KV_CODESIGN_MAKER_CERT names a PEM
// file read at configure time); empty when none was given.
std::string_view MakerCertificatePem();

// The process-wide tool: a CmsSignatureTool over the maker's certificate.
ISignatureTool& Default();

}  // namespace platform::codesign
