// The self-signed server certificate and the pinned client configurations, on OpenSSL 3.
#include "shared/certificate/certificate.h"

#include <atomic>
#include <ctime>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "lib/base/format.h"

namespace certificate {
namespace {

// Set after the first successful TlsServerConfig; start-up code calls it once, so no lock.
std::atomic<bool> serverConfigMade{false};

struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

// The queued OpenSSL errors as one text (the queue is emptied), or `fallback`.
base::Error OpenSslError(std::string_view fallback) {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return base::Error(text.empty() ? std::string(fallback) : text);
}

base::Result<std::string> PemOf(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return base::Fail(OpenSslError("PEM encoding failed"));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

base::Result<Owned<X509>> BuildCertificate(EVP_PKEY* key, std::chrono::system_clock::time_point now) {
  Owned<X509> cert(X509_new());
  if (!cert) return base::Fail(OpenSslError("out of memory"));
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0) == 1;
  Owned<X509_NAME> name(X509_NAME_new());
  ok = ok && name &&
       X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>("Kelvara Ltd"), -1, -1, 0) == 1 &&
       X509_set_subject_name(cert.get(), name.get()) == 1 && X509_set_issuer_name(cert.get(), name.get()) == 1;
  ok = ok && ASN1_TIME_set(X509_getm_notBefore(cert.get()), std::chrono::system_clock::to_time_t(now)) &&
       ASN1_TIME_set(X509_getm_notAfter(cert.get()),
                     std::chrono::system_clock::to_time_t(OneCalendarYearAfter(now)));
  ok = ok && X509_set_pubkey(cert.get(), key) == 1;
  ok = ok && AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") &&
       AddExtension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth") &&
       AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") &&
       AddExtension(cert.get(), NID_subject_key_identifier, "hash") &&
       AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  ok = ok && X509_sign(cert.get(), key, EVP_sha512()) > 0;
  if (!ok) return base::Fail(OpenSslError("certificate could not be built"));
  return cert;
}

// Every certificate of a PEM text, in order; other blocks and text between them are skipped.
std::vector<Owned<X509>> ParseCertificates(std::string_view text) {
  std::vector<Owned<X509>> out;
  if (text.empty()) return out;
  Owned<BIO> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return out;
  while (true) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) {
      // The end of the text, or a block that is not a certificate: look past it.
      unsigned long err = ERR_peek_last_error();
      ERR_clear_error();
      if (BIO_eof(bio.get()) || ERR_GET_REASON(err) == PEM_R_NO_START_LINE) break;
      continue;
    }
    out.emplace_back(cert);
  }
  ERR_clear_error();
  return out;
}

}  // namespace

SslContextRef::SslContextRef(const SslContextRef& other) : ctx_(other.ctx_) {
  if (ctx_ != nullptr) SSL_CTX_up_ref(ctx_);
}

SslContextRef& SslContextRef::operator=(const SslContextRef& other) {
  if (this != &other) {
    if (other.ctx_ != nullptr) SSL_CTX_up_ref(other.ctx_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    ctx_ = other.ctx_;
  }
  return *this;
}

SslContextRef& SslContextRef::operator=(SslContextRef&& other) noexcept {
  if (this != &other) {
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    ctx_ = other.ctx_;
    other.ctx_ = nullptr;
  }
  return *this;
}

SslContextRef::~SslContextRef() {
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

SSL_CTX* SslContextRef::NewReference() const {
  if (ctx_ != nullptr) SSL_CTX_up_ref(ctx_);
  return ctx_;
}

std::chrono::system_clock::time_point OneCalendarYearAfter(std::chrono::system_clock::time_point start) {
  using namespace std::chrono;
  auto secs = floor<seconds>(start);
  auto rest = start - secs;
  std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm tm{};
  gmtime_r(&t, &tm);
  tm.tm_year += 1;  // timegm normalises 29 February of a common year to 1 March
  return system_clock::from_time_t(timegm(&tm)) + rest;
}

base::Result<ServerTls> MakeServerTls(std::chrono::system_clock::time_point now) {
  Owned<EVP_PKEY> key(EVP_RSA_gen(2048));
  if (!key) return base::Fail(base::Errorf("error creating x509 cert key: %w", OpenSslError("RSA key generation failed")));
  auto cert = BuildCertificate(key.get(), now);
  if (!cert) return base::Fail(base::Errorf("error creating certificate: %w", cert.error()));
  auto pem = PemOf(cert->get());
  if (!pem) return base::Fail(base::Errorf("error parsing certificate: %w", pem.error()));

  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx || SSL_CTX_use_certificate(ctx.get(), cert->get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
    return base::Fail(base::Errorf("error parsing certificate: %w", OpenSslError("key pair refused")));
  }
  ServerTls out;
  out.Config.Context = SslContextRef(ctx.release());
  out.CertText = std::move(*pem);
  return out;
}

base::Result<ServerTls> TlsServerConfig() {
  if (serverConfigMade.load()) return base::Fail("TLSServerConfig must be called only once per process");
  auto made = MakeServerTls(std::chrono::system_clock::now());
  if (made) serverConfigMade.store(true);
  return made;
}

base::Result<ClientTlsConfig> TlsClientConfig(std::string_view certText) {
  auto certs = ParseCertificates(certText);
  if (certs.empty()) return base::Fail("client certificate text could not be parsed");

  ClientTlsConfig out;
  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return base::Fail(OpenSslError("TLS client context could not be made"));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
  for (const auto& cert : certs) {
    auto pem = PemOf(cert.get());
    if (!pem) return base::Fail(pem.error());
    out.TrustedPem += *pem;
    // The same certificate twice in the text is no failure.
    if (X509_STORE_add_cert(store, cert.get()) != 1) ERR_clear_error();
  }
  // Every trusted certificate is an anchor of its own: the peers' certificates share one
  // subject, so a chain search by issuer name alone would pick the wrong one.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT);
  SSL_CTX_sess_set_cache_size(ctx.get(), out.SessionCacheSize);
  out.Context = SslContextRef(ctx.release());
  return out;
}

base::Result<ClientTlsConfig> TLSCertificateUtils::TlsClientConfig(std::string_view certText) {
  return certificate::TlsClientConfig(certText);
}

base::Result<ServerTls> TLSCertificateUtils::TlsServerConfig() { return certificate::TlsServerConfig(); }

}  // namespace certificate
