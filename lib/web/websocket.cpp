// Websocket connections on Beast, both sides, each on its own strand; and the client's dial.
#include "lib/web/websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/web/detail/beast.h"

namespace web {

const base::Error& ErrClosedConnection() {
  static const base::Error err = base::Error::New("use of closed network connection");
  return err;
}


using namespace detail;
using tcp = asio::ip::tcp;

namespace {

base::Error WsError(std::string text, WebSocketError::Kind kind, int closeCode = 0) {
  return base::Error::WithPayload(std::move(text), WebSocketError{kind, closeCode});
}

// One connection's state, shared by its handle (what users hold) and the operations running on
// its strand. Reads run ahead: once the connection is open, the strand keeps one read going and
// puts each whole message into the inbox, where ReadMessage takes it without a trip to the I/O
// thread; the read pauses while the inbox holds kInboxMessages messages or kInboxBytes bytes,
// so a reader that stops reading still stops its peer. Writes are queued: WriteMessage puts the
// message into the outbox and returns, the strand writes the outbox in order, one message after
// the other, without going back to the writer in between; a writer waits only while the outbox
// holds more than kOutboxBytes bytes. A failed write fails every later write with its error.
// WritePing and WriteClose wait until they (and everything before them) are written.
//
// Deadlines: the read deadline is kept by the reading task itself (it waits for the inbox at
// most until then, and a read that starts past it fails); the write deadline by a timer of the
// strand that runs while the outbox is being written. Either, when passed, kills the connection.
//
// Lock: `mu_` guards the inbox, the outbox and the flags beside them; it is never held while the
// stream is touched or a user's handler runs. The stream itself is touched on the strand only.
template <class Stream>
class WsConn final : public std::enable_shared_from_this<WsConn<Stream>> {
 public:
  using StreamType = Stream;
  template <class... Args>
  explicit WsConn(std::string remote, std::shared_ptr<void> keep, Args&&... args)
      : ws_(std::forward<Args>(args)...), ex_(ws_.get_executor()), writeTimer_(ex_), closeTimer_(ex_),
        remote_(std::move(remote)), keep_(std::move(keep)) {}

