// The openssl runs that make the signing hierarchy and the signatures.
#include "platform/codesign/testing/signing_fixture.h"

#include <fstream>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/process.h"

namespace platform::codesign::testing {
namespace {

// Runs openssl to its end; `args` starts at the subcommand. Both streams are captured, and what it
// wrote to standard error becomes part of the failure text.
base::Status Openssl(std::vector<std::string> args) {
  auto cmd = base::Command("openssl", std::move(args));
  cmd->Stdout = base::CmdStream::Capture;
  cmd->Stderr = base::CmdStream::Capture;
  if (auto st = cmd->Run(); !st) return base::Fail(base::Errorf("openssl: %v: %s", st.error(), cmd->CapturedStderr()));
  return {};
}

// The file stem that Issue and Sign share: kMakerApplication has its key in maker-app.key and its
// certificate in maker-app.pem, both in the fixture's directory.
const char* Name(Signer who) {
  switch (who) {
    case Signer::kMakerApplication: return "maker-app";
    case Signer::kMakerInstaller: return "maker-installer";
    case Signer::kOtherDeveloper: return "other";
    case Signer::kStranger: return "stranger";
  }
  return "";
}

// An EC key and a certificate for `cn`, issued by the root (or self-signed for the stranger).
base::Status Issue(const std::string& dir, Signer who, const std::string& cn) {
  std::string base = dir + "/" + Name(who);
  // The stranger signs its own certificate, so nothing links it to root.pem, whatever its common
  // name says. The name follows "/CN=" in the subject, where a slash would start another field.
  if (who == Signer::kStranger) {
    return Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    base + ".key", "-out", base + ".pem", "-subj", "/CN=" + cn, "-days", "2"});
  }
  if (auto ok = Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         base + ".key", "-out", base + ".csr", "-subj", "/CN=" + cn});
      !ok) {
    return ok;
  }
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // openssl reads it. Each leaf writes the same content again.
  std::ofstream(dir + "/leaf.ext") << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                      "extendedKeyUsage=codeSigning\n";
  // The root signs the request. Its serial file is created when missing, and later leaves continue
  // from it.
  return Openssl({"x509", "-req", "-in", base + ".csr", "-CA", dir + "/root.pem", "-CAkey", dir + "/root.key",
                  "-CAcreateserial", "-out", base + ".pem", "-days", "2", "-extfile", dir + "/leaf.ext"});
}

}  // namespace

// Makes the root first, because the leaves are signed with its key. The first failing step ends
// the work and leaves the files made so far in `dir`.
base::Result<SigningFixture> SigningFixture::Make(std::string dir, std::string makerApplicationCN,
                                                  std::string makerInstallerCN) {
  if (auto ok = Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                         dir + "/root.key", "-out", dir + "/root.pem", "-subj", "/CN=Kelvara Test Root CA", "-days",
                         "2"});
      !ok) {
    return base::Fail(ok.error());
  }
  // The stranger gets the maker's application name on purpose: only the chain, not the name, then
  // separates it from the maker.
  for (auto [who, cn] : {std::pair{Signer::kMakerApplication, makerApplicationCN},
                         std::pair{Signer::kMakerInstaller, makerInstallerCN},
                         std::pair{Signer::kOtherDeveloper, std::string("Developer ID Application: Other Studio (OTHER12345)")},
                         std::pair{Signer::kStranger, makerApplicationCN}}) {
    if (auto ok = Issue(dir, who, cn); !ok) return base::Fail(ok.error());
  }
  std::ifstream in(dir + "/root.pem");
  SigningFixture out;
  out.dir = dir;
  // The root certificate's text is what a CmsSignatureTool takes as its trust anchor.
  out.rootPem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return out;
}

// Needs the keys still in `dir` and replaces an earlier `.sig`. The signer's certificate travels
// inside the signature, where the check finds it; `-binary` signs the bytes unchanged, matching
// the check's CMS_BINARY.
base::Status SigningFixture::Sign(const std::string& file, Signer who) const {
  std::string base = dir + "/" + Name(who);
  return Openssl({"cms", "-sign", "-binary", "-in", file, "-signer", base + ".pem", "-inkey", base + ".key",
                  "-outform", "DER", "-out", file + ".sig"});
}

}  // namespace platform::codesign::testing
