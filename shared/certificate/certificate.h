// The per-process TLS certificate: the server configuration every service process serves its
// HTTPS API with, and client configurations that trust one callee's certificate text.
//
// No process keeps a certificate on disk. Each one makes a fresh self-signed RSA 2048
// certificate for 127.0.0.1 and localhost at start (TlsServerConfig, once per process) and hands
// its PEM text to the processes that call it; those build a client configuration from the text
// (TlsClientConfig) and trust exactly that text: the system's root certificates are not trusted
// besides it, so no other certificate can stand in for a local peer.
//
// OpenSSL objects appear here only as the opaque SSL_CTX pointer; the web server and clients
// wrap it themselves.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "lib/base/error.h"

namespace certificate {

// Shares one OpenSSL context (reference-counted by OpenSSL itself): copies are cheap and the
// context is freed with the last holder. Safe to hand to several servers or clients, which must
// not change it once it serves connections.
class SslContextRef {
 public:
  SslContextRef() = default;
  // Takes over one reference held by the caller.
  explicit SslContextRef(SSL_CTX* adopted) : ctx_(adopted) {}
  SslContextRef(const SslContextRef& other);
  SslContextRef& operator=(const SslContextRef& other);
  SslContextRef(SslContextRef&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }
  SslContextRef& operator=(SslContextRef&& other) noexcept;
  ~SslContextRef();

  // The context, owned by this holder (null for an empty holder).
  SSL_CTX* Native() const { return ctx_; }
  // One more reference for an owner that frees it itself, such as an
  // asio::ssl::context built from a native handle.
  SSL_CTX* NewReference() const;
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

// What a TLS server serves with: this process's certificate and private key, TLS library
// defaults otherwise, no client certificate asked. The private key never leaves the context.
struct ServerTlsConfig {
  SslContextRef Context;
};

// What a TLS client trusts when it calls one peer.
struct ClientTlsConfig {
  // The certificates of the callee's text, each re-encoded as one PEM block: the only trust
  // anchors (for libcurl: CURLOPT_CAINFO_BLOB with CURLOPT_CAPATH unset).
  std::string TrustedPem;
  // Resumable TLS sessions a client keeps (least recently used dropped first).
  int SessionCacheSize = 2;
  // A client context that verifies the peer against TrustedPem only and caches sessions. The
  // host name is checked per connection: set it with SSL_set1_host before the handshake.
  SslContextRef Context;
};

// A server configuration with the PEM text of its certificate (one certificate block only).
struct ServerTls {
  ServerTlsConfig Config;
  std::string CertText;
};

// The certificate package as the rest of a program reaches it. One stateless instance per
// process; tests replace it.
class ITLSCertificateUtils {
 public:
  virtual ~ITLSCertificateUtils() = default;
  virtual base::Result<ClientTlsConfig> TlsClientConfig(std::string_view certText) = 0;
  virtual base::Result<ServerTls> TlsServerConfig() = 0;
};

// The real implementation over the package functions below.
class TLSCertificateUtils final : public ITLSCertificateUtils {
 public:
  base::Result<ClientTlsConfig> TlsClientConfig(std::string_view certText) override;
  base::Result<ServerTls> TlsServerConfig() override;
};

// Makes this process's certificate and server configuration. Only the first successful call
// does so: every later call fails with "TLSServerConfig must be called only once per process"
// and makes no second certificate. A failed call may be repeated.
base::Result<ServerTls> TlsServerConfig();

// A client configuration trusting every certificate in `certText`; fails with "client
// certificate text could not be parsed" when the text holds not one PEM certificate.
base::Result<ClientTlsConfig> TlsClientConfig(std::string_view certText);

// TlsServerConfig's building block without the once-per-process rule, with the certificate's
// validity starting at `now` and ending one calendar year later (29 February ends on 1 March).
base::Result<ServerTls> MakeServerTls(std::chrono::system_clock::time_point now);

// The end of a validity that starts at `start`: the same UTC wall-clock time one year later,
// a 29 February rolling over to 1 March.
std::chrono::system_clock::time_point OneCalendarYearAfter(std::chrono::system_clock::time_point start);

}  // namespace certificate
