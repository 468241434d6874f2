// The lighting API's HTTPS server: lib/web's transport on 127.0.0.1 with this process's
// certificate, lib/web's limits, and its guard (loopback Host and Origin, the core API key as
// the bearer or, on the `/sock` hand-shake, as the query parameter "token").
//
// Listen opens the port, so that start-up can report readiness only once the API is there;
// Serve (opening first if need be) serves until Shutdown. Shutdown waits up to gracefulTimeout
// (0: 5 s) for requests in progress, then closes the listener. All three are safe from any task;
// Shutdown before Listen or Serve makes them return web::ErrServerClosed.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "lib/base/error.h"
#include "lib/web/http.h"
#include "lib/web/server.h"
#include "shared/certificate/certificate.h"

namespace glimSync::publicapi {

class TLSServer {
 public:
  TLSServer(std::string addr, web::Handler handler, certificate::ServerTlsConfig tlsConfig, web::GuardOptions guard,
            web::ServerLimits limits = {});

  // "error opening for server: %w" when the address cannot be listened on.
  base::Status Listen();
  base::Status Serve();
  base::Status Shutdown();
  // The bound port once listening, else 0.
  uint16_t Port() const;

  const std::string Addr;
  const web::Handler Handler;
  const certificate::ServerTlsConfig TLSConfig;
  std::chrono::nanoseconds gracefulTimeout{0};

 private:
  web::GuardOptions guard_;
  web::ServerLimits limits_;
  mutable std::mutex mu_;
  std::shared_ptr<web::HttpServer> server_;  // guarded by mu_
  bool stopped_ = false;                     // guarded by mu_
};

}  // namespace glimSync::publicapi
