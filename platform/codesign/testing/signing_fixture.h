// Test support: a small signing hierarchy made with the openssl program, and detached CMS
// signatures made with `openssl cms -sign`, as the code-signature checks expect them.
//
// A root certificate (the trust anchor) issues the maker's application and installer signing
// certificates and another developer's; a self-signed stranger stands outside the hierarchy.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace platform::codesign::testing {

enum class Signer { kMakerApplication, kMakerInstaller, kOtherDeveloper, kStranger };

struct SigningFixture {
  std::string dir;      // where keys and certificates live
  std::string rootPem;  // the trust anchor's certificate text

  // Makes the hierarchy in `dir` (which must exist). The common names are the signing
  // identities the checks look for.
  static base::Result<SigningFixture> Make(std::string dir, std::string makerApplicationCN,
                                           std::string makerInstallerCN);

  // Writes `<file>.sig`, a detached DER signature of `file` by `who`.
  base::Status Sign(const std::string& file, Signer who) const;
};

}  // namespace platform::codesign::testing
