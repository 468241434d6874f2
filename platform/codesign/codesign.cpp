// Detached CMS signature checks in the tools' report forms, and the simulated tool.
#include "platform/codesign/codesign.h"

#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>  // before cms.h, which declares its PEM functions with pem.h's macros
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/path.h"

namespace platform::codesign {
namespace {

// One deleter for the OpenSSL types used here; the overload is picked by the pointer's type. The
// stack overload frees the certificates along with the stack, so it fits only a stack that holds
// its own references, as CMS_get1_certs returns.
struct Freer {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

// Marks a finished report as failed and leaves its two streams as they are. The error text follows
// the status: 1 gives "exit status 1".
ToolRun Failure(ToolRun run, int status = 1) {
  run.Status = status;
  run.Err = base::Error(base::Sprintf("exit status %d", status));
  return run;
}

// Gives the subject's common name, cut to 255 bytes by the buffer. A subject without one gives its
// whole name on one line instead, so a chain entry still says something.
std::string CommonName(X509* cert) {
  char cn[256] = {};
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0) return cn;
  char line[512] = {};
  X509_NAME_oneline(X509_get_subject_name(cert), line, sizeof line);
  return line;
}

// Builds the store of trust anchors from PEM text. Empty text gives an empty store, against which
// no signer verifies; null means that the store could not be allocated.
Owned<X509_STORE> TrustStore(const std::string& pem) {
  Owned<X509_STORE> store(X509_STORE_new());
  if (!store || pem.empty()) return store;
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // Several certificates may follow one another; reading stops at the first failure, which is also
  // how the end of the text shows. The store takes its own reference, so each certificate is freed
  // here.
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store.get(), cert);
    X509_free(cert);
  }
  // Reaching the end of the text leaves an error in OpenSSL's per-thread queue, which must not be
  // taken for a later call's.
  ERR_clear_error();
  // Signing certificates carry the code-signing purpose, not the mail-signing one that CMS
  // checks by default.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  // A listed certificate is an anchor even if it is not self-signed, so the PEM may hold just an
  // issuing certificate without the root above it.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// Tries DER first, then PEM. Null means that the bytes are neither.
Owned<CMS_ContentInfo> ReadSignature(const std::string& bytes) {
  Owned<BIO> der(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  Owned<CMS_ContentInfo> cms(d2i_CMS_bio(der.get(), nullptr));
  if (!cms) {
    // The DER attempt has consumed bytes from its BIO, so PEM starts again on a new one.
    Owned<BIO> pem(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    cms.reset(PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr));
  }
  ERR_clear_error();
  return cms;
}

// How far Check got: the file could not be read, its `.sig` could not be read, the signature did
// not parse, it did not verify, or all passed.
enum class Outcome { kNoFile, kUnsigned, kBadFormat, kInvalid, kValid };

// The chain is filled only for kValid; with any other outcome it stays empty.
struct Checked {
  Outcome outcome = Outcome::kNoFile;
  std::vector<std::string> chain;  // common names, signer first
};

// Verifies `<path>.sig` over the bytes of `path` against the trusted certificates.
Checked Check(std::string_view path, const std::string& trustedPem) {
  Checked out;
  auto content = base::ReadFile(path);
  if (!content) return out;
  auto signature = base::ReadFile(std::string(path) + ".sig");
  if (!signature) {
    out.outcome = Outcome::kUnsigned;
    return out;
  }
  auto cms = ReadSignature(*signature);
  if (!cms) {
    out.outcome = Outcome::kBadFormat;
    return out;
  }
  auto store = TrustStore(trustedPem);
  Owned<BIO> data(BIO_new_mem_buf(content->data(), static_cast<int>(content->size())));
  // The signer's certificate is taken from the message itself, and the file's bytes are supplied
  // as the detached content. CMS_BINARY keeps line endings untouched, so that the digest covers
  // exactly what was signed. Changed content and a signer that does not lead to an anchor both end
  // as kInvalid.
  if (!store || CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY) != 1) {
    ERR_clear_error();
    out.outcome = Outcome::kInvalid;
    return out;
  }
  out.outcome = Outcome::kValid;
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  if (signers == nullptr || sk_X509_num(signers) == 0) return out;
  X509* signer = sk_X509_value(signers, 0);
  // CMS_get0_signers allocates the stack but lends the certificates, so only the stack is freed.
  // The signer stays usable as long as `cms` lives.
  sk_X509_free(signers);
  Owned<STACK_OF(X509)> untrusted(CMS_get1_certs(cms.get()));
  Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  // CMS_verify does not hand back the chain it built, so the chain is built a second time for the
  // report. The context is declared after the store and the certificates it refers to, and so is
  // destroyed before them.
  if (ctx && X509_STORE_CTX_init(ctx.get(), store.get(), signer, untrusted.get()) == 1 &&
      X509_verify_cert(ctx.get()) == 1) {
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    // The chain runs from the signer to the anchor and belongs to the context, so the names are
    // copied out.
    for (int i = 0; i < sk_X509_num(chain); ++i) out.chain.push_back(CommonName(sk_X509_value(chain, i)));
  } else {
    // The signature has already verified, so the outcome stays kValid and the report names the
    // signer alone.
    out.chain.push_back(CommonName(signer));
  }
  ERR_clear_error();
  return out;
}

}  // namespace

