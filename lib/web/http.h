// The HTTP request and answer as handlers see them, without any transport.
//
// A Handler gets the Request and a ResponseWriter. Answers are buffered: the status, headers and
// body go out when the handler returns; a body that is a part of a file (WriteFile) is streamed
// from the file as it is sent. A
// handler on a socket route may instead take the connection over as a websocket
// (ResponseWriter::UpgradeWebSocket); the HTTP server then forgets the connection.
//
// Handlers run on the connection's own task, never on an I/O thread, so they may block.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/escape.h"

namespace web {

class WebSocketConn;   // lib/web/websocket.h
struct WebSocketAcceptOptions;

// Header fields in the order they were given; names compare without regard to case.
class Headers {
 public:
  // The first value of `name`, or empty text.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name with one.
  void Set(std::string name, std::string value);
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;      // "GET"
  std::string target;      // as sent: "/path?query"
  std::string path;        // the target without its query, not unescaped
  std::string rawQuery;    // the part after '?', without it
  Headers headers;
  std::string body;        // read in full before the handler runs (within the server's cap)
  std::string remoteAddr;  // "127.0.0.1:54321"
  bool isWebSocketUpgrade = false;

  // Filled by the router for the matched route.
  std::map<std::string, std::string> pathVars;
  // Methods of every route whose path matches this request, in registration order.
  std::vector<std::string> routeMethods;
  // The name of the authenticated caller, set by an authentication middleware; empty otherwise.
  std::string callerName;
  // Set by the HTTP server: whether the client has closed its side of the connection since the
  // request was read (it gave up waiting). Called only on the handler's own task.
  std::function<bool()> clientGone;

  // False where no server set clientGone (a request made in a test).
  bool ClientGone() const { return clientGone && clientGone(); }

  // The value of one path variable of the matched route, or empty text.
  std::string PathVar(std::string_view name) const;
  // The query parameters, each name with all its values in order.
  base::url::Values Query() const;
  // The request's URL as it may be logged: the path only, never the query (which may hold a key),
  // and of a long path only its start (base::strings::Excerpt).
  std::string URLForLog() const;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // The first call fixes the status; later calls are ignored. Without a call the status is 200.
  virtual void WriteHeader(int status) = 0;
  virtual void Write(std::string_view bytes) = 0;
  // Sends `length` bytes of the open file `fd` from `offset` as the body, after what Write gave.
  // The writer owns fd from the call on and closes it. The default reads the bytes and writes
  // them; the HTTP server's writer instead streams them from the file as it sends the answer,
  // so that a large file is never held in memory. The caller sets Content-Length.
  virtual void WriteFile(int fd, std::uint64_t offset, std::uint64_t length);
  // Completes the websocket opening hand-shake of this request and hands the connection over.
  // Fails when the request is no websocket upgrade or this writer cannot upgrade (then nothing
  // has been answered yet).
  virtual base::Result<std::shared_ptr<WebSocketConn>> UpgradeWebSocket(const WebSocketAcceptOptions& options) = 0;
};

// A writer that keeps the answer in memory: what the server sends, and a fake for tests.
class BufferedResponse : public ResponseWriter {
 public:
  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override;
  void Write(std::string_view bytes) override;
  base::Result<std::shared_ptr<WebSocketConn>> UpgradeWebSocket(const WebSocketAcceptOptions& options) override;

  int Status() const { return status_ == 0 ? 200 : status_; }
  bool StatusWritten() const { return status_ != 0; }
  const std::string& Body() const { return body_; }
  const Headers& ResponseHeaders() const { return headers_; }

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// Writes a plain-text answer ("Content-Type: text/plain; charset=utf-8").
void WritePlainText(ResponseWriter& w, int status, std::string_view text);

// Equality of two secrets in time that depends only on their lengths.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace web
