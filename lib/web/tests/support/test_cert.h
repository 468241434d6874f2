// A server TLS context over a self-signed certificate for 127.0.0.1 and "localhost", for tests
// of lib/web's servers (the pair comes from lib/web/testing).
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace web::testing {

struct TestCert {
  std::string certPem;
  std::string keyPem;
  SSL_CTX* ctx = nullptr;  // a server context with the pair; owned by the record
  TestCert() = default;
  TestCert(const TestCert&) = delete;
  TestCert& operator=(const TestCert&) = delete;
  ~TestCert();
};

// Made once per test program; aborts it when OpenSSL fails.
const TestCert& SharedTestCert();
// Another, unrelated pair (for "a different certificate is refused").
const TestCert& OtherTestCert();

}  // namespace web::testing
