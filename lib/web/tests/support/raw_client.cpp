/*
 * Talks HTTP/1.1 and WebSocket over loopback sockets by hand, as a client over plain TCP or TLS
 * and as a small WebSocket server. Client reads all go through RawConn::ReadSome; ReadExact and
 * ReadUntil put the bytes they read too far into pending_, and the next read starts there.
 * ReadResponse and RawWebSocket are built on these calls, so frames that arrive together with the
 * upgrade answer are kept. RawWebSocketPeer works on its own sockets without such a buffer, and
 * its Accept must succeed before frames are sent or read.
 */
#include "lib/web/tests/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "lib/base/encoding.h"
#include "lib/base/hash.h"
#include "lib/base/strings.h"

namespace web::testing {

namespace {

// A call that a signal interrupted (EINTR), which is tried again: the socket's own time limits
// still end a stalled read or write.
bool Interrupted(SSL* ssl, long n) {
  // Callers set errno to 0 before each attempt, since an EINTR left by an earlier call would look
  // like a fresh interruption.
  if (errno != EINTR) return false;
  // On a plain socket a result of 0 is the end of the stream, so only a negative one is tried
  // again.
  if (!ssl) return n < 0;
  const int err = SSL_get_error(ssl, static_cast<int>(n));
  // OpenSSL reports both an interrupted call and an expired socket time limit as WANT_READ or
  // WANT_WRITE; the errno test above tells them apart.
  return err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_SYSCALL;
}

}  // namespace

// Returns a connection that is ready for use, with the TLS hand-shake done if a certificate was
// given. On an early return the destructor releases whatever had been set up by then.
base::Result<std::unique_ptr<RawConn>> RawConn::Connect(uint16_t port, const Options& options) {
  // TLS writes go through write(2): a peer that stopped reading must not end the test program.
  signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<RawConn> c(new RawConn);
  c->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c->fd_ < 0) return base::Fail("socket failed");
  // Set before connecting, because TCP agrees on the window scale during its own hand-shake.
  if (options.receiveBuffer > 0) {
    setsockopt(c->fd_, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
  }
  // The count is split as milliseconds: 2500 becomes 2 seconds and 500000 microseconds. The limits
  // sit on the socket, so they also bound the reads and writes that OpenSSL makes.
  timeval tv{};
  tv.tv_sec = options.readTimeout.count() / 1000;
  tv.tv_usec = (options.readTimeout.count() % 1000) * 1000;
  setsockopt(c->fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(c->fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(c->fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Interrupted, the connect goes on by itself: wait until the socket is writable and ask how it
    // ended.
    if (errno != EINTR) return base::Fail(std::string("connect: ") + std::strerror(errno));
    pollfd p{c->fd_, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(c->fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      return base::Fail(std::string("connect: ") + std::strerror(err != 0 ? err : errno));
    }
  }
  // Without a certificate no SSL object is made, and the read and write methods take a null ssl_
  // to mean plain TCP.
  if (!options.trustedCertPem.empty()) {
    c->ctx_ = SSL_CTX_new(TLS_client_method());
    BIO* bio = BIO_new_mem_buf(options.trustedCertPem.data(), static_cast<int>(options.trustedCertPem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return base::Fail("bad trusted certificate");
    // The store takes its own reference to the certificate, so ours is freed right after.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(c->ctx_), cert);
    X509_free(cert);
    SSL_CTX_set_verify(c->ctx_, SSL_VERIFY_PEER, nullptr);
    c->ssl_ = SSL_new(c->ctx_);
    SSL_set_fd(c->ssl_, c->fd_);
    // Asks for a match with this host as well as a trusted chain. It has to be set before
    // SSL_connect, which runs the check.
    SSL_set1_host(c->ssl_, "127.0.0.1");
    int connected;
    // A signal (the fuzzer's timers, say) may interrupt a read or write of the hand-shake.
    do {
      errno = 0;
      connected = SSL_connect(c->ssl_);
    } while (connected != 1 && Interrupted(c->ssl_, connected));
    if (connected != 1) {
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      return base::Fail(std::string("tls: ") + buf);
    }
  }
  return c;
}

// SSL_set_fd leaves the descriptor in our ownership, so SSL_free does not close it and it is
// closed here, last.
RawConn::~RawConn() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

// Ends only the sending side, so the answer can still be read. With TLS the peer sees the TCP
// stream end without a TLS closing alert.
void RawConn::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

base::Status RawConn::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    errno = 0;
    long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                  : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // The retry passes the same pointer and length, as SSL_write requires when a write is
    // repeated.
    if (n <= 0 && Interrupted(ssl_, n)) continue;
    if (n <= 0) return base::Fail(std::string("write failed: ") + std::strerror(errno));
    // A call may take only part of the data; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Returns whatever is available, at most one buffer from the socket. An empty string means the end
// of the stream; a time-out or another failure is an error, so callers must test for both.
base::Result<std::string> RawConn::ReadSome() {
  // Bytes left over from an earlier read come first, otherwise the stream would be out of order.
  if (!pending_.empty()) return std::exchange(pending_, std::string());
  char buf[65536];
  long n;
  do {
    errno = 0;
    n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
  } while (n <= 0 && Interrupted(ssl_, n));
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  if (n == 0) return std::string();
  if (ssl_) {
    int err = SSL_get_error(ssl_, static_cast<int>(n));
    // A peer that closes without the TLS closing alert counts as an end of stream too, just as a
    // reset does on a plain socket below.
    if (err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL) return std::string();
    // The socket is blocking, so WANT_READ without an interruption means that the receive time
    // limit ran out.
    if (err == SSL_ERROR_WANT_READ) return base::Fail("tls read timed out");
    return base::Fail("tls read failed");
  }
  if (errno == ECONNRESET) return std::string();
  if (errno == EAGAIN || errno == EWOULDBLOCK) return base::Fail("read timed out");
  return base::Fail(std::string("read failed: ") + std::strerror(errno));
}

base::Result<std::string> RawConn::ReadExact(size_t n) {
  std::string out;
  while (out.size() < n) {
    auto some = ReadSome();
    if (!some) return some;
    if (some->empty()) return base::Fail("end of stream");
    out += *some;
  }
  // Keeps the surplus for the next read: if 2 bytes were asked for and 10 came, 8 go to pending_.
  pending_ = out.substr(n);
  out.resize(n);
  return out;
}

// Returns the text up to and including the delimiter. If the stream ends or fails first, the
// result is an error and the bytes gathered so far are dropped.
base::Result<std::string> RawConn::ReadUntil(std::string_view delimiter) {
  std::string out;
  for (;;) {
    // Searches all the text gathered so far, so a delimiter split between two reads is still
    // found.
    size_t at = out.find(delimiter);
    if (at != std::string::npos) {
      pending_ = out.substr(at + delimiter.size());
      out.resize(at + delimiter.size());
      return out;
    }
    auto some = ReadSome();
    if (!some) return some;
    if (some->empty()) return base::Fail("end of stream");
    out += *some;
  }
}

// Succeeds only when the peer ends the stream. A peer that stays connected but silent leads to a
// time-out error, not to the text read so far.
base::Result<std::string> RawConn::ReadToEnd() {
  std::string out;
  for (;;) {
    auto some = ReadSome();
    if (!some) return some;
    if (some->empty()) return out;
    out += *some;
  }
}

// Opens the connections with the default options and sends nothing on them. They stay open as long
// as the returned vector holds them; if one fails, those already opened are closed.
base::Result<std::vector<std::unique_ptr<RawConn>>> OpenSilentConnections(uint16_t port, int n) {
  std::vector<std::unique_ptr<RawConn>> out;
  for (int i = 0; i < n; ++i) {
    auto c = RawConn::Connect(port);
    if (!c) return base::Fail(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

// The comparison is exact and ReadResponse stores names in lower case, so the argument must be
// lower case. The first of several equal headers wins, and a missing header looks the same as an
// empty one.
std::string RawResponse::Header(std::string_view lowerName) const {
  for (const auto& [k, v] : headers) {
    if (k == lowerName) return v;
  }
  return {};
}

base::Result<RawResponse> ReadResponse(RawConn& conn) {
  auto head = conn.ReadUntil("\r\n\r\n");
  if (!head) return std::unexpected(head.error());
  RawResponse r;
  // Cutting off the closing four characters keeps empty lines out of the list.
  std::vector<std::string> lines = base::strings::Split(head->substr(0, head->size() - 4), "\r\n");
  // The shortest accepted line is as long as "HTTP/1.1 200": the three status digits start at
  // index 9 and end at index 11.
  if (lines.empty() || lines[0].size() < 12) return base::Fail("bad status line");
  r.status = std::atoi(lines[0].substr(9, 3).c_str());
  for (size_t i = 1; i < lines.size(); ++i) {
    auto [k, v, found] = base::strings::Cut(lines[i], ":");
    (void)found;
    r.headers.emplace_back(base::strings::ToLower(k), std::string(base::strings::TrimSpace(v)));
  }
  // These statuses carry no body. Returning here also leaves the bytes after a 101 unread or in
  // pending_, where the first WebSocket frames may already be.
  if (r.status == 101 || r.status == 100 || r.status == 204 || r.status == 304) return r;
  std::string length = r.Header("content-length");
  if (!length.empty()) {
    auto body = conn.ReadExact(std::stoul(length));
    if (!body) return std::unexpected(body.error());
    r.body = *body;
  } else if (r.Header("transfer-encoding") == "chunked") {
    for (;;) {
      auto line = conn.ReadUntil("\r\n");
      if (!line) return std::unexpected(line.error());
      // The size is hexadecimal and parsing stops at the first other character, so "1a\r\n" gives
      // 26.
      size_t n = std::stoul(*line, nullptr, 16);
      // The two extra bytes are the line break after the chunk's data. For the last chunk, of size
      // 0, they are the empty line that ends the body.
      auto chunk = conn.ReadExact(n + 2);
      if (!chunk) return std::unexpected(chunk.error());
      if (n == 0) break;
      r.body += chunk->substr(0, n);
    }
  } else {
    // With neither a length nor chunks, the body lasts until the server closes the connection.
    auto rest = conn.ReadToEnd();
    if (!rest) return std::unexpected(rest.error());
    r.body = *rest;
  }
  return r;
}

base::Result<RawResponse> RawHttp(uint16_t port, std::string_view request, const RawConn::Options& options) {
  auto conn = RawConn::Connect(port, options);
  if (!conn) return std::unexpected(conn.error());
  // A server may answer (and stop reading) before the whole request is sent: read the answer
  // whatever the write did.
  auto written = (*conn)->WriteAll(request);
  auto response = ReadResponse(**conn);
  // The write error is reported only when there is no answer either, as it is then the earlier
  // cause. Otherwise the result of the read stands.
  if (!response && !written) return std::unexpected(written.error());
  return response;
}

std::string BuildRequest(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body,
                         bool withHost) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  if (withHost) out += "Host: 127.0.0.1\r\n";
  bool hasConnection = false;
  for (const auto& [k, v] : headers) {
    out += k + ": " + v + "\r\n";
    if (base::strings::EqualFold(k, "Connection")) hasConnection = true;
  }
  // Asks the server to close after its answer unless the caller chose a Connection header, as the
  // WebSocket upgrade does.
  if (!hasConnection) out += "Connection: close\r\n";
  // POST and PUT state a length even for an empty body, "Content-Length: 0", so the server need
  // not guess where the request ends.
  if (!body.empty() || method == "POST" || method == "PUT") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

base::Result<std::unique_ptr<RawWebSocket>> RawWebSocket::Connect(
    uint16_t port, std::string_view target, const std::vector<std::pair<std::string, std::string>>& headers,
    const RawConn::Options& options) {
  auto conn = RawConn::Connect(port, options);
  if (!conn) return std::unexpected(conn.error());
  std::vector<std::pair<std::string, std::string>> all = {
      {"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Sec-WebSocket-Version", "13"}};
  all.insert(all.end(), headers.begin(), headers.end());
  if (auto w = (*conn)->WriteAll(BuildRequest("GET", target, all)); !w) return std::unexpected(w.error());
  auto res = ReadResponse(**conn);
  if (!res) return std::unexpected(res.error());
  // Only the status decides whether the upgrade worked; the Sec-WebSocket-Accept header is not
  // compared with the key.
  if (res->status != 101) return base::Fail("upgrade answered " + std::to_string(res->status) + ": " + res->body);
  auto ws = std::unique_ptr<RawWebSocket>(new RawWebSocket);
  // The connection moves over whole, including frame bytes that ReadResponse had already received
  // behind the header.
  ws->conn_ = std::move(*conn);
  return ws;
}

// Reads one frame as it was sent: fragments are not joined and control frames are not answered.
base::Result<RawWebSocket::Frame> RawWebSocket::ReadFrame() {
  auto head = conn_->ReadExact(2);
  if (!head) return std::unexpected(head.error());
  Frame f;
  auto b0 = static_cast<unsigned char>((*head)[0]);
  auto b1 = static_cast<unsigned char>((*head)[1]);
  f.fin = (b0 & 0x80) != 0;
  f.opcode = b0 & 0x0F;
  // Values up to 125 are the length itself; 126 and 127 announce 2 or 8 more bytes, highest byte
  // first. For example 126 followed by 0x01 0x2C gives 300.
  uint64_t len = b1 & 0x7F;
  if (len >= 126) {
    auto ext = conn_->ReadExact(len == 126 ? 2 : 8);
    if (!ext) return std::unexpected(ext.error());
    len = 0;
    for (char c : *ext) len = (len << 8) | static_cast<unsigned char>(c);
  }
  if (b1 & 0x80) return base::Fail("server frames are never masked");
  if (len > 0) {
    auto payload = conn_->ReadExact(len);
    if (!payload) return std::unexpected(payload.error());
    f.payload = *payload;
  }
  return f;
}

// Skips pings (9) and pongs (10) without answering them. Everything else is returned, including
// continuation frames and errors.
base::Result<RawWebSocket::Frame> RawWebSocket::ReadDataOrClose() {
  for (;;) {
    auto f = ReadFrame();
    if (!f || (f->opcode != 9 && f->opcode != 10)) return f;
  }
}

// Sends one masked frame, as the protocol demands of clients. Opcode, payload and fin are not
// checked against each other, so malformed sequences can be sent as well.
base::Status RawWebSocket::WriteFrame(int opcode, std::string_view payload, bool fin) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  // Picks the shortest length form; the top bit marks the frame as masked. A payload of 200 bytes
  // gives 0xFE 0x00 0xC8.
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
  }
  out.append(reinterpret_cast<const char*>(mask), 4);
  // The mask repeats every four bytes, and applying it again restores the payload.
  for (size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return conn_->WriteAll(out);
}

// Binds to port 0, so the system picks a free port, which getsockname then reads back. On failure
// a message is printed and port_ is 0. A client can connect before Accept is called, as the socket
// is already listening.
RawWebSocketPeer::RawWebSocketPeer() {
  signal(SIGPIPE, SIG_IGN);
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 1) == 0;
  socklen_t len = sizeof a;
  ok = ok && ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (!ok) std::fprintf(stderr, "raw websocket peer: no loopback port: %s\n", std::strerror(errno));
  port_ = ok ? ntohs(a.sin_port) : 0;
}

RawWebSocketPeer::~RawWebSocketPeer() {
  if (fd_ >= 0) ::close(fd_);
  if (listen_ >= 0) ::close(listen_);
}

// Takes the next client, dropping the previous one, and answers its upgrade request. It blocks
// until a client connects, and returns false if the key header is not found in exactly this
// spelling.
bool RawWebSocketPeer::Accept() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd_ < 0) return false;
  // Reads byte by byte so that nothing behind the request header is taken from the socket; the
  // later reads go straight to the socket and would miss it.
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && ::read(fd_, &c, 1) == 1) head += c;
  const std::string name = "Sec-WebSocket-Key: ";
  size_t at = head.find(name);
  if (at == std::string::npos) return false;
  // The length is the end of the line minus the start of the value. With the header at 50 and its
  // 19-character name, a line ending at 93 gives a key of 24 characters.
  std::string key = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());
  // The text added to the key is the constant that the WebSocket standard fixes for this answer.
  std::string accept = base::Base64::Std().Encode(base::hash::SHA1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
  return Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
}

// Sends an unmasked frame filled with 'x'. The 8-byte length form is used for every size, so the
// header is always 10 bytes and a size of 5 puts 15 bytes on the wire.
bool RawWebSocketPeer::Frame(int opcode, bool fin, size_t size) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  f += static_cast<char>(127);
  for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<uint64_t>(size) >> (8 * i)) & 0xff);
  f += std::string(size, 'x');
  return Send(f);
}

bool RawWebSocketPeer::Send(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    // Counts each part as the socket accepts it, so a Send that fails midway still shows how much
    // went out. The upgrade answer and frame headers are included.
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Looks only at the next frame from the client and returns 0 if it is not a close frame with a
// code or does not arrive within the time limit.
int RawWebSocketPeer::ClientCloseCode() {
  timeval tv{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  unsigned char h[8];
  if (::recv(fd_, h, 2, MSG_WAITALL) != 2 || (h[0] & 0x0f) != 8 || (h[1] & 0x7f) < 2) return 0;
  // The six bytes are the four of the mask and the two of the masked code. With a mask starting
  // 0x12 0x34, the bytes 0x11 0xDC give 0x03 0xE8, which is 1000.
  if (::recv(fd_, h + 2, 6, MSG_WAITALL) != 6) return 0;
  return ((h[6] ^ h[2]) << 8) | (h[7] ^ h[3]);
}

std::string RawWebSocketPeer::ReadToEnd() {
  timeval tv{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // The end of the stream, an error and five seconds of silence all end the read, and the text
    // so far is returned without telling which it was.
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

void RawWebSocketPeer::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// Ends both directions at once but keeps the descriptor, which the next Accept or the destructor
// closes.
void RawWebSocketPeer::Hangup() { ::shutdown(fd_, SHUT_RDWR); }

int CloseCode(const RawWebSocket::Frame& frame) {
  // 1005 is the protocol's value for a close frame without a code; a payload of one byte is
  // treated the same way.
  if (frame.payload.size() < 2) return 1005;
  // The casts to unsigned keep bytes of 0x80 and above from turning negative: 0x03 0xE8 must give
  // 1000.
  return (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
}

}  // namespace web::testing
