/*
 * Picks the handler for a request by walking a tree of routes and sub-routers in registration
 * order, then wraps it in the middleware of the routers passed on the way. Full templates are
 * built at registration, so matching needs no knowledge of the parent. ServeHTTP joins the steps:
 * optional redirect, decoding, Find, then either the router's own 404 or 405 or the wrapped
 * handler. Serving changes only the request, the response and local state.
 */
#include "lib/web/router.h"

#include <algorithm>

#include "lib/base/escape.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace web {

// Exactly one pointer is set. Both targets live on the heap, so references returned by Handle and
// PathPrefix stay valid while `entries_` grows.
struct Router::Entry {
  std::unique_ptr<Route> route;  // either a route
  std::unique_ptr<Router> sub;   // or a sub-router
};

struct Router::Match {
  const Route* route = nullptr;
  std::vector<const Router*> chain;  // routers from the outermost to the route's own
  std::map<std::string, std::string> vars;
  // Stays true once any route fits the path, even if the search goes on and fails; it decides
  // between 405 and 404.
  bool pathMatched = false;
};

namespace {

std::vector<std::string> SplitSegments(std::string_view path) { return base::strings::Split(path, "/"); }

bool IsVar(std::string_view seg) { return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}'; }

// May leave `vars` partly filled when it returns false, so Find passes a fresh map for each route.
// A null `vars` asks for the comparison only.
bool MatchSegments(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
                   std::map<std::string, std::string>* vars) {
  if (pattern.size() != path.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (IsVar(pattern[i])) {
      if (path[i].empty()) return false;
      // Drops the braces: "{id}" has 4 characters, so 2 are taken from index 1, giving "id".
      if (vars) (*vars)[pattern[i].substr(1, pattern[i].size() - 2)] = path[i];
    } else if (pattern[i] != path[i]) {
      return false;
    }
  }
  return true;
}

bool HasMethod(const std::vector<std::string>& methods, std::string_view m) {
  return methods.empty() || std::find(methods.begin(), methods.end(), m) != methods.end();
}

}  // namespace

Router::Router() = default;
Router::~Router() = default;

Router::Route& Router::Route::Methods(std::vector<std::string> methods) {
  methods_ = std::move(methods);
  return *this;
}

Router::Route& Router::Handle(std::string pattern, Handler handler) {
  auto e = std::make_unique<Entry>();
  e->route = std::make_unique<Route>();
  e->route->pattern_ = prefix_ + pattern;
  e->route->segments_ = SplitSegments(e->route->pattern_);
  e->route->handler_ = std::move(handler);
  Route& r = *e->route;
  entries_.push_back(std::move(e));
  return r;
}

Router& Router::PathPrefix(std::string prefix) {
  auto e = std::make_unique<Entry>();
  e->sub = std::make_unique<Router>();
  // Prefixes add up: "/v1" made under "/api" stores "/api/v1".
  e->sub->prefix_ = prefix_ + prefix;
  Router& r = *e->sub;
  entries_.push_back(std::move(e));
  return r;
}

void Router::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

bool Router::Find(const Request& r, std::string_view path, Match& match) const {
  std::vector<std::string> segs = SplitSegments(path);
  for (const auto& e : entries_) {
    if (e->sub) {
      // This compares plain text, so "/apix" passes for "/api"; the segment comparison of the
      // routes inside then rejects it.
      if (!base::strings::HasPrefix(path, e->sub->prefix_)) continue;
      match.chain.push_back(e->sub.get());
      if (e->sub->Find(r, path, match)) return true;
      // A sub-router without a full match leaves the chain, and later entries still get their
      // turn.
      match.chain.pop_back();
      continue;
    }
    std::map<std::string, std::string> vars;
    if (!MatchSegments(e->route->segments_, segs, &vars)) continue;
    match.pathMatched = true;
    if (!HasMethod(e->route->methods_, r.method)) continue;
    match.route = e->route.get();
    match.vars = std::move(vars);
    return true;
  }
  return false;
}

// Unlike Find, this visits every matching route and lists each method once. Routes open to any
// method add nothing.
void Router::CollectMethods(std::string_view path, std::vector<std::string>& out) const {
  std::vector<std::string> segs = SplitSegments(path);
  for (const auto& e : entries_) {
    if (e->sub) {
      if (base::strings::HasPrefix(path, e->sub->prefix_)) e->sub->CollectMethods(path, out);
      continue;
    }
    if (!MatchSegments(e->route->segments_, segs, nullptr)) continue;
    for (const auto& m : e->route->methods_) {
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
  }
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p(path);
  if (p[0] != '/') p = "/" + p;
  std::string clean = base::path::Clean(p);
  // Cleaning drops the trailing slash, so it is put back: "/a//b/" becomes "/a/b/". The root
  // already ends in one.
  if (p.back() == '/' && clean != "/") clean += '/';
  return clean;
}

void Router::ServeHTTP(ResponseWriter& w, Request& r) const {
  if (redirectToCleanPath_) {
    if (std::string clean = CleanPath(r.path); clean != r.path) {
      if (!r.rawQuery.empty()) clean += "?" + r.rawQuery;
      w.Header().Set("Location", clean);
      w.WriteHeader(301);
      return;
    }
  }
  // Templates match the decoded path, as the request's path variables are decoded values.
  auto decoded = base::url::PathUnescape(r.path);
  // A path that cannot be decoded is matched as it came.
  std::string path = decoded ? *decoded : r.path;
  Match match;
  match.chain.push_back(this);
  if (!Find(r, path, match)) {
    if (onUnmatched_) onUnmatched_(r, match.pathMatched ? 405 : 404);
    if (match.pathMatched) {
      w.WriteHeader(405);
    } else {
      WritePlainText(w, 404, "404 page not found");
    }
    return;
  }
  r.pathVars = std::move(match.vars);
  r.routeMethods.clear();
  CollectMethods(path, r.routeMethods);
  Handler h = match.route->handler_;
  // Innermost router's middleware first, so that the outermost ends up running first.
  for (auto it = match.chain.rbegin(); it != match.chain.rend(); ++it) {
    // With middleware A, B outside and C inside, wrapping goes C, B, A, so a request runs A, B, C,
    // then the handler.
    for (auto m = (*it)->middleware_.rbegin(); m != (*it)->middleware_.rend(); ++m) h = (*m)(std::move(h));
  }
  h(w, r);
}

void Router::Walk(
    const std::function<void(const std::string& pattern, const std::vector<std::string>& methods)>& fn) const {
  for (const auto& e : entries_) {
    if (e->sub) {
      e->sub->Walk(fn);
    } else {
      fn(e->route->pattern_, e->route->methods_);
    }
  }
}

Handler Router::AsHandler() const {
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace web
