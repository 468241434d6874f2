// A self-signed certificate for 127.0.0.1 and "localhost", made with OpenSSL, for tests.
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

// A new key and certificate; aborts the test program when OpenSSL fails.
const TestCert& SharedTestCert();
// Another, unrelated one (for "a different certificate is refused").
const TestCert& OtherTestCert();

}  // namespace web::testing
