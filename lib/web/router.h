// The path router of every server of the suite.
//
// Routes are tried in registration order; the first whose path and method both match serves
// the request. A path template matches literally and case-sensitively, except "{name}"
// segments, each matching one whole non-empty segment (never a slash); a trailing slash is
// never folded. A route's method set may be empty (any method). Sub-routers (PathPrefix) take
// their place in the order where they were made; their routes' templates are the prefix
// followed by their own path ("" answers on the prefix itself).
//
// Unmatched requests are answered by the router itself, ahead of any middleware: 404 with the
// plain text "404 page not found" when no route has the path, 405 with an empty body when only
// routes of other methods have it. Middleware (Use) wraps the handler of matched routes only,
// outermost first; a router's middleware covers its sub-routers' routes, inside the parent's.
//
// Build the router once before serving; afterwards it is read-only and shared by all requests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/web/http.h"

namespace web {

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  class Route {
   public:
    // Restricts the route to these methods.
    Route& Methods(std::vector<std::string> methods);

   private:
    friend class Router;
    std::string pattern_;
    std::vector<std::string> segments_;
    std::vector<std::string> methods_;
    Handler handler_;
  };

  Route& Handle(std::string pattern, Handler handler);
  Route& HandleFunc(std::string pattern, Handler handler) { return Handle(std::move(pattern), std::move(handler)); }
  // A sub-router for paths under `prefix`, owned by this router.
  Router& PathPrefix(std::string prefix);
  void Use(Middleware middleware);
  // Only on the top router.
  void RedirectToCleanPath(bool on) { redirectToCleanPath_ = on; }
  // Only on the top router: told of every request the router answers itself (404 or 405), just
  // before the answer goes out, so that a server can log the calls it has no route for.
  void OnUnmatched(std::function<void(const Request& r, int status)> fn) { onUnmatched_ = std::move(fn); }

  void ServeHTTP(ResponseWriter& w, Request& r) const;
  // Every route in the order requests try them (sub-routers' routes in their place), with its
  // whole path template and its methods.
  void Walk(const std::function<void(const std::string& pattern, const std::vector<std::string>& methods)>& fn) const;
  // The router as a handler; the router must outlive it.
  Handler AsHandler() const;

 private:
  struct Entry;
  struct Match;
  // Looks for the route; fills `match` and returns true on a full match. Records path-only
  // matches (methods) along the way.
  bool Find(const Request& r, std::string_view path, Match& match) const;
  void CollectMethods(std::string_view path, std::vector<std::string>& out) const;

  std::string prefix_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<Middleware> middleware_;
  bool redirectToCleanPath_ = false;
  std::function<void(const Request&, int)> onUnmatched_;
};

// The clean form of a request path: rooted, no empty, "." or ".." segments; a trailing slash
// is kept (it names another route).
std::string CleanPath(std::string_view path);

}  // namespace web
