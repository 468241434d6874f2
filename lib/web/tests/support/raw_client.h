// Raw loopback clients for tests: bytes in, bytes out, so tests can check answers and frames to
// the byte. Plain TCP or TLS (trusting one PEM certificate). Every read has a time limit, so a
// test that expects data it never gets fails instead of hanging; such a read's error text says
// "timed out".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace web::testing {

class RawConn {
 public:
  struct Options {
    std::string trustedCertPem;  // non-empty: TLS
    int receiveBuffer = 0;       // SO_RCVBUF before connecting (0: default)
    std::chrono::milliseconds readTimeout{20000};
  };
  static base::Result<std::unique_ptr<RawConn>> Connect(uint16_t port, const Options& options);
  static base::Result<std::unique_ptr<RawConn>> Connect(uint16_t port) { return Connect(port, Options{}); }
  ~RawConn();

  base::Status WriteAll(std::string_view bytes);
  // Some bytes; empty text at the end of the stream.
  base::Result<std::string> ReadSome();
  base::Result<std::string> ReadExact(size_t n);
  // Everything up to and including `delimiter`.
  base::Result<std::string> ReadUntil(std::string_view delimiter);
  // Everything until the peer closes.
  base::Result<std::string> ReadToEnd();
  void ShutdownWrite();

 private:
  RawConn() = default;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string pending_;
};

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string Header(std::string_view lowerName) const;
};

// Reads one answer (Content-Length, chunked, or to the end of the stream).
base::Result<RawResponse> ReadResponse(RawConn& conn);
// Connects, sends `request` as it stands, reads one answer.
base::Result<RawResponse> RawHttp(uint16_t port, std::string_view request, const RawConn::Options& options = {});
// "METHOD target HTTP/1.1\r\nHost: 127.0.0.1\r\n<headers>Connection: close\r\n..." with the body.
std::string BuildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::string_view body = {}, bool withHost = true);

// `n` plain TCP connections to `port` that never send a byte (as an idle local program holds
// them); fails at the first that cannot connect.
base::Result<std::vector<std::unique_ptr<RawConn>>> OpenSilentConnections(uint16_t port, int n);

// A websocket client speaking raw frames.
class RawWebSocket {
 public:
  struct Frame {
    int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
    std::string payload;
    bool fin = true;
  };
  // Sends the upgrade request for `target` and reads the answer; fails unless it is 101.
  static base::Result<std::unique_ptr<RawWebSocket>> Connect(
      uint16_t port, std::string_view target, const std::vector<std::pair<std::string, std::string>>& headers = {},
      const RawConn::Options& options = {});
  base::Result<Frame> ReadFrame();
  // Skips pings (answering nothing) and returns the next other frame.
  base::Result<Frame> ReadDataOrClose();
  base::Status WriteFrame(int opcode, std::string_view payload, bool fin = true);
  RawConn& Conn() { return *conn_; }

 private:
  std::unique_ptr<RawConn> conn_;
};

// The server end of a websocket for testing a client: answers the opening hand-shake by hand,
// then sends what the test asks (frames, or any bytes as a hostile local listener would).
// Without a loopback port to listen on, Port() is 0 and Accept fails.
class RawWebSocketPeer {
 public:
  RawWebSocketPeer();
  ~RawWebSocketPeer();
  RawWebSocketPeer(const RawWebSocketPeer&) = delete;
  RawWebSocketPeer& operator=(const RawWebSocketPeer&) = delete;
  uint16_t Port() const { return port_; }
  // Accepts one connection and completes its hand-shake (a connection accepted before is closed).
  bool Accept();
  // An unmasked frame with a 64-bit length and `size` bytes 'x'.
  bool Frame(int opcode, bool fin, size_t size);
  bool Send(std::string_view bytes);
  // The close code of the first close frame the client sent (its frames are masked), or 0.
  int ClientCloseCode();
  // Everything the client sends until it closes (or five seconds pass without a byte).
  std::string ReadToEnd();
  void ShutdownWrite();
  void Hangup();
  std::atomic<size_t> sent{0};

 private:
  int listen_ = -1, fd_ = -1;
  uint16_t port_ = 0;
};

// The close code of a close frame's payload (1005 when it has none).
int CloseCode(const RawWebSocket::Frame& frame);

}  // namespace web::testing