// Every report goes to Stderr, and each failure has status 1; callers tell the failures apart by
// text. Success has one Authority line per chain entry, signer first.
ToolRun CmsSignatureTool::VerifyCode(std::string_view path) {
  Checked checked = Check(path, trustedPem_);
  ToolRun run;
  switch (checked.outcome) {
    case Outcome::kNoFile:
      run.Stderr = base::Sprintf("%s: No such file or directory\n", path);
      return Failure(std::move(run));
    case Outcome::kUnsigned:
      run.Stderr = base::Sprintf("%s: code object is not signed at all\n", path);
      return Failure(std::move(run));
    case Outcome::kBadFormat:
      run.Stderr = base::Sprintf("%s: invalid signature format\n", path);
      return Failure(std::move(run));
    case Outcome::kInvalid:
      run.Stderr = base::Sprintf("%s: invalid signature (code or signature have been modified)\n", path);
      return Failure(std::move(run));
    case Outcome::kValid:
      break;
  }
  // Like the platform tool, the report goes to standard error.
  run.Stderr = base::Sprintf("Executable=%s\nIdentifier=%s\nFormat=detached CMS\n", path, base::path::Base(path));
  for (const auto& cn : checked.chain) run.Stderr += "Authority=" + cn + "\n";
  run.Stderr += base::Sprintf("%s: valid on disk\n%s: satisfies its Designated Requirement\n", path, path);
  return run;
}

// Unlike VerifyCode, this puts the status on Stdout, and a signature that does not parse reads the
// same as one that does not verify. A file that cannot be read has only the Stderr line.
ToolRun CmsSignatureTool::CheckPackageSignature(std::string_view path) {
  Checked checked = Check(path, trustedPem_);
  ToolRun run;
  std::string header = base::Sprintf("Package \"%s\":\n", base::path::Base(path));
  switch (checked.outcome) {
    case Outcome::kNoFile:
      run.Stderr = base::Sprintf("Error: %s: No such file or directory\n", path);
      return Failure(std::move(run));
    case Outcome::kUnsigned:
      run.Stdout = header + "   Status: no signature\n";
      return Failure(std::move(run));
    case Outcome::kBadFormat:
    case Outcome::kInvalid:
      run.Stdout = header + "   Status: signature is invalid\n";
      run.Stderr = "Error: the package signature could not be verified\n";
      return Failure(std::move(run));
    case Outcome::kValid:
      break;
  }
  run.Stdout = header + "   Status: signed by a certificate trusted by this system\n   Certificate Chain:\n";
  // Numbering starts at 1 with the signer, so a leaf directly under its root gives "1." for the
  // leaf and "2." for the root.
  for (size_t i = 0; i < checked.chain.size(); ++i) {
    run.Stdout += base::Sprintf("    %d. %s\n", i + 1, checked.chain[i]);
  }
  return run;
}

// A second call for the same path replaces the first answer. The run is later returned as given: a
// non-zero Status does not gain an Err by itself.
void SimulatedSignatureTool::SetCodeResult(std::string path, ToolRun run) {
  std::lock_guard lock(mu_);
  code_[std::move(path)] = std::move(run);
}

void SimulatedSignatureTool::SetPackageResult(std::string path, ToolRun run) {
  std::lock_guard lock(mu_);
  packages_[std::move(path)] = std::move(run);
}

ToolRun SimulatedSignatureTool::VerifyCode(std::string_view path) {
  std::lock_guard lock(mu_);
  // Counted before the lookup, so a path without an entry counts as a run too.
  ++codeRuns_;
  if (auto it = code_.find(path); it != code_.end()) return it->second;
  ToolRun run;
  run.Stderr = base::Sprintf("%s: code object is not signed at all\n", path);
  return Failure(std::move(run));
}

// Looks only in the package table; an answer set for code under the same path is not used.
ToolRun SimulatedSignatureTool::CheckPackageSignature(std::string_view path) {
  std::lock_guard lock(mu_);
  ++packageRuns_;
  if (auto it = packages_.find(path); it != packages_.end()) return it->second;
  ToolRun run;
  run.Stdout = base::Sprintf("Package \"%s\":\n   Status: no signature\n", base::path::Base(path));
  return Failure(std::move(run));
}

int SimulatedSignatureTool::CodeRuns() const {
  std::lock_guard lock(mu_);
  return codeRuns_;
}

int SimulatedSignatureTool::PackageRuns() const {
  std::lock_guard lock(mu_);
  return packageRuns_;
}

// The tool is made at the first call and never deleted, so it can still be used while other static
// objects are being destroyed.
ISignatureTool& Default() {
  static CmsSignatureTool* tool = new CmsSignatureTool(std::string(MakerCertificatePem()));
  return *tool;
}

}  // namespace platform::codesign
