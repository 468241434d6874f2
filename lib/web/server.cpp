// The HTTP(S) server transport on Beast: the accept loop on the shared I/O threads, and one task
// per connection that reads its requests, runs the handler and writes the answers itself, on an
// I/O context of the connection's own. A request therefore never waits for another thread to
// read or write for it; only an upgraded connection moves to the shared I/O threads.
#include "lib/web/server.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/task_set.h"
#include "lib/web/detail/beast.h"

namespace web {

using namespace detail;
using tcp = asio::ip::tcp;

namespace {

// What the server knows of a connection it serves as HTTP. The fields are guarded by the
// server's mutex.
struct ConnBase {
  virtual ~ConnBase() = default;
  // Server mutex held: drops the connection when it waits for a request.
  virtual void CloseIfIdleLocked() = 0;
  // Server mutex held, `dropping` unset: drops the connection when, by the time its task gets to
  // it, it is still idle (`silentOnly`: still silent). Counted in the server's `dropping` until
  // the connection ends or turns out busy.
  virtual void DropLocked(bool silentOnly) = 0;

  std::chrono::steady_clock::time_point acceptedAt = std::chrono::steady_clock::now();
  bool idle = false;     // no request in progress
  bool silent = true;    // no byte received yet
  bool dropping = false;  // DropLocked pending or done
};

// The Date header of an answer; formatted again only when the second changes (each connection
// task keeps its own).
const std::string& HttpDate() {
  thread_local std::time_t formattedAt = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formattedAt) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char out[64];
    std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = out;
    formattedAt = now;
  }
  return text;
}

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

struct HttpServer::State : std::enable_shared_from_this<State> {
  State(Handler h, ServerOptions o)
      : handler(std::move(h)), options(std::move(o)), acceptStrand(asio::make_strand(IoContext())), acceptor(acceptStrand) {}

  void DoAccept();
  template <class Stream>
  void StartConnection(tcp::socket::native_handle_type fd, std::string remote);
  // mu held. Makes room for one more connection (evicting the oldest idle one at the cap);
  // false when every connection has a request in progress.
  bool AdmitLocked();
  // mu held: more than three quarters of the cap are open (those being dropped not counted),
  // with `coming` more about to open.
  bool CrowdedLocked(int coming = 0) const {
    return (static_cast<int>(conns.size()) - dropping + coming) * 4 > options.limits.maxConnections * 3;
  }

  Handler handler;
  ServerOptions options;
  std::unique_ptr<asio::ssl::context> tls;
  asio::strand<asio::io_context::executor_type> acceptStrand;
  tcp::acceptor acceptor;  // touched only on acceptStrand
  uint16_t port = 0;
  std::string addr;

  std::mutex mu;
  std::condition_variable cv;  // with mu: shuttingDown set, or conns changed
  bool serving = false;        // guarded by mu
  bool shuttingDown = false;   // guarded by mu
  // Guarded by mu: connections served as HTTP right now, listed from their accept (so the next
  // accept sees them) until they end or their upgrade handler returns.
  std::set<ConnBase*> conns;
  int dropping = 0;  // guarded by mu; of those, being evicted or closed as silent
  base::TaskSet tasks;
};

namespace {

template <class Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

// One connection, served on its own task, which also runs the connection's I/O context: each read
// and write is started and completed on that task. Other tasks reach the stream only by posting
// to that context (CloseIfIdleLocked), and such work runs when the task next waits for I/O.
// Holds the server state, so requests that run past a shutdown keep what they use alive.
template <class Stream>
class Conn final : public ConnBase, public std::enable_shared_from_this<Conn<Stream>> {
 public:
  // Takes over `fd`, an accepted socket (closed here when it cannot be taken over).
  Conn(std::shared_ptr<HttpServer::State> server, tcp::socket::native_handle_type fd, std::string remote)
      : server_(std::move(server)), remote_(std::move(remote)) {
    std::optional<tcp::socket> made;
    try {
      made.emplace(ioc_);  // makes the context's descriptors, which can run out
    } catch (...) {
      ::close(fd);
      throw;
    }
    tcp::socket& socket = *made;
    error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      throw boost::system::system_error(ec);
    }
    if constexpr (kIsTls<Stream>) {
      stream_.emplace(TcpStream(std::move(socket)), *server_->tls);
    } else {
      // Send's first attempt must never block: a write that would wait returns at once.
      socket.non_blocking(true, ec);
      if (ec) throw boost::system::system_error(ec);  // `made` closes the socket
      stream_.emplace(std::move(socket));
    }
  }

