#include "glimSync/publicapi/server.h"

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace glimSync::publicapi {

TLSServer::TLSServer(std::string addr, web::Handler handler, certificate::ServerTlsConfig tlsConfig, web::GuardOptions guard,
                     web::ServerLimits limits)
    : Addr(std::move(addr)), Handler(std::move(handler)), TLSConfig(std::move(tlsConfig)), guard_(std::move(guard)),
      limits_(limits) {}

base::Status TLSServer::Listen() {
  std::lock_guard lock(mu_);
  if (stopped_) return base::Fail(web::ErrServerClosed);
  if (server_) return {};
  web::ServerOptions options;
  options.limits = limits_;
  options.guard = guard_;
  options.tls = TLSConfig.Context.Native();
  auto listened = web::HttpServer::Listen(Addr, Handler, std::move(options));
  if (!listened) return base::Fail(base::Errorf("error opening for server: %w", listened.error()));
  server_ = *listened;
  return {};
}

base::Status TLSServer::Serve() {
  if (auto st = Listen(); !st) return st;
  std::shared_ptr<web::HttpServer> server;
  {
    std::lock_guard lock(mu_);
    if (gracefulTimeout.count() == 0) gracefulTimeout = std::chrono::seconds(5);
    server = server_;
  }
  base::LogInfo("Running webserver for address '%s'", Addr);
  return server->Serve();
}

base::Status TLSServer::Shutdown() {
  std::shared_ptr<web::HttpServer> server;
  std::chrono::nanoseconds grace;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    server = server_;
    grace = gracefulTimeout.count() == 0 ? std::chrono::seconds(5) : gracefulTimeout;
  }
  if (!server) return {};
  auto st = server->Shutdown(grace);
  if (st) return {};
  if (st.error().Is(web::ErrShutdownTimeout)) return server->CloseListener();
  return base::Fail(base::Errorf("shutdown error: %w", st.error()));
}

uint16_t TLSServer::Port() const {
  std::lock_guard lock(mu_);
  return server_ ? server_->Port() : 0;
}

}  // namespace glimSync::publicapi
