// Websocket connections on Beast, both sides, each on its own strand; and the client's dial.
#include "lib/web/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/web/detail/beast.h"

namespace web {

using namespace detail;
using tcp = asio::ip::tcp;

namespace {

base::Error WsError(std::string text, WebSocketError::Kind kind, int closeCode = 0) {
  return base::Error::WithPayload(std::move(text), WebSocketError{kind, closeCode});
}

template <class Stream>
class WsConn final : public WebSocketConn, public std::enable_shared_from_this<WsConn<Stream>> {
 public:
  using StreamType = Stream;
  template <class... Args>
  explicit WsConn(std::string remote, std::shared_ptr<void> keep, Args&&... args)
      : ws_(std::forward<Args>(args)...), ex_(ws_.get_executor()), readTimer_(ex_), writeTimer_(ex_),
        remote_(std::move(remote)), keep_(std::move(keep)) {}

  // Strand: the settings every connection of ours has.
  void ConfigureLocked(uint64_t readLimit) {
    ws_.auto_fragment(false);  // every message is one frame
    // The limit is kept by ReadMessage: Beast's own would wait for the peer's goodbye unbounded.
    ws_.read_message_max(0);
    readLimit_ = readLimit;
    beast::get_lowest_layer(ws_).expires_never();
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong && pong_) pong_();
    });
  }

  template <class Init>
  error_code Run(Init&& init) {
    return RunOn(ex_, std::forward<Init>(init)).first;
  }

  websocket::stream<Stream>& Ws() { return ws_; }
  const asio::any_io_executor& Executor() const { return ex_; }

  void SetReadLimit(uint64_t bytes) override {
    asio::dispatch(ex_, [self = this->shared_from_this(), bytes] { self->readLimit_ = bytes; });
  }

  // A deadline set while no operation of its kind runs is only stored (the next one arms it):
  // going through the strand would wake an I/O thread for every message. The deadline is
  // stored before `reading_`/`writing_` is looked at, and the strand sets the flag before it
  // reads the deadline, so one of the two sides always sees the other's change.
  void SetReadDeadline(Deadline deadline) override {
    readDeadline_.store(deadline);
    if (!reading_.load()) return;
    asio::dispatch(ex_, [self = this->shared_from_this()] {
      if (self->reading_) self->Arm(self->readTimer_, self->readDeadline_.load());
    });
  }

  void SetWriteDeadline(Deadline deadline) override {
    writeDeadline_.store(deadline);
    if (!writing_.load()) return;
    asio::dispatch(ex_, [self = this->shared_from_this()] {
      if (self->writing_) self->Arm(self->writeTimer_, self->writeDeadline_.load());
    });
  }

  void SetPongHandler(std::function<void()> handler) override {
    asio::dispatch(ex_, [self = this->shared_from_this(), handler = std::move(handler)]() mutable {
      self->pong_ = std::move(handler);
    });
  }

  base::Result<WebSocketMessage> ReadMessage() override {
    auto out = std::make_shared<ReadOut>();
    error_code ec = Run([self = this->shared_from_this(), out](auto handler) mutable {
      if (self->timedOut_) return handler(beast::error::timeout, 0);
      self->reading_ = true;
      self->Arm(self->readTimer_, self->readDeadline_.load());
      ReadOp<std::decay_t<decltype(handler)>>{self, out, std::move(handler)}.Next();
    });
    if (ec) return base::Fail(ReadError(ec, out->closeCode));
    WebSocketMessage m;
    m.type = out->text ? MessageType::kText : MessageType::kBinary;
    m.data = beast::buffers_to_string(out->buffer.data());
    return m;
  }

  base::Status WriteMessage(MessageType type, std::string_view data) override {
    auto copy = std::make_shared<std::string>(data);
    return Write([copy, type](websocket::stream<Stream>& ws, auto handler) {
      ws.text(type == MessageType::kText);
      ws.async_write(asio::buffer(*copy), [copy, handler = std::move(handler)](error_code ec, std::size_t n) mutable {
        handler(ec, n);
      });
    });
  }

  base::Status WritePing() override {
    return Write([](websocket::stream<Stream>& ws, auto handler) {
      ws.async_ping({}, [handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
    });
  }

  base::Status WriteClose(int code, std::string_view reason) override {
    websocket::close_reason cr;
    if (code != 0) cr = websocket::close_reason(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), reason.size()));
    return Write([cr](websocket::stream<Stream>& ws, auto handler) {
      ws.async_close(cr, [handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
    });
  }

  void Close() override {
    asio::dispatch(ex_, [self = this->shared_from_this()] { beast::get_lowest_layer(self->ws_).close(); });
  }

  std::string RemoteAddr() const override { return remote_; }

 private:
  struct ReadOut {
    beast::flat_buffer buffer;
    bool text = true;
    int closeCode = 0;
  };

  // One message, frame by frame, so that a message over the limit is noticed as it grows: the
  // peer then gets a close frame 1009 and has a short while to answer it.
  template <class Handler>
  struct ReadOp {
    std::shared_ptr<WsConn> self;
    std::shared_ptr<ReadOut> out;
    Handler handler;

    void Next() {
      uint64_t limit = self->readLimit_;
      std::size_t chunk = 64 * 1024;
      if (limit != 0) chunk = static_cast<std::size_t>(std::min<uint64_t>(chunk, limit - out->buffer.size() + 1));
      auto& ws = self->ws_;
      auto& buffer = out->buffer;
      ws.async_read_some(buffer, chunk, [op = std::move(*this)](error_code ec, std::size_t) mutable { op.Step(ec); });
    }

    void Step(error_code ec) {
      if (ec) return Finish(ec);
      uint64_t limit = self->readLimit_;
      if (limit != 0 && out->buffer.size() > limit) {
        self->Arm(self->readTimer_, std::min(self->readDeadline_.load(), std::chrono::steady_clock::now() + kCloseWait));
        auto& ws = self->ws_;
        ws.async_close(websocket::close_code::too_big, [op = std::move(*this)](error_code) mutable {
          op.Finish(websocket::error::message_too_big);
        });
        return;
      }
      if (self->ws_.is_message_done()) return Finish({});
      Next();
    }

    void Finish(error_code ec) {
      self->reading_ = false;
      self->readTimer_.Stop();
      out->text = self->ws_.got_text();
      if (ec == websocket::error::closed) out->closeCode = self->ws_.reason().code;
      handler(ec, out->buffer.size());
    }
  };

  static constexpr std::chrono::seconds kCloseWait{5};

  template <class Init>
  base::Status Write(Init init) {
    error_code ec = Run([self = this->shared_from_this(), init = std::move(init)](auto handler) mutable {
      if (self->timedOut_) return handler(beast::error::timeout, 0);
      self->writing_ = true;
      self->Arm(self->writeTimer_, self->writeDeadline_.load());
      init(self->ws_, [self, handler = std::move(handler)](error_code ec, std::size_t n) mutable {
        self->writing_ = false;
        self->writeTimer_.Stop();
        handler(ec, n);
      });
    });
    if (ec) return base::Fail(WriteError(ec));
    return {};
  }

  // The deadline of the running read or of the running write. Its timer is moved only when the
  // deadline comes earlier than the timer's expiry, and is left running when the operation
  // ends: a deadline pushed a little further for every message (as the relay's writers and the
  // pong handlers do) then costs no timer change per message. When the timer expires it looks at
  // the operation running then: past its deadline it kills the connection, before it it waits
  // again for that deadline, and with no operation running it stops. Strand only.
  struct OpTimer {
    explicit OpTimer(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool running = false;            // an operation is in flight
    Deadline due = Deadline::max();  // its deadline
    Deadline armedAt = Deadline::max();  // the expiry waited for (max: no wait pending)
    void Stop() { running = false; }
  };

  // Strand. A passed deadline kills the connection, which fails whatever is running.
  void Arm(OpTimer& t, Deadline deadline) {
    t.running = true;
    t.due = deadline;
    if (deadline == Deadline::max() || t.armedAt <= deadline) return;
    Wait(t, deadline);
  }

  void Wait(OpTimer& t, Deadline at) {
    t.armedAt = at;
    t.timer.expires_at(at);  // a wait still pending ends with operation_aborted
    std::weak_ptr<WsConn> weak = this->shared_from_this();
    t.timer.async_wait([weak, &t](error_code ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self) return;
      t.armedAt = Deadline::max();
      if (!t.running || t.due == Deadline::max()) return;
      if (std::chrono::steady_clock::now() < t.due) {
        self->Wait(t, t.due);
        return;
      }
      self->timedOut_ = true;
      beast::get_lowest_layer(self->ws_).close();
    });
  }

  base::Error ReadError(const error_code& ec, int closeCode) {
    using K = WebSocketError::Kind;
    if (ec == websocket::error::closed) {
      int code = closeCode == 0 ? 1005 : closeCode;
      return WsError(base::Sprintf("websocket: close %d", code), K::kClosed, code);
    }
    if (ec == websocket::error::message_too_big) return WsError("websocket: read limit exceeded", K::kReadLimit);
    if (timedOut_ || ec == beast::error::timeout) return WsError("i/o timeout", K::kTimeout);
    if (ec == asio::error::connection_reset) return WsError("read: connection reset by peer", K::kReset);
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      return WsError("websocket: close 1006 (abnormal closure): unexpected EOF", K::kClosed, 1006);
    }
    return WsError(ec.message(), K::kOther);
  }

  base::Error WriteError(const error_code& ec) {
    using K = WebSocketError::Kind;
    if (timedOut_ || ec == beast::error::timeout) return WsError("i/o timeout", K::kTimeout);
    if (ec == asio::error::connection_reset) return WsError("write: connection reset by peer", K::kReset);
    if (ec == websocket::error::closed) return WsError("websocket: close sent", K::kClosed);
    return WsError(ec.message(), K::kOther);
  }

  websocket::stream<Stream> ws_;
  asio::any_io_executor ex_;
  OpTimer readTimer_;
  OpTimer writeTimer_;
  // Set from any task; read on the strand when an operation starts.
  std::atomic<Deadline> readDeadline_{Deadline::max()};
  std::atomic<Deadline> writeDeadline_{Deadline::max()};
  // Written on the strand only, read by the deadline setters.
  std::atomic<bool> reading_{false};
  std::atomic<bool> writing_{false};
  // Touched on the strand only:
  bool timedOut_ = false;
  uint64_t readLimit_ = 0;
  std::function<void()> pong_;
  std::string remote_;
  std::shared_ptr<void> keep_;  // what the stream needs besides itself (a client's TLS context)
};

