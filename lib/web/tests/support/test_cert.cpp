/*
 * Each accessor turns a freshly made PEM pair into a server context on its first call and hands
 * out that same record afterwards.
 */
#include "lib/web/tests/support/test_cert.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>

#include "lib/web/testing/testing.h"

namespace web::testing {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test certificate: %s failed\n", what);
    std::abort();
  }
}

TestCert* Make() {
  auto made = MakeSelfSignedCertificate();
  Check(made.has_value(), "making the certificate");
  auto* out = new TestCert;
  out->certPem = made->certPem;
  out->keyPem = made->keyPem;
  out->ctx = SSL_CTX_new(TLS_server_method());
  Check(out->ctx != nullptr, "context");
  // The BIO reads the string's own memory without copying it, so `certPem` must stay unchanged
  // until the parse is done.
  BIO* cb = BIO_new_mem_buf(out->certPem.data(), static_cast<int>(out->certPem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(out->keyPem.data(), static_cast<int>(out->keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  Check(cert && key, "reading the pair");
  Check(SSL_CTX_use_certificate(out->ctx, cert) == 1 && SSL_CTX_use_PrivateKey(out->ctx, key) == 1, "using the pair");
  // The context holds its own references to both objects, so only the local ones are dropped here.
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace

TestCert::~TestCert() {
  if (ctx) SSL_CTX_free(ctx);
}

const TestCert& SharedTestCert() {
  // Initialised once even under concurrent first calls; never deleted, so the context outlives
  // static destructors.
  static TestCert* cert = Make();
  return *cert;
}

const TestCert& OtherTestCert() {
  static TestCert* cert = Make();
  return *cert;
}

}  // namespace web::testing
