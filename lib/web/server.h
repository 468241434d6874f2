// The HTTP(S) server transport: one listening socket on 127.0.0.1, each connection served on a
// task of its own, the guard (lib/web/guard.h) in front of the handler.
//
// Limits keep a stalled or hostile local client from holding a connection: the request head
// must arrive within headTimeout (idleTimeout between the requests of a kept-alive connection),
// the body within bodyTimeout, the answer must be written within writeTimeout, and a body over
// maxBodyBytes is answered 413 with {"error": "http: request body too large"}.
// At most maxConnections are served at once. Idle connections (no request in progress: waiting
// for their first byte, hand-shake or head, or between requests) must not shut busy clients
// out: at the cap a new connection evicts the oldest idle one, and only when every connection
// has a request in progress is the new one closed at once. While more than three quarters of
// the cap are open, connections that sent no byte within firstByteTimeout of being accepted are
// closed (the oldest first) until three quarters are left.
// "Expect: 100-continue" is answered before the body is read.
//
// A handler that upgrades its request to a websocket takes the connection over: from then on
// the server neither times it out nor waits for it nor closes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/web/guard.h"
#include "lib/web/http.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace web {

struct ServerLimits {
  std::chrono::nanoseconds headTimeout = std::chrono::seconds(10);
  std::chrono::nanoseconds bodyTimeout = std::chrono::seconds(30);
  std::chrono::nanoseconds idleTimeout = std::chrono::seconds(60);
  std::chrono::nanoseconds writeTimeout = std::chrono::seconds(30);
  std::chrono::nanoseconds firstByteTimeout = std::chrono::seconds(2);
  int maxConnections = 256;
  uint64_t maxBodyBytes = 8 * 1024 * 1024;
  uint32_t maxHeaderBytes = 1024 * 1024;
};

struct ServerOptions {
  ServerLimits limits;
  GuardOptions guard;
  // When set, every connection first completes a TLS server hand-shake with this context (the
  // server takes its own reference).
  SSL_CTX* tls = nullptr;
  // When set, a request whose client has hung up before its handler runs is not handled (the
  // connection ends): a client that bounds its wait has then given the request up and told its
  // own caller it failed, so acting on it late (a server that was stopped and resumed) would
  // replay what nobody waits for any more.
  bool dropAbandoned = false;
};

// What Serve returns once Shutdown has begun.
inline const base::Error ErrServerClosed = base::Error::New("http: Server closed");
// What Shutdown returns when requests were still running at its deadline.
inline const base::Error ErrShutdownTimeout = base::Error::New("context deadline exceeded");

class HttpServer {
 public:
  // Opens the listener on "127.0.0.1:port" (port 0: any free port). Any other host is refused:
  // every server of the suite listens on loopback only. The first call raises the process's soft
  // limit of open descriptors to its hard limit: a connection holds four.
  static base::Result<std::shared_ptr<HttpServer>> Listen(std::string_view addr, Handler handler,
                                                          ServerOptions options);
  ~HttpServer();

  uint16_t Port() const;
  // "127.0.0.1:port"
  std::string Addr() const;

  // Serves until Shutdown; returns ErrServerClosed then. Call once.
  base::Status Serve();
  // Stops accepting, closes idle connections and waits for the requests in progress, at most
  // `grace`; ErrShutdownTimeout when some were still running (they go on to their end).
  base::Status Shutdown(std::chrono::nanoseconds grace);
  // Closes the listening socket (idempotent).
  base::Status CloseListener();

  struct State;

 private:
  explicit HttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace web