  void CloseIfIdleLocked() override {
    if (!idle) return;
    asio::post(ioc_, [weak = this->weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard<std::mutex> lock(self->server_->mu);
      if (self->idle && self->stream_) beast::get_lowest_layer(*self->stream_).close();
    });
  }

  void DropLocked(bool silentOnly) override {
    dropping = true;
    ++server_->dropping;
    asio::post(ioc_, [weak = this->weak_from_this(), silentOnly] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard<std::mutex> lock(self->server_->mu);
      if (!self->dropping) return;  // ended meanwhile
      if (self->idle && (!silentOnly || self->silent) && self->stream_) {
        beast::get_lowest_layer(*self->stream_).close();
      } else {
        // A request came in meanwhile: the connection stays and counts again.
        self->dropping = false;
        --self->server_->dropping;
      }
    });
  }

  void Run() {
    if (AwaitFirstByte()) Serve();
    if (linger_) Linger();
    Finish();
  }

  // Hands the stream to a websocket; called from the handler while its request runs.
  base::Result<std::shared_ptr<WebSocketConn>> Upgrade(const BeastRequest& request, const WebSocketAcceptOptions& options) {
    std::optional<Stream> taken;
    {
      std::lock_guard<std::mutex> lock(server_->mu);
      // The connection stays counted until the handler returns: a shutdown waits for the
      // handler, never for the socket it made.
      taken.emplace(std::move(*stream_));
      stream_.reset();
    }
    upgraded_ = true;
    // The websocket outlives this task, so its socket moves to the shared I/O threads.
    auto strand = asio::make_strand(IoContext());
    auto socketOnStrand = [&](tcp::socket& from) -> base::Result<tcp::socket> {
      error_code ec;
      tcp::socket::native_handle_type fd = from.release(ec);
      if (ec) return base::Fail(base::Sprintf("websocket: accept: %s", ec.message()));
      tcp::socket to(strand);
      to.assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        return base::Fail(base::Sprintf("websocket: accept: %s", ec.message()));
      }
      return to;
    };
    if constexpr (kIsTls<Stream>) {
      SSL* ssl = taken->native_handle();
      // The session moves to a new stream with fresh buffers: bytes the client sent past its
      // upgrade request and not yet read would be lost, so such an upgrade is refused.
      if (SSL_pending(ssl) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0) {
        return base::Fail("websocket: accept: the client sent data before the upgrade was answered");
      }
      auto socket = socketOnStrand(beast::get_lowest_layer(*taken).socket());
      if (!socket) return std::unexpected(socket.error());
      SSL_up_ref(ssl);  // one reference for the new stream, one released with the old
      return AcceptWebSocket(WsTlsStream(TcpStream(std::move(*socket)), ssl), request, options, remote_);
    } else {
      auto socket = socketOnStrand(taken->socket());
      if (!socket) return std::unexpected(socket.error());
      return AcceptWebSocket(TcpStream(std::move(*socket)), request, options, remote_);
    }
  }

 private:
  class Writer final : public BufferedResponse {
   public:
    Writer(Conn& conn, const Request& request, const BeastRequest& beastRequest)
        : conn_(conn), request_(request), beastRequest_(beastRequest) {}
    base::Result<std::shared_ptr<WebSocketConn>> UpgradeWebSocket(const WebSocketAcceptOptions& options) override {
      if (!request_.isWebSocketUpgrade) {
        return base::Fail("websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header");
      }
      if (conn_.upgraded_ || StatusWritten()) return base::Fail("websocket: the answer was already written");
      return conn_.Upgrade(beastRequest_, options);
    }
    // A file body is kept open and streamed when the answer is sent; a second one, or one after
    // written bytes, is read into the buffer.
    void WriteFile(int fd, std::uint64_t offset, std::uint64_t length) override {
      if (fileFd_ >= 0 || !Body().empty()) {
        BufferedResponse::WriteFile(fd, offset, length);
        return;
      }
      if (!StatusWritten()) WriteHeader(200);
      fileFd_ = fd;
      fileOffset_ = offset;
      fileLength_ = length;
    }
    ~Writer() override {
      if (fileFd_ >= 0) ::close(fileFd_);
    }
    int fileFd_ = -1;
    std::uint64_t fileOffset_ = 0;
    std::uint64_t fileLength_ = 0;

   private:
    Conn& conn_;
    const Request& request_;
    const BeastRequest& beastRequest_;
  };

  // After an answer given before the body was read: stop sending and swallow what the client is
  // still sending for a moment, so that closing does not reset the connection before the client
  // has read the answer.
  void Linger() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    {
      std::lock_guard<std::mutex> lock(server_->mu);
      if (!stream_) return;
    }
    error_code ec;
    beast::get_lowest_layer(*stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16384> scratch;
    for (;;) {
      if (Drive(deadline, [&scratch](Stream& s, auto handler) { beast::get_lowest_layer(s).async_read_some(asio::buffer(scratch), std::move(handler)); })) {
        return;
      }
    }
  }

  void Finish() {
    {
      std::lock_guard<std::mutex> lock(server_->mu);
      server_->conns.erase(this);
      if (dropping) {
        dropping = false;
        --server_->dropping;
      }
      server_->cv.notify_all();
    }
    // No task posts here any more (only listed connections are closed from outside).
    if (stream_) {
      error_code ec;
      beast::get_lowest_layer(*stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(*stream_).close();
    }
    // What the closing cancelled (and a late close posted before this connection left the list)
    // completes now, so nothing is left in the context when the connection is destroyed.
    ioc_.restart();
    ioc_.poll();
  }

  // Starts one operation with `init(stream, handler)` and runs the connection's context on this
  // task until the operation completed; its error. At `deadline` the socket is closed, as a
  // stream timer of Beast's would close it, and the operation ends with beast::error::timeout.
  // The limit is kept here rather than in the stream's timers: those re-arm the reactor's timer,
  // a system call, with every read and write. Asio's run_one_until wakes every second to look at
  // the clock, so it waits only the operation's first second; one still pending then (a
  // kept-alive connection waiting for its next request) goes on under a timer of the context's
  // own, set once, and the task sleeps until the operation or the deadline comes.
  template <class Init>
  error_code Drive(std::chrono::steady_clock::time_point deadline, Init&& init) {
    auto outcome = std::make_shared<std::optional<error_code>>();
    ioc_.restart();
    init(*stream_, [outcome](error_code ec, std::size_t = 0) { *outcome = ec; });
    bool timedOut = false;
    const auto firstSecond = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    std::optional<asio::steady_timer> limit;
    auto expired = std::make_shared<bool>(false);
    while (!*outcome) {
      const auto now = std::chrono::steady_clock::now();
      if (!timedOut && (*expired || now >= deadline)) {
        timedOut = true;
        beast::get_lowest_layer(*stream_).close();  // completes what is pending, aborted
      }
      std::size_t ran = 0;
      if (timedOut || limit) {
        ran = ioc_.run_one();
      } else if (now < firstSecond) {
        ran = ioc_.run_one_until(firstSecond);
      } else {
        limit.emplace(ioc_, deadline);
        // Runs on this task; one left over when the operation came first only finds its flag.
        limit->async_wait([expired](error_code ec) { *expired = !ec; });
        continue;
      }
      if (ran == 0 && ioc_.stopped()) {
        // The context ran out of work with the operation unfinished: cannot happen while it is
        // pending, but never wait for ever.
        break;
      }
    }
    if (limit) limit->cancel();
    if (timedOut) return beast::error::timeout;
    return outcome->value_or(asio::error::operation_aborted);
  }

  template <class Init>
  error_code Io(std::chrono::nanoseconds timeout, Init&& init) {
    if (!stream_) return asio::error::bad_descriptor;
    return Drive(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout),
                 std::forward<Init>(init));
  }

  template <class Message>
  bool Send(Message& message) {
    http::serializer<Message::is_request::value, typename Message::body_type, typename Message::fields_type> sr{message};
    if constexpr (!kIsTls<Stream>) {
      // An answer that fits the socket's buffer is written here at once, since the way through
      // the context polls the reactor twice; only what the socket did not take goes that way.
      if (!stream_) return false;
      error_code ec;
      http::write(stream_->socket(), sr, ec);
      if (sr.is_done()) return !ec;
      if (ec && ec != asio::error::would_block) return false;
    }
    error_code ec = Io(server_->options.limits.writeTimeout, [&sr](Stream& s, auto handler) {
      http::async_write(s, sr, std::move(handler));
    });
    return !ec;
  }

  // Whether the client has closed its side or reset the connection (its end of file, or an
  // error, is waiting behind what was read), without reading anything.
  bool ClientHungUp() {
    if (!stream_) return true;
    pollfd p{beast::get_lowest_layer(*stream_).socket().native_handle(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  void SendSimple(unsigned version, int status, std::string_view contentType, std::string body) {
    http::response<http::string_body> res{static_cast<http::status>(status), version};
    res.set(http::field::date, HttpDate());
    if (!contentType.empty()) res.set(http::field::content_type, contentType);
    res.body() = std::move(body);
    res.keep_alive(false);
    res.prepare_payload();
    Send(res);
  }

  // Waits until the client's first byte (or its end of stream) is there, at most headTimeout;
  // false when the connection must end. Once firstByteTimeout has passed since the accept, a
  // silent connection is closed whenever the server is crowded: here at that moment, and by the
  // accept loop later.
  bool AwaitFirstByte() {
    const ServerLimits& limits = server_->options.limits;
    asio::steady_timer quiet(ioc_);
    quiet.expires_at(acceptedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.firstByteTimeout));
    // Runs only on this task, within Drive; a cancelled wait still completes here later.
    quiet.async_wait([this](error_code ec) {
      if (ec) return;
      std::lock_guard<std::mutex> lock(server_->mu);
      if (!silent || dropping || !stream_ || !server_->CrowdedLocked()) return;
      // Counted as going at once, so that the others' limits see the room this one leaves.
      dropping = true;
      ++server_->dropping;
      beast::get_lowest_layer(*stream_).close();
    });
    error_code ec = Io(limits.headTimeout, [](Stream& s, auto handler) {
      beast::get_lowest_layer(s).socket().async_wait(tcp::socket::wait_read, std::move(handler));
    });
    quiet.cancel();
    std::lock_guard<std::mutex> lock(server_->mu);
    if (ec) return false;
    silent = false;
    return true;
  }

  void Serve() {
    const ServerLimits& limits = server_->options.limits;
    if constexpr (kIsTls<Stream>) {
      // A failed hand-shake concerns only this connection.
      if (Io(limits.headTimeout, [](Stream& s, auto h) { s.async_handshake(asio::ssl::stream_base::server, std::move(h)); })) return;
    }
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(server_->mu);
        if (server_->shuttingDown) return;
        idle = true;
      }
      http::request_parser<http::string_body> parser;
      parser.header_limit(limits.maxHeaderBytes);
      parser.body_limit(limits.maxBodyBytes);
      error_code ec = Io(first ? limits.headTimeout : limits.idleTimeout, [&](Stream& s, auto h) {
        http::async_read_header(s, buffer, parser, std::move(h));
      });
      {
        std::lock_guard<std::mutex> lock(server_->mu);
        idle = false;
      }
      first = false;
      if (ec) {
        if (ec == http::error::body_limit) {
          SendSimple(11, 413, "application/json", "{\"error\": \"http: request body too large\"}");
        } else if (ec == http::error::header_limit) {
          SendSimple(11, 431, "text/plain; charset=utf-8", "431 Request Header Fields Too Large");
        } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream &&
                   ec != http::error::partial_message) {
          SendSimple(11, 400, "text/plain; charset=utf-8", "400 Bad Request");
        }
        return;
      }
      if (!ServeOne(buffer, parser)) return;
    }
  }

  // Serves one request whose head is read; false when the connection must end.
  bool ServeOne(beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser) {
    const ServerLimits& limits = server_->options.limits;
    const auto& head = parser.get();
    unsigned version = head.version();
    Request req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    auto [path, query, hasQuery] = base::strings::Cut(req.target, "?");
    (void)hasQuery;
    req.path = std::string(path);
    req.rawQuery = std::string(query);
    for (const auto& field : head) req.headers.Add(std::string(field.name_string()), std::string(field.value()));
    req.remoteAddr = remote_;
    req.isWebSocketUpgrade = websocket::is_upgrade(head);

    {
      BufferedResponse refusal;
      if (!GuardRequest(server_->options.guard, refusal, req)) {
        // The body was not read, so the connection cannot carry another request.
        SendSimple(version, refusal.Status(), refusal.ResponseHeaders().Get("Content-Type"), refusal.Body());
        linger_ = true;
        return false;
      }
    }
    auto tooLarge = [&] {
      SendSimple(version, 413, "application/json", "{\"error\": \"http: request body too large\"}");
      linger_ = true;
      return false;
    };
    if (parser.content_length() && *parser.content_length() > limits.maxBodyBytes) return tooLarge();
    if (beast::iequals(head[http::field::expect], "100-continue") && !parser.is_done()) {
      http::response<http::empty_body> cont{http::status::continue_, version};
      if (!Send(cont)) return false;
    }
    // A small body usually came in with the head: parse what is buffered here, and read only
    // what is still to come.
    while (!parser.is_done() && buffer.size() > 0) {
      error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) break;
      if (ec == http::error::body_limit) return tooLarge();
      if (ec) return false;
      if (used == 0) break;
    }
    if (!parser.is_done()) {
      error_code ec = Io(limits.bodyTimeout, [&](Stream& s, auto h) { http::async_read(s, buffer, parser, std::move(h)); });
      if (ec == http::error::body_limit) return tooLarge();
      if (ec) return false;
    }
    BeastRequest beastRequest = parser.release();
    req.body = std::move(beastRequest.body());
    beastRequest.body().clear();
    bool keepAlive = beastRequest.keep_alive();

    if (server_->options.dropAbandoned && ClientHungUp()) return false;

    req.clientGone = [this] { return ClientHungUp(); };
    Writer w(*this, req, beastRequest);
    try {
      server_->handler(w, req);
    } catch (const std::exception& e) {
      base::LogError("http: panic serving %s: %s", remote_, e.what());
      if (upgraded_) return false;
      if (!w.StatusWritten()) SendSimple(version, 500, "text/plain; charset=utf-8", "Internal Server Error");
      return false;
    }
    if (upgraded_) return false;

    {
      std::lock_guard<std::mutex> lock(server_->mu);
      if (server_->shuttingDown) keepAlive = false;
    }
    if (w.fileFd_ >= 0 && w.fileLength_ > 0) return SendFileAnswer(w, version, keepAlive);

    http::response<http::string_body> res{static_cast<http::status>(w.Status()), version};
    for (const auto& [name, value] : w.ResponseHeaders().Fields()) res.insert(name, value);
    if (!w.Body().empty() && !w.ResponseHeaders().Has("Content-Type")) {
      res.set(http::field::content_type, "text/plain; charset=utf-8");
    }
    if (!w.ResponseHeaders().Has("Date")) res.set(http::field::date, HttpDate());
    res.body() = w.Body();
    res.keep_alive(keepAlive);
    res.prepare_payload();
    if (!Send(res)) return false;
    return keepAlive;
  }

  // An answer whose body is a part of an open file: the head, then the file in pieces read as
  // they are sent. A file that shrank meanwhile ends the connection (the length is promised).
  bool SendFileAnswer(Writer& w, unsigned version, bool keepAlive) {
    http::response<http::buffer_body> res{static_cast<http::status>(w.Status()), version};
    for (const auto& [name, value] : w.ResponseHeaders().Fields()) res.insert(name, value);
    if (!w.ResponseHeaders().Has("Date")) res.set(http::field::date, HttpDate());
    res.keep_alive(keepAlive);
    res.content_length(w.fileLength_);
    res.body().data = nullptr;
    res.body().more = true;
    http::response_serializer<http::buffer_body> sr{res};
    const auto timeout = server_->options.limits.writeTimeout;
    if (Io(timeout, [&sr](Stream& s, auto h) { http::async_write_header(s, sr, std::move(h)); })) return false;
    std::vector<char> piece(static_cast<size_t>(std::min<std::uint64_t>(w.fileLength_, 64 * 1024)));
    for (std::uint64_t sent = 0; sent < w.fileLength_;) {
      const ssize_t n = ::pread(w.fileFd_, piece.data(), std::min<std::uint64_t>(piece.size(), w.fileLength_ - sent),
                                static_cast<off_t>(w.fileOffset_ + sent));
      if (n <= 0) return false;
      sent += static_cast<std::uint64_t>(n);
      res.body().data = piece.data();
      res.body().size = static_cast<size_t>(n);
      res.body().more = sent < w.fileLength_;
      error_code ec = Io(timeout, [&sr](Stream& s, auto h) { http::async_write(s, sr, std::move(h)); });
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return false;
    }
    return keepAlive;
  }

  std::shared_ptr<HttpServer::State> server_;
  // Before the stream, which must go first. Run only by the connection's task.
  asio::io_context ioc_{1};
  std::optional<Stream> stream_;  // empty once upgraded or closed; moved out under server_->mu
  std::string remote_;
  bool upgraded_ = false;         // the connection's task only
  bool linger_ = false;           // the connection's task only
};

}  // namespace