  // Strand: the settings every connection of ours has.
  void ConfigureLocked(uint64_t readLimit) {
    ws_.auto_fragment(false);  // every message is one frame
    // The limit is kept by the read pump: Beast's own would wait for the peer's goodbye unbounded.
    ws_.read_message_max(0);
    readLimit_ = readLimit;
    beast::get_lowest_layer(ws_).expires_never();
    std::weak_ptr<WsConn> weak = this->shared_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::pong) return;
      auto self = weak.lock();
      if (!self) return;
      std::shared_ptr<std::function<void()>> pong;
      {
        std::lock_guard lock(self->pongMu_);
        pong = self->pong_;
      }
      if (pong && *pong) (*pong)();
    });
  }

  template <class Init>
  error_code Run(Init&& init) {
    return RunOn(ex_, std::forward<Init>(init)).first;
  }

  websocket::stream<Stream>& Ws() { return ws_; }

  // Once the hand-shake is done: the read pump starts.
  void Open() {
    asio::dispatch(ex_, [self = this->shared_from_this()] { self->PumpNext(); });
  }

  void SetReadLimit(uint64_t bytes) { readLimit_ = bytes; }

  void SetReadDeadline(Deadline deadline) {
    std::lock_guard lock(mu_);
    const Deadline before = readDeadline_;
    readDeadline_ = deadline;
    // A reader waits until the deadline it saw; only an earlier one needs to wake it.
    if (readerWaiting_ && deadline < before) readCv_.notify_all();
  }

  // Only stored while nothing is written; while the outbox is written the timer, when it
  // expires, looks at the deadline of then, so only a deadline moved earlier than the timer's
  // expiry goes through the strand.
  void SetWriteDeadline(Deadline deadline) {
    writeDeadline_.store(deadline);
    if (!flushing_.load() || deadline >= writeTimer_.armedAt.load()) return;
    asio::dispatch(ex_, [self = this->shared_from_this()] {
      if (self->writeTimer_.running) self->Arm(self->writeTimer_, self->writeDeadline_.load());
    });
  }

  void SetPongHandler(std::function<void()> handler) {
    auto h = std::make_shared<std::function<void()>>(std::move(handler));
    std::lock_guard lock(pongMu_);
    pong_ = std::move(h);
  }

  base::Result<WebSocketMessage> ReadMessage() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (closed_) return base::Fail(ReadError(asio::error::operation_aborted, 0));
      if (timedOut_) return base::Fail(limitHit_ ? ReadError(websocket::error::message_too_big, 0) : ReadError(beast::error::timeout, 0));
      const Deadline deadline = readDeadline_;
      if (deadline != Deadline::max() && std::chrono::steady_clock::now() >= deadline) {
        timedOut_ = true;
        lock.unlock();
        Kill();
        lock.lock();
        continue;
      }
      // With a handler the inbox only holds what the strand hands it next.
      if (!inbox_.empty() && !onMessage_) {
        WebSocketMessage m = std::move(inbox_.front());
        inbox_.pop_front();
        inboxBytes_ -= m.data.size();
        if (pumpPaused_ && inbox_.size() < kInboxMessages && inboxBytes_ < kInboxBytes) {
          pumpPaused_ = false;
          lock.unlock();
          asio::dispatch(ex_, [self = this->shared_from_this()] { self->PumpNext(); });
        }
        return m;
      }
      if (readFailed_) return base::Fail(ReadError(*readFailed_, readCloseCode_));
      readerWaiting_ = true;
      if (deadline == Deadline::max()) {
        readCv_.wait(lock);
      } else {
        readCv_.wait_until(lock, deadline);
      }
      readerWaiting_ = false;
    }
  }

  void SetMessageHandler(std::function<void(WebSocketMessage&)> onMessage) {
    auto handler = onMessage ? std::make_shared<std::function<void(WebSocketMessage&)>>(std::move(onMessage)) : nullptr;
    {
      std::lock_guard lock(mu_);
      onMessage_ = handler;
      if (!handler) {
        // A reader waiting for the inbox may now take what is in it.
        if (readerWaiting_ && !inbox_.empty()) readCv_.notify_all();
        return;
      }
    }
    // What was read ahead goes to the handler first, on the strand, before any later message.
    asio::dispatch(ex_, [self = this->shared_from_this()] { self->HandOverInbox(); });
  }

  base::Status WriteMessage(MessageType type, std::string_view data) {
    OutItem item;
    item.kind = OutItem::kMessage;
    item.text = type == MessageType::kText;
    item.data = std::string(data);
    return Queue(std::move(item), false);
  }

  base::Status QueueMessage(MessageType type, std::string_view data, std::size_t maxQueued) {
    OutItem item;
    item.kind = OutItem::kMessage;
    item.text = type == MessageType::kText;
    item.data = std::string(data);
    return Queue(std::move(item), false, maxQueued);
  }

  base::Status WritePing() {
    OutItem item;
    item.kind = OutItem::kPing;
    return Queue(std::move(item), true);
  }

  base::Status WriteClose(int code, std::string_view reason) {
    OutItem item;
    item.kind = OutItem::kClose;
    if (code != 0) item.close = websocket::close_reason(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), reason.size()));
    return Queue(std::move(item), true);
  }

  // Reads and waiting writes fail at once; what was queued before is still written (for at most
  // kCloseFlushWait), then the socket closes.
  // False when it was closed already.
  bool Close() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      closed_ = true;
      readCv_.notify_all();
      writeCv_.notify_all();
    }
    asio::dispatch(ex_, [self = this->shared_from_this()] {
      bool pending;
      {
        std::lock_guard lock(self->mu_);
        pending = self->flushing_.load() && !self->writeFailed_;
        self->closeAfterFlush_ = pending;
      }
      if (!pending) return self->CloseSocket();
      self->closeTimer_.expires_after(kCloseFlushWait);
      self->closeTimer_.async_wait([self](error_code ec) {
        if (!ec) self->CloseSocket();
      });
    });
    return true;
  }

  const std::string& Remote() const { return remote_; }
  const std::string& Local() const { return local_; }
  // Before the connection is opened.
  void SetLocal(std::string local) { local_ = std::move(local); }

 private:
  struct OutItem {
    enum Kind { kMessage, kPing, kClose } kind = kMessage;
    bool text = true;
    std::string data;
    websocket::close_reason close;
  };

  static constexpr std::size_t kInboxMessages = 64;
  static constexpr std::size_t kInboxBytes = 64 * 1024;
  static constexpr std::size_t kOutboxBytes = 256 * 1024;
  static constexpr std::chrono::seconds kCloseWait{5};
  static constexpr std::chrono::seconds kCloseFlushWait{1};

  // Any task: the connection dies (a passed deadline).
  void Kill() {
    asio::dispatch(ex_, [self = this->shared_from_this()] { self->CloseSocket(); });
  }

  // Strand.
  void CloseSocket() {
    closeTimer_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

  // ---- reading (strand) ----

  void PumpNext() {
    {
      std::lock_guard lock(mu_);
      if (readFailed_ || closed_) return;
    }
    uint64_t limit = readLimit_.load();
    std::size_t chunk = 64 * 1024;
    if (limit != 0) chunk = static_cast<std::size_t>(std::min<uint64_t>(chunk, limit - readBuffer_.size() + 1));
    ws_.async_read_some(readBuffer_, chunk, [self = this->shared_from_this()](error_code ec, std::size_t) { self->PumpStep(ec); });
  }

  // One message, frame by frame, so that a message over the limit is noticed as it grows: the
  // peer then gets a close frame 1009 and has a short while to answer it.
  void PumpStep(error_code ec) {
    if (ec) return PumpFail(ec);
    uint64_t limit = readLimit_.load();
    if (limit != 0 && readBuffer_.size() > limit) {
      {
        std::lock_guard lock(mu_);
        limitHit_ = true;
      }
      closeTimer_.expires_after(kCloseWait);
      closeTimer_.async_wait([self = this->shared_from_this()](error_code e) {
        if (!e) beast::get_lowest_layer(self->ws_).close();
      });
      ws_.async_close(websocket::close_code::too_big, [self = this->shared_from_this()](error_code) {
        self->closeTimer_.cancel();
        self->PumpFail(websocket::error::message_too_big);
      });
      return;
    }
    if (!ws_.is_message_done()) return PumpNext();
    WebSocketMessage m;
    m.type = ws_.got_text() ? MessageType::kText : MessageType::kBinary;
    m.data = beast::buffers_to_string(readBuffer_.data());
    readBuffer_.clear();
    bool more, wake;
    {
      std::unique_lock lock(mu_);
      // Straight to the handler unless the inbox still holds messages waiting to be handed
      // over, which go first.
      if (onMessage_ && inbox_.empty()) {
        auto handler = onMessage_;
        lock.unlock();
        Deliver(*handler, m);
        return PumpNext();
      }
      inboxBytes_ += m.data.size();
      inbox_.push_back(std::move(m));
      more = inbox_.size() < kInboxMessages && inboxBytes_ < kInboxBytes;
      pumpPaused_ = !more;
      wake = readerWaiting_;
    }
    // Woken after the lock is released, so that the reader does not wake into a held lock.
    if (wake) readCv_.notify_one();
    if (more) PumpNext();
  }

  // Strand: the messages read ahead go to the handler, in order (none while none is set).
  void HandOverInbox() {
    for (;;) {
      std::shared_ptr<std::function<void(WebSocketMessage&)>> handler;
      WebSocketMessage m;
      bool resume = false;
      {
        std::lock_guard lock(mu_);
        if (!onMessage_ || inbox_.empty()) return;
        handler = onMessage_;
        m = std::move(inbox_.front());
        inbox_.pop_front();
        inboxBytes_ -= m.data.size();
        if (pumpPaused_ && inbox_.empty()) {
          pumpPaused_ = false;
          resume = true;
        }
      }
      Deliver(*handler, m);
      if (resume) PumpNext();
    }
  }

  // Strand: nothing a handler throws may reach the I/O thread's loop.
  void Deliver(const std::function<void(WebSocketMessage&)>& handler, WebSocketMessage& m) noexcept {
    try {
      handler(m);
    } catch (const std::exception& e) {
      base::LogError("websocket: the message handler of %s failed: %s", remote_, e.what());
    }
  }

  void PumpFail(error_code ec) {
    {
      std::lock_guard lock(mu_);
      if (readFailed_) return;
      readFailed_ = ec;
      if (ec == websocket::error::closed) readCloseCode_ = ws_.reason().code;
    }
    readCv_.notify_all();
  }

  // ---- writing ----

  // Any task but the strand's own.
  // `maxQueued`: fail with ErrWriteQueueFull rather than queue behind that many (0: no limit),
  // and never wait.
  base::Status Queue(OutItem item, bool wait, std::size_t maxQueued = 0) {
    const std::size_t size = item.data.size();
    uint64_t mine;
    bool start = false;
    std::unique_lock lock(mu_);
    if (timedOut_) return base::Fail(WriteError(beast::error::timeout));
    if (writeFailed_) return base::Fail(WriteError(*writeFailed_));
    if (closed_) return base::Fail(WriteError(asio::error::operation_aborted));
    if (maxQueued != 0 && outbox_.size() >= maxQueued) return base::Fail(ErrWriteQueueFull);
    outbox_.push_back(std::move(item));
    outboxBytes_ += size;
    mine = ++queued_;
    if (!flushing_.load()) {
      flushing_.store(true);
      start = true;
    }
    if (start) {
      const bool queuedOnly = maxQueued != 0 || (!wait && outboxBytes_ <= kOutboxBytes);
      lock.unlock();
      asio::dispatch(ex_, [self = this->shared_from_this()] { self->FlushNext(); });
      if (queuedOnly) return {};
      lock.lock();
    }
    for (;;) {
      if (writeFailed_) return base::Fail(WriteError(*writeFailed_));
      if (maxQueued != 0 || (wait ? written_ >= mine : outboxBytes_ <= kOutboxBytes)) return {};
      if (closed_) return base::Fail(WriteError(asio::error::operation_aborted));
      ++writersWaiting_;
      writeCv_.wait(lock);
      --writersWaiting_;
    }
  }

  // Strand: writes the outbox's first item, then the next, until it is empty.
  void FlushNext() {
    bool timedOut;
    {
      std::unique_lock lock(mu_);
      if (outbox_.empty() || writeFailed_) {
        flushing_.store(false);
        writeTimer_.Stop();
        const bool close = closeAfterFlush_;
        closeAfterFlush_ = false;
        lock.unlock();
        if (close) CloseSocket();
        return;
      }
      inFlight_ = std::move(outbox_.front());
      outbox_.pop_front();
      timedOut = timedOut_;
    }
    if (timedOut) return Written(beast::error::timeout);
    Arm(writeTimer_, writeDeadline_.load());
    auto done = [self = this->shared_from_this()](error_code ec, std::size_t = 0) { self->Written(ec); };
    switch (inFlight_.kind) {
      case OutItem::kMessage:
        ws_.text(inFlight_.text);
        ws_.async_write(asio::buffer(inFlight_.data), std::move(done));
        break;
      case OutItem::kPing:
        ws_.async_ping({}, std::move(done));
        break;
      case OutItem::kClose:
        ws_.async_close(inFlight_.close, std::move(done));
        break;
    }
  }

  // Strand: the item in flight is written (or failed).
  void Written(error_code ec) {
    const std::size_t size = inFlight_.data.size();
    inFlight_ = OutItem{};
    bool wake;
    {
      std::lock_guard lock(mu_);
      outboxBytes_ -= size;
      ++written_;
      if (ec && !writeFailed_) {
        writeFailed_ = ec;
        // Nothing after a failed write goes out; those waiting learn it now.
        for (const auto& item : outbox_) outboxBytes_ -= item.data.size();
        written_ += outbox_.size();
        outbox_.clear();
      }
      wake = writersWaiting_ > 0;
    }
    if (wake) writeCv_.notify_all();
    FlushNext();
  }

  // The deadline of the running write. Its timer is moved only when the deadline comes earlier
  // than the timer's expiry, and is left running when the outbox is empty: a deadline pushed a
  // little further for every message (as the relay's writers do) then costs no timer change per
  // message. When the timer expires it looks at the deadline of then: with a write running and
  // the deadline passed it kills the connection, before it it waits again for that deadline, and
  // with nothing running it stops. Strand only, but `armedAt` is read by SetWriteDeadline.
  struct OpTimer {
    explicit OpTimer(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool running = false;                               // a write is in flight
    std::atomic<Deadline> armedAt{Deadline::max()};     // the expiry waited for (max: none)
    void Stop() { running = false; }
  };

  void Arm(OpTimer& t, Deadline deadline) {
    t.running = true;
    if (deadline == Deadline::max() || t.armedAt.load() <= deadline) return;
    Wait(t, deadline);
  }

  void Wait(OpTimer& t, Deadline at) {
    t.armedAt.store(at);
    t.timer.expires_at(at);  // a wait still pending ends with operation_aborted
    std::weak_ptr<WsConn> weak = this->shared_from_this();
    t.timer.async_wait([weak, &t](error_code ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self) return;
      t.armedAt.store(Deadline::max());
      const Deadline due = self->writeDeadline_.load();
      if (!t.running || due == Deadline::max()) return;
      if (std::chrono::steady_clock::now() < due) {
        self->Wait(t, due);
        return;
      }
      {
        std::lock_guard lock(self->mu_);
        self->timedOut_ = true;
        self->readCv_.notify_all();
      }
      self->CloseSocket();
    });
  }

  // mu_ held (reads timedOut_/limitHit_ through the callers' state).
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

  // mu_ held.
  base::Error WriteError(const error_code& ec) {
    using K = WebSocketError::Kind;
    if (timedOut_ || ec == beast::error::timeout) return WsError("i/o timeout", K::kTimeout);
    if (ec == asio::error::connection_reset) return WsError("write: connection reset by peer", K::kReset);
    if (ec == websocket::error::closed) return WsError("websocket: close sent", K::kClosed);
    return WsError(ec.message(), K::kOther);
  }

  websocket::stream<Stream> ws_;
  asio::any_io_executor ex_;
  // Strand only:
  beast::flat_buffer readBuffer_;
  OutItem inFlight_;
  OpTimer writeTimer_;
  asio::steady_timer closeTimer_;  // the peer's answer to our 1009, or the flush before a close
  bool closeAfterFlush_ = false;   // guarded by mu_

  std::atomic<uint64_t> readLimit_{0};
  std::atomic<Deadline> writeDeadline_{Deadline::max()};
  std::atomic<bool> flushing_{false};  // written under mu_: the outbox is being written

  std::mutex mu_;
  std::condition_variable readCv_;   // the inbox, the read failure, the read deadline or closed_ changed
  std::condition_variable writeCv_;  // an item was written, or closed_ set
  // Guarded by mu_:
  std::deque<WebSocketMessage> inbox_;
  std::size_t inboxBytes_ = 0;
  bool pumpPaused_ = false;
  bool readerWaiting_ = false;
  std::optional<error_code> readFailed_;
  int readCloseCode_ = 0;
  Deadline readDeadline_ = Deadline::max();
  std::deque<OutItem> outbox_;
  std::size_t outboxBytes_ = 0;  // of the outbox and the item in flight
  uint64_t queued_ = 0;          // items ever queued
  uint64_t written_ = 0;         // of them, written or given up
  int writersWaiting_ = 0;
  std::optional<error_code> writeFailed_;
  bool timedOut_ = false;
  bool limitHit_ = false;
  bool closed_ = false;  // Close was called

  // Guarded by mu_, called without it on the strand.
  std::shared_ptr<std::function<void(WebSocketMessage&)>> onMessage_;

  std::mutex pongMu_;
  std::shared_ptr<std::function<void()>> pong_;  // guarded by pongMu_
  std::string remote_;
  std::string local_;
  std::shared_ptr<void> keep_;  // what the stream needs besides itself (a client's TLS context)
};

