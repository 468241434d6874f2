// The core UI API's own HTTP framework: an ordered table of regular-expression routes, raw
// handlers (the websocket endpoints), a folder of static files and a set of paths whose request
// log line is suppressed, served over lib/web's transport and guard.
//
// Dispatch of one request, in order: static file (GET/HEAD, never a folder), raw handlers (every
// method), routes (HEAD is served by GET routes), index file, 404 "Page not found". A pattern is
// searched anywhere in the path, but only its first (leftmost) match counts, and that match must
// span the whole path. The first registered route that matches wins. Literal patterns are looked
// up in a map, unless an earlier regular-expression route also takes that path.
//
// Build the tables before serving; afterwards they are read without a lock by every request task.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/web/http.h"
#include "lib/web/server.h"

namespace re2 { class RE2; }

namespace core::frontend::web {

struct ServerConfig {
  // Folder of static files; empty means "static" beside the executable.
  std::string StaticDir;
  // Catch handler failures (answered 500 "Server Error").
  bool RecoverPanic = true;
};

class Server;

// One request's state, owned by its dispatch. Writes through it go to the request's writer.
class Context : public ::web::ResponseWriter {
 public:
  Context(::web::Request& request, ::web::ResponseWriter& writer, Server& server)
      : Request(request), Server(server), writer_(writer) {}

  ::web::Request& Request;
  // The first value of each form key (query string and URL-encoded body).
  std::map<std::string, std::string> Params;
  // The first error met while parsing the form (the values parsed around it are kept).
  std::optional<base::Error> FormError;
  web::Server& Server;

  ::web::Headers& Header() override { return writer_.Header(); }
  void WriteHeader(int status) override { writer_.WriteHeader(status); }
  void Write(std::string_view bytes) override { writer_.Write(bytes); }
  void WriteFile(int fd, std::uint64_t offset, std::uint64_t length) override { writer_.WriteFile(fd, offset, length); }
  base::Result<std::shared_ptr<::web::WebSocketConn>> UpgradeWebSocket(
      const ::web::WebSocketAcceptOptions& options) override {
    return writer_.UpgradeWebSocket(options);
  }
  ::web::ResponseWriter& Writer() { return writer_; }

  // Canonicalises the name ("content-type" becomes "Content-Type"); unique replaces every value.
  void SetHeader(std::string_view name, std::string value, bool unique);
  // The status, then the body.
  void Abort(int status, std::string_view body);

 private:
  ::web::ResponseWriter& writer_;
};

// What a route handler returns: nothing, or a body and a status.
struct RouteAnswer {
  std::string body;
  int status = 200;
};

// A route handler: whether it takes the Context, how many path texts follow (one per capture
// group), and a uniform call. A call whose group count does not fit counts as a handler failure.
struct RouteHandler {
  bool requiresContext = false;
  int textParams = 0;
  std::function<std::optional<RouteAnswer>(Context*, const std::vector<std::string>&)> invoke;
};

// The identifier group of the route tables ({uuid}): letters and digits in groups of
// 8-4-4-4-12, the third group beginning with 1 to 5.
inline constexpr std::string_view kUUIDGroup =
    "([a-zA-Z0-9]{8}-[a-zA-Z0-9]{4}-[1-5][a-zA-Z0-9]{3}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{12})";
// A route pattern with the identifier group between `before` and `after`.
inline std::string UUIDRoute(std::string_view before, std::string_view after = "") {
  return std::string(before) + std::string(kUUIDGroup) + std::string(after);
}

// Small adapters for the common shapes.
RouteHandler ContextHandler(std::function<RouteAnswer(Context&)> fn);
RouteHandler TextHandler(int textParams, std::function<RouteAnswer(const std::vector<std::string>&)> fn);
RouteHandler ContextTextHandler(int textParams,
                                std::function<RouteAnswer(Context&, const std::vector<std::string>&)> fn);

// RFC 1123 date with "GMT" for UTC: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string webTime(const base::Time& t);
// The content type of data whose file name says none, from its first 512 bytes: mark-up, the
// signatures of common image, media, font and archive formats, else text unless a byte no text
// holds shows up (then "application/octet-stream").
std::string sniffContentType(std::string_view data);
// An HTTP date in any of its three forms (RFC 1123, RFC 850, asctime).
std::optional<base::Time> parseHttpTime(std::string_view text);
// The one range a Range header asks of a file of `size` bytes; none, with `unsatisfiable` set,
// for a header that names no satisfiable range, is malformed, or names several ranges.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};
std::optional<ByteRange> parseSingleByteRange(std::string_view header, std::uint64_t size, bool* unsatisfiable);

// True when the path exists and is not a folder.
bool fileExists(const std::string& path);
// "static" in the folder of the running executable.
std::string defaultStaticDir();
// The canonical form of a request path as the multiplexer redirects to it (a trailing slash kept).
std::string canonicalPath(std::string_view path);

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  ServerConfig Config;
  std::map<std::string, std::string> Env;

  void addRoute(std::string pattern, std::string method, RouteHandler handler);
  void addHandlerFunction(std::string pattern, ::web::Handler handler);
  void addLoggingSuppression(std::string path);

  // The transport's entry point: the canonical-path redirect, then dispatch.
  void ServeHTTP(::web::ResponseWriter& w, ::web::Request& r);

  // Opens the TLS listener on `address` ("127.0.0.1:port") and serves until Close. `options`
  // carries the guard (the key check) and the TLS context. Returns at once when listening fails
  // (logged "ListenAndServe: %v\r\n").
  void RunTLS(std::string_view address, ::web::ServerOptions options);
  // Closes the listener; safe from any task while RunTLS blocks, and before it.
  void Close();
  // The port being served, 0 before listening.
  uint16_t Port() const;

  size_t RouteCount() const { return routes_.size(); }
  // What is registered, in registration order: each route as its method and pattern, and the
  // raw handlers' patterns.
  struct RouteEntry {
    std::string method;
    std::string pattern;
  };
  std::vector<RouteEntry> RouteTable() const;
  std::vector<std::string> HandlerFunctionPatterns() const;
  // The pattern of the route that would serve (method, path), or empty when none would.
  std::string_view MatchedPattern(const std::string& method, const std::string& path) const;

 private:
  struct route;
  struct handlerFunction;
  void routeHandler(::web::ResponseWriter& w, ::web::Request& r);
  const route* findRoute(const std::string& method, const std::string& path) const;
  std::string staticDir() const;

  std::vector<std::unique_ptr<route>> routes_;
  std::vector<std::unique_ptr<handlerFunction>> handlerFunctions_;
  std::set<std::string> suppressedLogs_;
  // Literal patterns: path -> indexes of the routes with exactly that pattern, in order.
  std::map<std::string, std::vector<size_t>, std::less<>> exact_;

  struct Listener;
  std::shared_ptr<Listener> listener_;
};

// Records the running executable's path (the program's first argument) for defaultStaticDir.
void SetExecutablePath(std::string_view argv0);

}  // namespace core::frontend::web