template <class Stream>
void HttpServer::State::StartConnection(tcp::socket::native_handle_type fd, std::string remote) {
  auto conn = std::make_shared<Conn<Stream>>(shared_from_this(), fd, std::move(remote));
  {
    std::lock_guard<std::mutex> lock(mu);
    // Accepted as the shutdown began, after it closed the idle connections: this one would
    // wait for its first byte and hold the shutdown up. Dropping it closes its socket.
    if (shuttingDown) return;
    conns.insert(conn.get());
    conn->idle = true;  // a hand-shake in progress counts as idle, as nothing was asked yet
  }
  try {
    tasks.Start("http connection", [conn] { conn->Run(); });
  } catch (...) {
    std::lock_guard<std::mutex> lock(mu);
    conns.erase(conn.get());
    throw;
  }
}

void HttpServer::State::DoAccept() {
  acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or the like: try again shortly rather than spin.
      auto timer = std::make_shared<asio::steady_timer>(self->acceptStrand, std::chrono::milliseconds(50));
      timer->async_wait([self, timer](error_code) {
        if (self->acceptor.is_open()) self->DoAccept();
      });
      return;
    }
    bool refuse = false;
    {
      std::lock_guard<std::mutex> lock(self->mu);
      refuse = !self->AdmitLocked();
    }
    if (refuse) {
      error_code ignored;
      socket.close(ignored);
    } else {
      error_code ignored;
      auto endpoint = socket.remote_endpoint(ignored);
      std::string remote = ignored ? std::string("unknown") : endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
      // The connection's own task takes the socket over.
      error_code ec2;
      tcp::socket::native_handle_type fd = socket.release(ec2);
      try {
        if (ec2) throw boost::system::system_error(ec2);
        if (self->tls) {
          self->StartConnection<TlsStream>(fd, std::move(remote));
        } else {
          self->StartConnection<TcpStream>(fd, std::move(remote));
        }
      } catch (const std::exception& e) {
        base::LogError("http: cannot serve a connection: %s", e.what());
      }
    }
    self->DoAccept();
  });
}