// What users hold: dropping the last reference closes the connection (after its queued writes),
// which ends the read running ahead and with it the operations' hold on the connection.
template <class Stream>
class WsHandle final : public WebSocketConn {
 public:
  explicit WsHandle(std::shared_ptr<WsConn<Stream>> conn) : conn_(std::move(conn)) {}
  ~WsHandle() override { conn_->Close(); }

  void SetReadLimit(uint64_t bytes) override { conn_->SetReadLimit(bytes); }
  void SetReadDeadline(Deadline deadline) override { conn_->SetReadDeadline(deadline); }
  void SetWriteDeadline(Deadline deadline) override { conn_->SetWriteDeadline(deadline); }
  void SetPongHandler(std::function<void()> handler) override { conn_->SetPongHandler(std::move(handler)); }
  base::Result<WebSocketMessage> ReadMessage() override { return conn_->ReadMessage(); }
  void SetMessageHandler(std::function<void(WebSocketMessage&)> onMessage) override {
    conn_->SetMessageHandler(std::move(onMessage));
  }
  base::Status WriteMessage(MessageType type, std::string_view data) override { return conn_->WriteMessage(type, data); }
  base::Status QueueMessage(MessageType type, std::string_view data, std::size_t maxQueued) override {
    return conn_->QueueMessage(type, data, maxQueued);
  }
  base::Status WritePing() override { return conn_->WritePing(); }
  base::Status WriteClose(int code, std::string_view reason) override { return conn_->WriteClose(code, reason); }
  void Close() override { (void)conn_->Close(); }
  base::Status CloseChecked() override {
    if (!conn_->Close()) return base::Fail(ErrClosedConnection());
    return {};
  }
  std::string RemoteAddr() const override { return conn_->Remote(); }
  std::string LocalAddr() const override { return conn_->Local(); }

