// The router of the hub's plain public game-event server: the game-event routes through their
// wrappers, in order, behind one middleware that announces each path's methods to browsers
// ("Access-Control-Allow-Methods", joined by "," when OPTIONS is among them).
#pragma once

#include <memory>

#include "lib/web/router.h"
#include "tova/publicapi/vyrel/vyrel_handler.h"

namespace tova::publicapi::vyrel {

// `Ping`: 200 with the body {}.
HandlerResultShowError Ping();

class PublicVyrelAPI {
 public:
  explicit PublicVyrelAPI(std::shared_ptr<VyrelHandler> handler) : handler_(std::move(handler)) {}
  // The handler record must outlive the router.
  std::unique_ptr<web::Router> Routes() const;

 private:
  std::shared_ptr<VyrelHandler> handler_;
};

// The CORS-methods middleware.
web::Middleware corsMethodsMiddleware();

}  // namespace tova::publicapi::vyrel