bool HttpServer::State::AdmitLocked() {
  if (shuttingDown) return false;
  if (static_cast<int>(conns.size()) - dropping >= options.limits.maxConnections) {
    // The oldest of those that never sent a byte goes first; a connection that has completed a
    // request (a game's kept-alive connection) only when no silent one is left, so a flood of
    // silent connections cannot push a client out.
    ConnBase* oldest = nullptr;
    auto before = [](const ConnBase* a, const ConnBase* b) {
      if (a->silent != b->silent) return a->silent;
      return a->acceptedAt < b->acceptedAt;
    };
    for (ConnBase* c : conns) {
      if (c->idle && !c->dropping && (!oldest || before(c, oldest))) oldest = c;
    }
    if (!oldest) return false;
    oldest->DropLocked(false);
  }
  if (CrowdedLocked(1)) {
    // Silent past their time, oldest first, until the server is no longer crowded.
    const auto now = std::chrono::steady_clock::now();
    std::vector<ConnBase*> overdue;
    for (ConnBase* c : conns) {
      if (c->silent && !c->dropping && now - c->acceptedAt >= options.limits.firstByteTimeout) overdue.push_back(c);
    }
    std::sort(overdue.begin(), overdue.end(), [](ConnBase* a, ConnBase* b) { return a->acceptedAt < b->acceptedAt; });
    for (ConnBase* c : overdue) {
      if (!CrowdedLocked(1)) break;
      c->DropLocked(true);
    }
  }
  return true;
}