 private:
  std::shared_ptr<WsConn<Stream>> conn_;
};

template <class Conn>
std::shared_ptr<WebSocketConn> Opened(const std::shared_ptr<Conn>& conn) {
  conn->Open();
  return std::make_shared<WsHandle<typename Conn::StreamType>>(conn);
}

template <class Stream>
base::Result<std::shared_ptr<WebSocketConn>> Accept(Stream&& stream, const BeastRequest& request,
                                                    const WebSocketAcceptOptions& options, std::string remoteAddr) {
  std::string local;
  {
    error_code lec;
    auto here = beast::get_lowest_layer(stream).socket().local_endpoint(lec);
    if (!lec) local = here.address().to_string() + ":" + std::to_string(here.port());
  }
  auto conn = std::make_shared<WsConn<std::decay_t<Stream>>>(std::move(remoteAddr), nullptr, std::move(stream));
  conn->SetLocal(std::move(local));
  error_code ec = conn->Run([conn, &request, &options](auto handler) mutable {
    conn->ConfigureLocked(options.readLimit);
    conn->Ws().set_option(websocket::stream_base::decorator([](websocket::response_type& res) { res.erase(http::field::server); }));
    conn->Ws().async_accept(request, [handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
  });
  if (ec) {
    conn->Close();
    return base::Fail(base::Sprintf("websocket: accept: %s", ec.message()));
  }
  return Opened(conn);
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
    conn->ConfigureLocked(options.readLimit);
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
  return Opened(conn);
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
  std::string local;
  {
    error_code lec;
    tcp::endpoint here = tcpStream.socket().local_endpoint(lec);
    if (!lec) local = here.address().to_string() + ":" + std::to_string(here.port());
  }

  if (!u.tls) {
    auto conn = std::make_shared<WsConn<TcpStream>>(remote, nullptr, std::move(tcpStream));
    conn->SetLocal(local);
    return Handshake(conn, u, options);
  }

  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->add_certificate_authority(asio::buffer(options.trustedCertPem), ec);
  if (ec) return base::Fail(base::Sprintf("websocket: the trusted certificate cannot be used: %s", ec.message()));
  // The one given certificate is the whole trust: no system roots, and it may be a leaf.
  X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx->native_handle()), X509_V_FLAG_PARTIAL_CHAIN);
  ctx->set_verify_mode(asio::ssl::verify_peer);
  auto conn = std::make_shared<WsConn<WsTlsStream>>(remote, ctx, std::move(tcpStream), *ctx);
  conn->SetLocal(local);
  error_code sec;
  conn->Ws().next_layer().set_verify_callback(asio::ssl::host_name_verification(u.host), sec);
  return Handshake(conn, u, options);
}

}  // namespace web
