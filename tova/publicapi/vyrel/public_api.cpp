/*
 * Connects the public game-event paths to the methods of one VyrelHandler, and the two probe paths
 * to Ping. Routes registers each path with a wrapper, which turns the request into the handler's
 * argument and the result into the answer, and with the methods it accepts. A request passes
 * corsMethodsMiddleware first, which reads the matched route's methods, and then goes on to the
 * wrapper and the handler.
 */
#include "tova/publicapi/vyrel/public_api.h"

#include <algorithm>

#include "tova/publicapi/vyrel/wrappers.h"

namespace tova::publicapi::vyrel {

using vyrel_types::Game;
using vyrel_types::GameEvent;
using vyrel_types::GameMetadata;
using vyrel_types::MultipleGameEvents;

// Neither a value nor an error is set, so the key does not appear in the answer: there is nothing
// to pair it with.
HandlerResultShowError Ping() {
  HandlerResultShowError r;
  r.key = "OK";
  r.status = 200;
  r.showError = true;
  return r;
}

// The inner function owns next, because it outlives the call that wraps the route. A route whose
// methods lack OPTIONS passes through without the header.
web::Middleware corsMethodsMiddleware() {
  return [](web::Handler next) {
    return [next = std::move(next)](web::ResponseWriter& w, web::Request& r) {
      const auto& methods = r.routeMethods;
      if (std::find(methods.begin(), methods.end(), "OPTIONS") != methods.end()) {
        std::string joined;
        // The comma goes before each method but the first, in registration order: {"POST",
        // "OPTIONS"} becomes "POST,OPTIONS".
        for (const auto& m : methods) joined += (joined.empty() ? "" : ",") + m;
        w.Header().Set("Access-Control-Allow-Methods", joined);
      }
      // Called after the header is set, since headers have to be in place before the handler
      // writes its answer.
      next(w, r);
    };
  };
}

std::unique_ptr<web::Router> PublicVyrelAPI::Routes() const {
  auto router = std::make_unique<web::Router>();
  // The lambdas below copy this plain pointer, so the router does not keep the handler alive;
  // whoever holds the router must also hold the handler.
  VyrelHandler* h = handler_.get();
  // OPTIONS is listed so that a browser's preflight reaches the route instead of getting 405, and
  // so that the middleware announces the methods.
  const std::vector<std::string> post = {"POST", "OPTIONS"};
  const std::vector<std::string> get = {"GET", "OPTIONS"};

  // These two handlers take the body as plain text, so it need not be JSON; the decoding wrappers
  // below would refuse such a body.
  router->Handle("/csgo_game_event", valveGameHandler("CSGO", [h](const std::string& b) { return h->HandleCsGoEvent(b); }))
      .Methods(post);
  router->Handle("/dota2_game_event", valveGameHandler("DOTA2", [h](const std::string& b) { return h->HandleDota2Event(b); }))
      .Methods(post);
  router->Handle("/ping", genericCorsHandler(Ping)).Methods(get);
  router->Handle("/supports_multiple_game_events", genericCorsHandler(Ping)).Methods(get);
  // One function serves both spellings of the path, so /game_event and /game_events behave alike,
  // down to the "game_event" key in the answer.
  auto gameEvent = [h](GameEvent& e) { return h->HandleGameEvent(e); };
  router->Handle("/game_event", gameEventHandler<GameEvent>(gameEvent)).Methods(post);
  router->Handle("/game_events", gameEventHandler<GameEvent>(gameEvent)).Methods(post);
  router->Handle("/game_heartbeat", gameEventHandler<Game>([h](Game& g) { return h->HandleGameHeartbeat(g); }))
      .Methods(post);
  auto multiple = [h](MultipleGameEvents& e) { return h->HandleMultipleEvents(e); };
  router->Handle("/multiple_game_event", gameEventHandler<MultipleGameEvents>(multiple)).Methods(post);
  router->Handle("/multiple_game_events", gameEventHandler<MultipleGameEvents>(multiple)).Methods(post);
  router->Handle("/stop_game", gameEventHandler<Game>([h](Game& g) { return h->HandleStopGame(g); })).Methods(post);
  router
      ->Handle("/game_metadata",
               gameEventHandler<GameMetadata>([h](GameMetadata& m) { return h->HandleExternalSetGameMetadata(m); }))
      .Methods(post);
  // Shares its prefix with the POST route above but takes the game from the path and only reads. A
  // store failure answers 500 with the fixed message instead of its reason.
  router
      ->Handle("/game_metadata/{id}",
               idHandlerSuppressInternalErrors([h](const std::string& id) { return h->HandleGetGameMetadata(id); }))
      .Methods(get);
  router
      ->Handle("/bind_game_event", gameEventHandler<vyrel_types::GameEventWithMultipleHandlers>(
                                       [h](vyrel_types::GameEventWithMultipleHandlers& b) {
                                         return h->HandleExternalEventBinding(b);
                                       }))
      .Methods(post);
  router
      ->Handle("/register_game_event", gameEventHandler<vyrel_types::GameEventPairWithEventMetadata>(
                                           [h](vyrel_types::GameEventPairWithEventMetadata& e) {
                                             return h->HandleExternalEventRegistration(e);
                                           }))
      .Methods(post);
  router
      ->Handle("/remove_game_event", gameEventHandler<vyrel_types::GameEventPair>(
                                         [h](vyrel_types::GameEventPair& p) { return h->HandleRemoveEvent(p); }))
      .Methods(post);
  router->Handle("/remove_game", gameEventHandler<Game>([h](Game& g) { return h->HandleRemoveGame(g); })).Methods(post);
  router
      ->Handle("/load_parenth_handlers", gameEventHandler<vyrel_types::GameParenthPair>(
                                             [h](vyrel_types::GameParenthPair& p) {
                                               return h->HandleLoadParenthInDrevon3(p);
                                             }))
      .Methods(post);
  router
      ->Handle("/register_timeline_events", gameEventHandler<vyrel_types::TimelineEventList>(
                                                [h](vyrel_types::TimelineEventList& l) {
                                                  return h->HandleExternalSetTimelineEventsForGame(l);
                                                }))
      .Methods(post);
  router
      ->Handle("/register_autoclip_rules", gameEventHandler<AutoclipRuleListRequest>(
                                               [h](AutoclipRuleListRequest& l) {
                                                 return h->HandleExternalSetAutoclipRulesForGame(l);
                                               }))
      .Methods(post);
  router->Handle("/autoclip", gameEventHandler<AutoclipData>([h](AutoclipData& d) { return h->HandleAutoclipForGame(d); }))
      .Methods(post);
  // This wrapper has no separate preflight answer: an OPTIONS request runs the scan just as a POST
  // does, and the answer carries no allowed origin.
  router->Handle("/scan_and_add_featured_games", noParamsHandler([h] { return h->HandleScanFeaturedGamesRequest(); }))
      .Methods(post);
  // Installed after the routes, yet it covers them all. A new route gets the header without
  // further work, as long as its method list contains OPTIONS.
  router->Use(corsMethodsMiddleware());
  return router;
}

}  // namespace tova::publicapi::vyrel