namespace {

// A connection holds four descriptors (its socket and its I/O context's three), so the default
// soft limit of 1024 would run out before maxConnections are open. The soft limit goes up to
// the hard one, once per process; nothing of ours uses select(), which cannot take more.
void RaiseDescriptorLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) base::LogDebug("http: cannot raise the descriptor limit");
  });
}

}  // namespace

base::Result<std::shared_ptr<HttpServer>> HttpServer::Listen(std::string_view addr, Handler handler, ServerOptions options) {
  size_t colon = addr.rfind(':');
  std::string host(colon == std::string_view::npos ? addr : addr.substr(0, colon));
  std::string portText(colon == std::string_view::npos ? "" : addr.substr(colon + 1));
  if (host != "127.0.0.1") {
    return base::Fail(base::Sprintf("listen tcp %s: refusing to listen beyond 127.0.0.1", addr));
  }
  unsigned long port = 0;
  if (!portText.empty()) {
    char* end = nullptr;
    port = std::strtoul(portText.c_str(), &end, 10);
    if (*end != '\0' || port > 65535) return base::Fail(base::Sprintf("listen tcp %s: invalid port", addr));
  }
  RaiseDescriptorLimit();
  auto state = std::make_shared<State>(std::move(handler), std::move(options));
  if (state->options.tls) {
    SSL_CTX_up_ref(state->options.tls);
    state->tls = std::make_unique<asio::ssl::context>(state->options.tls);
  }
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<uint16_t>(port));
  error_code ec;
  auto fail = [&](std::string_view op) {
    return base::Fail(base::Sprintf("listen tcp %s: %s: %s", addr, op, LowerFirst(ec.message())));
  };
  // The acceptor is not yet shared with any strand, so it may be set up here.
  state->acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail("socket");
  state->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  state->acceptor.bind(endpoint, ec);
  if (ec) return fail("bind");
  state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  state->port = state->acceptor.local_endpoint(ec).port();
  state->addr = "127.0.0.1:" + std::to_string(state->port);
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(state)));
}

