// Websocket connections, server side (from ResponseWriter::UpgradeWebSocket) and client side
// (DialWebSocket), behind one blocking interface.
//
// Threading: a connection may be read by one task and written by another at the same time
// (one reader, one writer); the stream itself is touched only on the connection's own strand of
// the shared I/O context. Reads run ahead on that strand: a few whole messages (64 or 64 KiB)
// wait there for ReadMessage, which then takes one without waiting for the I/O thread; or each
// goes to a message handler on the strand as it is read.
// WriteMessage queues its message and returns once it is queued; the strand writes the queue in
// order, and a writer waits only while more than 256 KiB are queued. A write that fails makes
// every later write fail with its error. WritePing and WriteClose return once they are written.
// Deadlines follow the usual model: a read or a queued write that is still running when its
// deadline passes fails with ErrTimeout and the connection is dead afterwards; a read started
// past its deadline fails at once. The pong handler runs on the strand, as the read running
// ahead meets the pong.
//
// The last reference dropped closes the connection as Close does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/web/http.h"

namespace web {

// "use of closed network connection": a connection closed once already (compare with Is).
const base::Error& ErrClosedConnection();

using Deadline = std::chrono::steady_clock::time_point;

enum class MessageType { kText = 1, kBinary = 2 };

struct WebSocketMessage {
  MessageType type = MessageType::kText;
  std::string data;
};

// Why a read or write failed; found with base::As<WebSocketError>(err).
struct WebSocketError {
  enum class Kind {
    kClosed,     // the peer sent a close frame (closeCode says which)
    kReadLimit,  // a message over the read limit (a close frame 1009 was sent)
    kTimeout,    // the deadline passed
    kReset,      // connection reset by the peer
    kOther,
  };
  Kind kind = Kind::kOther;
  int closeCode = 0;  // for kClosed; 1005 when the frame had no code
};

// What QueueMessage returns when the connection's queue is full.
inline const base::Error ErrWriteQueueFull = base::Error::New("websocket: write queue full");

class WebSocketConn {
 public:
  virtual ~WebSocketConn() = default;

  // Largest message accepted by reads (0: no limit). Default 0 for clients, set by servers.
  virtual void SetReadLimit(uint64_t bytes) = 0;
  // Deadline of the running and later reads; Deadline::max() for none. Safe from any task and
  // from the pong handler.
  virtual void SetReadDeadline(Deadline deadline) = 0;
  virtual void SetWriteDeadline(Deadline deadline) = 0;
  // Called on every pong received (replaces the previous handler).
  virtual void SetPongHandler(std::function<void()> handler) = 0;

  // One whole message; control frames are handled inside (pings answered, pongs reported).
  virtual base::Result<WebSocketMessage> ReadMessage() = 0;
  // From now on every whole message, those already read ahead first, goes to `onMessage` on the
  // connection's strand, in order, as soon as it is read, instead of waiting for ReadMessage,
  // which then only reports the end of the reads (their failure, a passed deadline, Close).
  // Saves the reader a wake-up per message. `onMessage` must not wait (it holds up the
  // connection's reads and writes) nor call this. Call it on the reading task before its first
  // ReadMessage (a message that task took could otherwise be handled after a later one); null:
  // messages wait for ReadMessage again.
  virtual void SetMessageHandler(std::function<void(WebSocketMessage&)> onMessage) = 0;
  virtual base::Status WriteMessage(MessageType type, std::string_view data) = 0;
  // As WriteMessage, but never waits: fails with ErrWriteQueueFull (nothing queued) while
  // `maxQueued` messages already wait to be written (0: no limit).
  virtual base::Status QueueMessage(MessageType type, std::string_view data, std::size_t maxQueued) = 0;
  virtual base::Status WritePing() = 0;
  // A close frame: code 0 sends an empty body; otherwise the code and the reason.
  virtual base::Status WriteClose(int code = 0, std::string_view reason = {}) = 0;
  // Drops the connection (no close frame): running and later reads and writes fail at once;
  // messages already queued are still written (for at most a second) before the socket closes.
  virtual void Close() = 0;
  // As Close, failing with ErrClosedConnection() when it was closed already.
  virtual base::Status CloseChecked() {
    Close();
    return {};
  }

  virtual std::string RemoteAddr() const = 0;
  // "host:port" of this end of the connection (who is at the other end is found by it).
  virtual std::string LocalAddr() const = 0;
};

struct WebSocketAcceptOptions {
  // Subprotocols are never offered and compression is never used.
  uint64_t readLimit = 0;
};

struct DialOptions {
  // For wss: the PEM text of the one certificate the server must present (nothing else is
  // trusted); the host name or address of the URL must be in it.
  std::string trustedCertPem;
  Headers headers;  // extra hand-shake headers (Authorization, Origin ...)
  std::chrono::nanoseconds handshakeTimeout = std::chrono::seconds(45);
  // Largest message accepted by reads (0: no limit); a larger one, or fragments adding up past
  // it, closes the connection with 1009 as on the server side.
  uint64_t readLimit = 0;
};

// Connects to "ws://host:port/path?query" or "wss://..." and completes the opening hand-shake.
base::Result<std::shared_ptr<WebSocketConn>> DialWebSocket(std::string_view url, const DialOptions& options);

}  // namespace web
