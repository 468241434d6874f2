// The request wrappers between the public game-event router and the handlers of VyrelHandler.
//
// Cross-origin callers: every wrapper but noParamsHandler answers "Access-Control-Allow-Origin: *"
// (games post without tokens, from pages too; the server's guard has already refused a foreign
// Origin or Host before a wrapper runs). OPTIONS is answered 200 with an empty body by those
// wrappers, without a lock or a handler.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "lib/base/json.h"
#include "lib/web/http.h"
#include "tova/publicapi/responses.h"
#include "tova/publicapi/vyrel/vyrel_handler.h"

namespace tova::publicapi::vyrel {

// The CORS prelude: true when the request was a preflight and has been answered.
bool corsPrelude(web::ResponseWriter& w, const web::Request& r);
void writeShowError(web::ResponseWriter& w, const HandlerResultShowError& result, bool show);
// The answer of a wrapper's own refusals: 400, shown.
void writeBadRequest(web::ResponseWriter& w, const std::string& message);

// Decodes the request into `out` as JSON (a JSON content type) or from its form parameters;
// on failure returns the message to answer with.
std::optional<std::string> decodeRequest(const web::Request& r,
                                         const std::function<base::Status(std::string_view)>& decode);

// Whether a wrapper sends the cross-origin prelude: the public game-event API does; the main
// API, which binds four of its routes through gameEventHandler, has no cross-origin support.
enum class CrossOrigin { kAllowed, kNone };

// The game a request record names: the key of its game-event lock.
template <class Body>
std::string GameOfRequest(const Body& body) {
  if constexpr (requires { body.Game; }) {
    return body.Game;
  } else if constexpr (requires { body.Metadata.Game; }) {
    return body.Metadata.Game;
  } else {
    return std::string();
  }
}

template <class Body>
web::Handler gameEventHandler(std::function<HandlerResultShowError(Body&)> fn,
                              CrossOrigin crossOrigin = CrossOrigin::kAllowed) {
  return [fn = std::move(fn), crossOrigin](web::ResponseWriter& w, web::Request& r) {
    if (crossOrigin == CrossOrigin::kAllowed && corsPrelude(w, r)) return;
    // Decoding touches nothing shared: only the handler runs under its game's lock.
    Body body{};
    auto failed = decodeRequest(r, [&](std::string_view text) { return base::JsonUnmarshal(text, body); });
    if (failed) return writeBadRequest(w, *failed);
    auto lock = GameEventLocks().Lock(GameOfRequest(body));
    HandlerResultShowError result = fn(body);
    writeShowError(w, result, result.showError);
  };
}

// A game-state route of one game (its name is the key of the game-event lock).
web::Handler valveGameHandler(std::string game, std::function<HandlerResultShowError(const std::string&)> fn);
web::Handler genericCorsHandler(std::function<HandlerResultShowError()> fn);
// Hides server-side failures whatever the handler says; the caller's own faults (4xx) stay shown.
web::Handler idHandlerSuppressInternalErrors(std::function<HandlerResultShowError(const std::string&)> fn);
web::Handler noParamsHandler(std::function<HandlerResultShowError()> fn);

}  // namespace tova::publicapi::vyrel
