#include "tova/publicapi/servers.h"

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace tova::publicapi {

Server::Server(std::string addr, web::Handler handler, web::ServerLimits limits)
    : Addr(std::move(addr)), Handler(std::move(handler)), limits_(limits) {}

Server::~Server() = default;

uint16_t Server::Port() const {
  std::lock_guard<std::mutex> lock(mu_);
  return server_ ? server_->Port() : 0;
}

base::Status Server::Serve() {
  portReady_ = 0;
  if (gracefulTimeout.count() == 0) gracefulTimeout = std::chrono::seconds(5);
  web::ServerOptions options;
  options.limits = limits_;
  options.tls = Tls();
  auto listened = web::HttpServer::Listen(Addr, Handler, std::move(options));
  if (!listened) return base::Fail(base::Errorf(OpenErrorFormat(), listened.error()));
  std::shared_ptr<web::HttpServer> server = *listened;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return base::Fail(web::ErrServerClosed);
    server_ = server;
  }
  portReady_ = 1;
  base::LogDebug("Running webserver for address '%s'", Addr);
  return server->Serve();
}

base::Status Server::Shutdown() {
  std::shared_ptr<web::HttpServer> server;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    server = server_;
  }
  if (!server) return {};
  auto grace = gracefulTimeout.count() == 0 ? std::chrono::nanoseconds(std::chrono::seconds(5)) : gracefulTimeout;
  auto result = server->Shutdown(grace);
  if (result) return {};
  if (result.error().Is(web::ErrShutdownTimeout)) return server->CloseListener();
  return base::Fail(base::Errorf("shutdown error: %w", result.error()));
}

TLSServer::TLSServer(std::string addr, web::Handler handler, certificate::ServerTlsConfig tlsConfig, web::ServerLimits limits)
    : Server(std::move(addr), std::move(handler), limits), TLSConfig(std::move(tlsConfig)) {}

}  // namespace tova::publicapi
