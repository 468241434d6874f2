// The UI API's clip-service routes, under "/reelmark/": games and capture, the clip library,
// editing and export, screenshots, montages, uploads, settings and status, desktop capture and
// content notices. The server registers them only where the clip feature is supported.
//
// The handlers only shape answers: every decision about files, paths and addresses the client
// sends is the clip service's. They keep no state; the clip service serialises its own work, so
// the routes run concurrently on the server's tasks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/frontend/reelmark_service.h"
#include "core/frontend/web/web.h"
#include "lib/base/error.h"

namespace core::reelmark::promos {
struct ContentSource;
}

namespace core::frontend::reelmark_routes {

struct ReelmarkHandler {
  std::shared_ptr<reelmarkService> ReelmarkService;
  // The promotional content; the content route answers a shown error while it is null.
  std::shared_ptr<const reelmark::promos::ContentSource> ContentSource;
};

// The clip service's analytics event: event, user id, properties.
using ClipTrack = std::function<base::Status(const std::string& event, const std::string& userId,
                                             std::map<std::string, nlohmann::json> properties)>;

// The 40 routes over `handler`, whose service must be set; the client's analytics events go to
// `track`.
void RegisterRoutes(web::Server& server, ReelmarkHandler handler, ClipTrack track);

}  // namespace core::frontend::reelmark_routes