template <class Stream>
base::Result<std::shared_ptr<WebSocketConn>> Accept(Stream&& stream, const BeastRequest& request,
                                                    const WebSocketAcceptOptions& options, std::string remoteAddr) {
  auto conn = std::make_shared<WsConn<std::decay_t<Stream>>>(std::move(remoteAddr), nullptr, std::move(stream));
  error_code ec = conn->Run([conn, &request, &options](auto handler) mutable {
    conn->ConfigureLocked(options.readLimit);
    conn->Ws().set_option(websocket::stream_base::decorator([](websocket::response_type& res) { res.erase(http::field::server); }));
    conn->Ws().async_accept(request, [handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
  });
  if (ec) {
    conn->Close();
    return base::Fail(base::Sprintf("websocket: accept: %s", ec.message()));
  }
  return std::shared_ptr<WebSocketConn>(conn);
}

struct ParsedURL {
  bool tls = false;
  std::string host;  // without brackets
  std::string hostHeader;
  uint16_t port = 0;
  std::string target;
};

base::Result<ParsedURL> ParseWsURL(std::string_view url) {
  ParsedURL u;
  std::string_view rest;
  if (base::strings::HasPrefix(url, "ws://")) {
    rest = url.substr(5);
  } else if (base::strings::HasPrefix(url, "wss://")) {
    rest = url.substr(6);
    u.tls = true;
  } else {
    return base::Fail(base::Sprintf("websocket: bad scheme in %q", std::string(url)));
  }
  size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (!u.target.empty() && u.target[0] == '?') u.target = "/" + u.target;
  u.hostHeader = std::string(authority);
  std::string_view portText;
  if (base::strings::HasPrefix(authority, "[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail("websocket: bad host in URL");
    u.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') portText = authority.substr(close + 2);
  } else {
    size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (u.host.empty()) return base::Fail("websocket: no host in URL");
  if (portText.empty()) {
    u.port = u.tls ? 443 : 80;
  } else {
    unsigned long p = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return base::Fail("websocket: bad port in URL");
      p = p * 10 + static_cast<unsigned long>(c - '0');
      if (p > 65535) return base::Fail("websocket: bad port in URL");
    }
    u.port = static_cast<uint16_t>(p);
  }
  return u;
}

template <class Conn>
base::Result<std::shared_ptr<WebSocketConn>> Handshake(const std::shared_ptr<Conn>& conn, const ParsedURL& u,
                                                        const DialOptions& options) {
  auto fail = [&](const error_code& ec) {
    conn->Close();
    return base::Fail(base::Sprintf("websocket: dial %s: %s", u.hostHeader, ec.message()));
  };
  if constexpr (std::is_same_v<typename Conn::StreamType, WsTlsStream>) {
    error_code ec = conn->Run([&](auto handler) mutable {
      beast::get_lowest_layer(conn->Ws()).expires_after(options.handshakeTimeout);
      conn->Ws().next_layer().async_handshake(asio::ssl::stream_base::client,
                                              [handler = std::move(handler)](error_code e) mutable { handler(e, 0); });
    });
    if (ec) return fail(ec);
  }
  error_code ec = conn->Run([&](auto handler) mutable {
    conn->ConfigureLocked(0);
    beast::get_lowest_layer(conn->Ws()).expires_after(options.handshakeTimeout);
    Headers extra = options.headers;
    conn->Ws().set_option(websocket::stream_base::decorator([extra](websocket::request_type& req) {
      req.erase(http::field::user_agent);
      for (const auto& [name, value] : extra.Fields()) req.set(name, value);
    }));
    conn->Ws().async_handshake(u.hostHeader, u.target, [conn, handler = std::move(handler)](error_code e) mutable {
      beast::get_lowest_layer(conn->Ws()).expires_never();
      handler(e, 0);
    });
  });
  if (ec) return fail(ec);
  return std::shared_ptr<WebSocketConn>(conn);
}

}  // namespace

namespace detail {

base::Result<std::shared_ptr<WebSocketConn>> AcceptWebSocket(TcpStream&& stream, const BeastRequest& request,
                                                             const WebSocketAcceptOptions& options, std::string remoteAddr) {
  return Accept(std::move(stream), request, options, std::move(remoteAddr));
}

base::Result<std::shared_ptr<WebSocketConn>> AcceptWebSocket(WsTlsStream&& stream, const BeastRequest& request,
                                                             const WebSocketAcceptOptions& options, std::string remoteAddr) {
  return Accept(std::move(stream), request, options, std::move(remoteAddr));
}

}  // namespace detail

base::Result<std::shared_ptr<WebSocketConn>> DialWebSocket(std::string_view url, const DialOptions& options) {
  auto parsed = ParseWsURL(url);
  if (!parsed) return std::unexpected(parsed.error());
  const ParsedURL& u = *parsed;

  std::string address = u.host == "localhost" ? std::string("127.0.0.1") : u.host;
  error_code ec;
  asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return base::Fail(base::Sprintf("websocket: dial %s: only address literals and localhost are dialled", u.hostHeader));
  tcp::endpoint endpoint(ip, u.port);

  auto strand = asio::make_strand(IoContext());
  TcpStream tcpStream(strand);
  {
    auto [cec, n] = RunOn(strand, [&](auto handler) {
      tcpStream.expires_after(options.handshakeTimeout);
      tcpStream.async_connect(endpoint, [handler = std::move(handler)](error_code e) mutable { handler(e, 0); });
    });
    (void)n;
    if (cec) return base::Fail(base::Sprintf("websocket: dial %s: %s", u.hostHeader, cec.message()));
  }
  std::string remote = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());

  if (!u.tls) {
    auto conn = std::make_shared<WsConn<TcpStream>>(remote, nullptr, std::move(tcpStream));
    return Handshake(conn, u, options);
  }

  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->add_certificate_authority(asio::buffer(options.trustedCertPem), ec);
  if (ec) return base::Fail(base::Sprintf("websocket: the trusted certificate cannot be used: %s", ec.message()));
  // The one given certificate is the whole trust: no system roots, and it may be a leaf.
  X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx->native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
  ctx->set_verify_mode(asio::ssl::verify_peer);
  auto conn = std::make_shared<WsConn<WsTlsStream>>(remote, ctx, std::move(tcpStream), *ctx);
  error_code sec;
  conn->Ws().next_layer().set_verify_callback(asio::ssl::host_name_verification(u.host), sec);
  return Handshake(conn, u, options);
}

}  // namespace web