HttpServer::~HttpServer() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->shuttingDown = true;
    for (ConnBase* c : state_->conns) c->CloseIfIdleLocked();
    state_->cv.notify_all();
  }
  (void)CloseListener();
}

uint16_t HttpServer::Port() const { return state_->port; }
std::string HttpServer::Addr() const { return state_->addr; }

base::Status HttpServer::Serve() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->serving) return base::Fail("http: Server already serving");
    state_->serving = true;
    if (state_->shuttingDown) return base::Fail(ErrServerClosed);
  }
  base::LogFine("Serving HTTP on %s", state_->addr);
  asio::dispatch(state_->acceptStrand, [state = state_] { state->DoAccept(); });
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->shuttingDown; });
  return base::Fail(ErrServerClosed);
}

base::Status HttpServer::CloseListener() {
  auto [ec, n] = RunOn(state_->acceptStrand, [state = state_](auto handler) {
    error_code ec;
    if (state->acceptor.is_open()) state->acceptor.close(ec);
    handler(ec, 0);
  });
  (void)n;
  if (ec) return base::Fail(TransportError(ec));
  return {};
}

base::Status HttpServer::Shutdown(std::chrono::nanoseconds grace) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->shuttingDown = true;
    for (ConnBase* c : state_->conns) c->CloseIfIdleLocked();
    state_->cv.notify_all();
  }
  (void)CloseListener();
  std::unique_lock<std::mutex> lock(state_->mu);
  if (!state_->cv.wait_for(lock, grace, [&] { return state_->conns.empty(); })) return base::Fail(ErrShutdownTimeout);
  return {};
}

}  // namespace web
