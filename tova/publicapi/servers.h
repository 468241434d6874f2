// The hub's server records: Server (plain HTTP: the external server and the public game-event
// API) and TLSServer (the main API). Each is made with its address and handler, served once by
// Serve on a task of its own, and stopped by Shutdown.
//
// Listening is on 127.0.0.1 only. lib/web's limits apply (head, body, idle and write time limits,
// 256 connections, the body cap), and its guard answers 403 to foreign Host and Origin headers
// on every listener. Websockets upgraded from requests are left alone by Shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/error.h"
#include "lib/web/http.h"
#include "lib/web/server.h"
#include "shared/certificate/certificate.h"

namespace tova::publicapi {

inline constexpr uint64_t kPublicAPIBodyCap = 4 * 1024 * 1024;

class Server {
 public:
  Server(std::string addr, web::Handler handler, web::ServerLimits limits = {});
  virtual ~Server();

  // Opens the listener and serves until Shutdown; then returns web::ErrServerClosed.
  base::Status Serve();
  // Stops gracefully within gracefulTimeout; past it, closes the listener and returns that
  // close's result; other failures as "shutdown error: %w".
  base::Status Shutdown();
  // 1 once the listener is open.
  uint32_t portReady() const { return portReady_.load(); }
  // The bound port (for addresses with port 0), once portReady.
  uint16_t Port() const;

  std::string Addr;
  web::Handler Handler;
  std::chrono::nanoseconds gracefulTimeout{0};  // zero: 5 s

 protected:
  virtual SSL_CTX* Tls() const { return nullptr; }
  virtual const char* OpenErrorFormat() const { return "error opening for server: %w"; }

 private:
  web::ServerLimits limits_;
  std::atomic<uint32_t> portReady_{0};
  mutable std::mutex mu_;
  std::shared_ptr<web::HttpServer> server_;  // guarded by mu_
  bool stopped_ = false;                     // guarded by mu_
};

class TLSServer final : public Server {
 public:
  TLSServer(std::string addr, web::Handler handler, certificate::ServerTlsConfig tlsConfig, web::ServerLimits limits = {});
  certificate::ServerTlsConfig TLSConfig;

 protected:
  SSL_CTX* Tls() const override { return TLSConfig.Context.Native(); }
  const char* OpenErrorFormat() const override { return "error opening  for server: %w"; }
};

}  // namespace tova::publicapi
