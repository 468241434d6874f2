// The test server: a blocking accept loop, one thread per connection, OpenSSL for TLS.
#include "lib/web/testing/testing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "lib/base/format.h"

namespace web::testing {

namespace {

// Reports the earliest error queued on this thread and drops the rest, so that a leftover is not
// blamed on a later, unrelated call.
std::string OpenSslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return base::Sprintf("%s: %s", what, code ? buf : "unknown error");
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for negative values, which a plain char above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The data belongs to the BIO, so it is copied out here, before the caller frees the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

namespace {

// A certificate for a fresh P-256 key, signed by `issuer` (self-signed when null). A self-signed
// certificate may sign others (CA:TRUE); one issued by another is a leaf.
base::Result<TestCertificate> MakeCertificate(const TestCertificate* issuer, const std::string& commonName,
                                              const std::vector<std::string>& dnsNames,
                                              const std::vector<std::string>& ipAddresses, int days) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return base::Fail(OpenSslError("generating a key"));
  X509* cert = X509_new();
  X509* issuerCert = nullptr;
  EVP_PKEY* issuerKey = nullptr;
  // Holds references, not copies: the issuer's pointers are still null here and are filled in
  // below. Every return from here on frees what has been set by then, and the free functions
  // accept null.
  struct Free {
    EVP_PKEY*& key;
    X509*& cert;
    EVP_PKEY*& issuerKey;
    X509*& issuerCert;
    ~Free() {
      X509_free(cert);
      EVP_PKEY_free(key);
      X509_free(issuerCert);
      EVP_PKEY_free(issuerKey);
    }
  } release{key, cert, issuerKey, issuerCert};
  if (issuer != nullptr) {
    BIO* certBio = BIO_new_mem_buf(issuer->certPem.data(), static_cast<int>(issuer->certPem.size()));
    issuerCert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(issuer->keyPem.data(), static_cast<int>(issuer->keyPem.size()));
    issuerKey = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!issuerCert || !issuerKey) return base::Fail(OpenSslError("reading the issuer"));
  }

  // X.509 numbers its versions from zero, so 2 means version 3, the one that allows the extensions
  // added below.
  X509_set_version(cert, 2);
  // A random serial, so that two certificates of one test never look alike to a TLS stack.
  ASN1_INTEGER* serial = X509_get_serialNumber(cert);
  BIGNUM* bn = BN_new();
  BN_rand(bn, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(bn, serial);
  BN_free(bn);
  // Valid from an hour ago, so a peer whose clock runs slightly behind still accepts it. The end
  // counts from now: 1 day is 86400 seconds ahead, and a negative `days` gives a certificate that
  // has already expired.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(days) * 86400);
  X509_set_pubkey(cert, key);
  // This is the certificate's own name object, so adding an entry changes the certificate
  // directly.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Must follow the common name: a self-signed certificate copies its finished subject as its
  // issuer, and the two have to match.
  X509_set_issuer_name(cert, issuerCert ? X509_get_subject_name(issuerCert) : name);

  std::string san;
  for (const auto& d : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ipAddresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuerCert ? issuerCert : cert, cert, nullptr, nullptr, 0);
  // X509_add_ext stores a copy, so the extension is freed here. A value OpenSSL cannot parse, such
  // as a malformed IP address, gives false and fails the whole certificate.
  auto addExt = [&](int nid, const std::string& value) -> bool {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return true;
  };
  if (!san.empty() && !addExt(NID_subject_alt_name, san)) return base::Fail(OpenSslError("adding the alternative names"));
  const bool ca = issuer == nullptr;
  if (!addExt(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE")) {
    return base::Fail(OpenSslError("adding basic constraints"));
  }
  if (!addExt(NID_key_usage, ca ? "critical,digitalSignature,keyCertSign" : "critical,digitalSignature")) {
    return base::Fail(OpenSslError("adding key usage"));
  }
  if (!addExt(NID_ext_key_usage, "serverAuth")) return base::Fail(OpenSslError("adding extended key usage"));
  // Signing comes last because the signature covers everything set above; a later change would
  // make it invalid.
  if (!X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256())) return base::Fail(OpenSslError("signing the certificate"));

  TestCertificate out;
  BIO* certBio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(certBio, cert);
  out.certPem = BioText(certBio);
  BIO_free(certBio);
  BIO* keyBio = BIO_new(BIO_s_mem());
  // Written without a cipher, so that the key can be read back without a password, both when it
  // signs another certificate and when a server loads it.
  PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.keyPem = BioText(keyBio);
  BIO_free(keyBio);
  return out;
}

}  // namespace

base::Result<TestCertificate> MakeSelfSignedCertificate(std::string commonName, std::vector<std::string> dnsNames,
                                                        std::vector<std::string> ipAddresses, int days) {
  return MakeCertificate(nullptr, commonName, dnsNames, ipAddresses, days);
}

// The issuer must carry its private key as well as its certificate, since the new one is signed
// with it.
base::Result<TestCertificate> MakeCertificateSignedBy(const TestCertificate& issuer, std::string commonName,
                                                      std::vector<std::string> dnsNames,
                                                      std::vector<std::string> ipAddresses, int days) {
  return MakeCertificate(&issuer, commonName, dnsNames, ipAddresses, days);
}

// The first header of that name wins. An absent header and an empty one both give an empty string;
// HasHeader tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

// Shared by the accept thread, the connection threads and the test's own threads. The members
// above `mu` need no lock: the context, the listening socket and the pipe are set before the
// accept thread starts and released after the threads are joined, and `stopping` is atomic.
struct TestServer::Impl {
  SSL_CTX* ctx = nullptr;
  int listenFd = -1;
  int wakePipe[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  std::thread acceptThread;

  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable changed;
  std::map<std::string, std::deque<ScriptedResponse>> pathQueues;
  std::deque<ScriptedResponse> queue;
  Handler handler;
  std::vector<RecordedRequest> requests;
  size_t received = 0;  // requests read, kept or not
  int connections = 0;
  int resumed = 0;  // guarded by mu: TLS hand-shakes that resumed an earlier session
  // The sockets of live connections, so that Stop can wake their threads. Each thread removes its
  // own entry as it ends.
  std::vector<int> openFds;
  // Finished threads stay here too, until Stop joins them.
  std::vector<std::thread> connThreads;

  // Stop must have run by now: destroying a std::thread that was not joined ends the program.
  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// One connection's byte stream, TLS or plain.
class Conn {
 public:
  // Takes over `ssl` (null for a plain connection) but not `fd`, which the connection thread
  // closes itself.
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Conn() {
    if (ssl_) {
      // Sends the TLS closing alert, so the socket must still be open when a Conn is destroyed.
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  // Bytes read, 0 at the end or on an error.
  size_t Read(char* buf, size_t n) {
    if (ssl_) {
      int r = SSL_read(ssl_, buf, static_cast<int>(n));
      return r > 0 ? static_cast<size_t>(r) : 0;
    }
    for (;;) {
      ssize_t r = ::recv(fd_, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 ? static_cast<size_t>(r) : 0;
    }
  }
  bool WriteAll(std::string_view data) {
    // One call may take only part of the data, so the rest is sent until nothing is left.
    while (!data.empty()) {
      if (ssl_) {
        int r = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        if (r <= 0) return false;
        data.remove_prefix(static_cast<size_t>(r));
      } else {
        // MSG_NOSIGNAL covers the plain socket only; for writes made inside SSL_write, Start has
        // the process ignore SIGPIPE.
        ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data.remove_prefix(static_cast<size_t>(r));
      }
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads one request; false at the end of the stream or on a malformed request.
bool ReadRequest(Conn& conn, std::string& buffer, RecordedRequest& req) {
  char chunk[16384];
  size_t headEnd;
  // Searched before reading, because the previous call may have left the start, or all, of the
  // next request in `buffer`. The caller must pass the same buffer for the whole connection.
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    size_t n = conn.Read(chunk, sizeof chunk);
    if (n == 0) return false;
    buffer.append(chunk, n);
  }
  std::string_view head(buffer.data(), headEnd);
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  // The first and last spaces bound the target: "GET /a?b=1 HTTP/1.1" gives "GET" and "/a?b=1".
  // With a single space both positions are equal and the request is refused.
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(requestLine.substr(0, sp1));
  req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  // "/a?b=1" splits into path "/a" and query "b=1". Without a '?' the whole target is the path.
  // Neither part is percent-decoded.
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  size_t contentLength = 0;
  bool chunked = false;
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    size_t colon = line.find(':');
    // A line without a colon is skipped rather than failing the request.
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    if (EqualFold(line.substr(0, colon), "content-length")) contentLength = std::strtoull(std::string(value).c_str(), nullptr, 10);
    if (EqualFold(line.substr(0, colon), "transfer-encoding") && value.find("chunked") != std::string_view::npos) chunked = true;
  }
  // Drops the head and its blank line. `head`, `rest` and `line` point into the buffer and are
  // invalid from here on, which is why everything kept was copied into `req` above.
  buffer.erase(0, headEnd + 4);
  // Reads until the buffer holds at least `want` bytes; false if the stream ends first. It may
  // read more, and the surplus stays for the next request.
  auto fill = [&](size_t want) {
    while (buffer.size() < want) {
      size_t n = conn.Read(chunk, sizeof chunk);
      if (n == 0) return false;
      buffer.append(chunk, n);
    }
    return true;
  };
  // Chunked coding takes precedence over a Content-Length.
  if (chunked) {
    for (;;) {
      size_t e;
      while ((e = buffer.find("\r\n")) == std::string::npos) {
        size_t n = conn.Read(chunk, sizeof chunk);
        if (n == 0) return false;
        buffer.append(chunk, n);
      }
      // Sizes are hexadecimal, and parsing stops at the first other character, so a chunk
      // extension is ignored. For "5\r\nhello\r\n0\r\n\r\n" the first round takes 5 bytes plus
      // their line end, 7 in all; the second finds size 0, takes the last line end and finishes.
      size_t size = std::strtoull(buffer.substr(0, e).c_str(), nullptr, 16);
      buffer.erase(0, e + 2);
      if (!fill(size + 2)) return false;
      req.body.append(buffer, 0, size);
      buffer.erase(0, size + 2);
      if (size == 0) return true;
    }
  }
  // A request with neither header has length 0, so this returns at once with an empty body.
  if (!fill(contentLength)) return false;
  req.body = buffer.substr(0, contentLength);
  buffer.erase(0, contentLength);
  return true;
}

}  // namespace

// Sets up the certificate, the TLS context, the listening socket and the wake pipe in turn, and
// starts the accept thread last, when all it reads is in place. A failure on the way destroys the
// half-built server, whose Stop skips whatever was not opened yet.
base::Result<std::unique_ptr<TestServer>> TestServer::Start(Options options) {
  // A peer that hangs up mid-answer must fail the write, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<TestServer> server(new TestServer());
  server->impl_ = std::make_unique<Impl>();
  Impl& impl = *server->impl_;
  server->tls_ = options.tls;
  server->keepRequests_ = options.keepRequests;
  if (options.certificate) {
    server->cert_ = *options.certificate;
  } else if (options.tls) {
    auto cert = MakeSelfSignedCertificate();
    if (!cert) return base::Fail(cert.error());
    server->cert_ = *cert;
  }
  if (options.tls) {
    impl.ctx = SSL_CTX_new(TLS_server_method());
    if (!impl.ctx) return base::Fail(OpenSslError("SSL_CTX_new"));
    // A record's head and body in one read, as a server on an I/O library reads them; each
    // connection only ever reads through SSL_read, so nothing read ahead is overlooked.
    SSL_CTX_set_read_ahead(impl.ctx, 1);
    BIO* cb = BIO_new_mem_buf(server->cert_.certPem.data(), static_cast<int>(server->cert_.certPem.size()));
    X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(server->cert_.keyPem.data(), static_cast<int>(server->cert_.keyPem.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    // The certificate goes in first, so that OpenSSL can refuse a key that does not belong to it.
    // The context keeps references of its own, so both objects are freed below whatever the
    // outcome.
    bool ok = x && k && SSL_CTX_use_certificate(impl.ctx, x) == 1 && SSL_CTX_use_PrivateKey(impl.ctx, k) == 1;
    X509_free(x);
    EVP_PKEY_free(k);
    if (!ok) return base::Fail(OpenSslError("loading the test certificate"));
  }

  impl.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl.listenFd < 0) return base::Fail(base::Sprintf("socket: %s", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.port);
  // A fixed port is taken again at once after an earlier server on it stopped, though its closed
  // connections linger (the kernel lets a new listener share the port with them only when both it
  // and the old one asked); a socket still listening there keeps the port.
  int one = 1;
  ::setsockopt(impl.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(impl.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(impl.listenFd, 64) != 0) {
    // Saved first, because close may change errno.
    int err = errno;
    ::close(impl.listenFd);
    impl.listenFd = -1;
    const std::string what = base::Sprintf("listening on 127.0.0.1:%d: %s", options.port, std::strerror(err));
    // The cause lets a caller tell a port in use from other failures without reading the message.
    if (err == EADDRINUSE) return base::Fail(base::Error::WithCause(what, ErrPortInUse));
    return base::Fail(what);
  }
  // With port 0 the kernel picks the port on bind, so the real number is read back from the
  // socket.
  socklen_t len = sizeof addr;
  ::getsockname(impl.listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  server->port_ = ntohs(addr.sin_port);
  // The accept thread polls without a time limit; a byte in this pipe is how Stop wakes it.
  if (::pipe2(impl.wakePipe, O_CLOEXEC) != 0) return base::Fail(base::Sprintf("pipe: %s", std::strerror(errno)));

  // The threads use this plain pointer, not the unique_ptr returned to the caller. It stays good
  // because the destructor runs Stop, which joins them before the object goes.
  TestServer* self = server.get();
  impl.acceptThread = std::thread([self] {
    Impl& im = *self->impl_;
    for (;;) {
      pollfd fds[2] = {{im.listenFd, POLLIN, 0}, {im.wakePipe[0], POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (im.stopping || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(im.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept, such as a client that has already gone, does not end the server.
      if (fd < 0) continue;
      std::lock_guard lock(im.mu);
      // Stop may have begun since the check above; such a connection is closed unserved.
      if (im.stopping) {
        ::close(fd);
        return;
      }
      // Connections are numbered from 1 in the order they were accepted, and each recorded request
      // carries its connection's number.
      int id = ++im.connections;
      im.openFds.push_back(fd);
      im.connThreads.emplace_back([self, fd, id] {
        Impl& ci = *self->impl_;
        SSL* ssl = nullptr;
        bool ready = true;
        if (self->tls_) {
          ssl = SSL_new(ci.ctx);
          SSL_set_fd(ssl, fd);
          // The hand-shake runs on the connection's thread, so a slow client does not hold up
          // accepting others. After a failure the request loop is skipped, but the clean-up below
          // still runs.
          if (SSL_accept(ssl) != 1) {
            ERR_clear_error();
            ready = false;
          } else if (SSL_session_reused(ssl) == 1) {
            std::lock_guard l(ci.mu);
            ++ci.resumed;
          }
        }
        {
          // This inner scope destroys `conn` before the descriptor is closed below, which its TLS
          // closing alert needs.
          Conn conn(fd, ssl);
          std::string buffer;
          while (ready && !ci.stopping) {
            RecordedRequest req;
            if (!ReadRequest(conn, buffer, req)) break;
            req.connection = id;
            {
              // Recorded before it is answered, so a test that has received its answer already
              // finds the request in Requests().
              std::lock_guard l(ci.mu);
              ++ci.received;
              if (self->keepRequests_) ci.requests.push_back(req);
            }
            ci.changed.notify_all();
            ScriptedResponse resp = self->Answer(req);
            // The client sees the connection end without a byte of an answer.
            if (resp.dropConnection) break;
            std::string out = base::Sprintf("HTTP/1.1 %d %s\r\n", resp.status, ReasonPhrase(resp.status));
            bool hasLength = false;
            for (const auto& [k, v] : resp.headers) {
              out += k + ": " + v + "\r\n";
              if (EqualFold(k, "content-length")) hasLength = true;
            }
            // A scripted Content-Length goes out as written, even if it differs from the body's
            // size.
            if (!hasLength) out += base::Sprintf("Content-Length: %d\r\n", resp.body.size());
            out += "\r\n";
            // A HEAD answer states the length its body would have but leaves the body out.
            if (req.method != "HEAD") out += resp.body;
            if (!conn.WriteAll(out)) break;
            // Otherwise the connection is kept and the loop waits for its next request.
            if (EqualFold(req.Header("connection"), "close")) break;
          }
        }
        // Held until after the close. If the descriptor were closed while still listed, the kernel
        // could give its number to another file, and Stop would shut that one down.
        std::lock_guard l(ci.mu);
        for (auto it = ci.openFds.begin(); it != ci.openFds.end(); ++it) {
          if (*it == fd) {
            ci.openFds.erase(it);
            break;
          }
        }
        ::close(fd);
      });
    }
  });
  return server;
}

TestServer::~TestServer() { Stop(); }

// Ends the accept thread first, so that no connection is added any more, then wakes the connection
// threads, joins them and closes the remaining descriptors. It waits for handlers still running,
// so it must not be called from a handler, whose thread would be joining itself.
void TestServer::Stop() {
  if (!impl_) return;
  Impl& impl = *impl_;
  // Only the first call does the work; a later one returns at once, even if the first is still
  // waiting.
  if (impl.stopping.exchange(true)) return;
  if (impl.wakePipe[1] >= 0) {
    char c = 1;
    (void)!::write(impl.wakePipe[1], &c, 1);
  }
  if (impl.acceptThread.joinable()) impl.acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl.mu);
    // Wakes every connection thread blocked in a read; each closes its own descriptor.
    for (int fd : impl.openFds) ::shutdown(fd, SHUT_RDWR);
    // Taken out so that they can be joined without `mu`: each thread locks it to remove its
    // descriptor, and joining under the lock would never end.
    threads.swap(impl.connThreads);
  }
  for (auto& t : threads) t.join();
  if (impl.listenFd >= 0) ::close(impl.listenFd);
  for (int fd : impl.wakePipe) {
    if (fd >= 0) ::close(fd);
  }
  impl.listenFd = -1;
}

// Matched against the request's path without its query. Answers queued for one path go out in
// order, each of them once.
void TestServer::Enqueue(std::string path, ScriptedResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->pathQueues[std::move(path)].push_back(std::move(response));
}

// For any request whose path has no queued answer of its own left.
void TestServer::Enqueue(ScriptedResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->queue.push_back(std::move(response));
}

// A request that has already fetched the old handler still finishes with it.
void TestServer::SetHandler(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

// The path's own queue comes first, then the common queue, then the handler, and a 404 when there
// is none. A path whose queue has run empty falls through to the later choices.
ScriptedResponse TestServer::Answer(const RecordedRequest& req) {
  Handler handler;
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->pathQueues.find(req.path);
    if (it != impl_->pathQueues.end() && !it->second.empty()) {
      ScriptedResponse r = std::move(it->second.front());
      it->second.pop_front();
      return r;
    }
    if (!impl_->queue.empty()) {
      ScriptedResponse r = std::move(impl_->queue.front());
      impl_->queue.pop_front();
      return r;
    }
    handler = impl_->handler;
  }
  // The handler runs outside the lock: it may block or look at the recorded requests.
  if (handler) return handler(req);
  return ScriptedResponse{.status = 404, .headers = {}, .body = "no scripted answer", .dropConnection = false};
}

// Returns a copy, since connection threads may add requests meanwhile. It stays empty when the
// server was told not to keep requests; WaitForRequests still counts them.
std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

bool TestServer::WaitForRequests(size_t count, base::Duration timeout) const {
  std::unique_lock lock(impl_->mu);
  // `count` is the total since the server started, not since this call. A request counts once it
  // is read, so its answer may not have gone out yet. False means the time ran out first.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received >= count; });
}

int TestServer::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

int TestServer::ResumedSessions() const {
  std::lock_guard lock(impl_->mu);
  return impl_->resumed;
}

std::string TestServer::Address() const { return base::Sprintf("127.0.0.1:%d", port_); }

// The path is appended as it stands, so it needs its own leading '/'; an empty one gives the base
// address.
std::string TestServer::Url(std::string_view path) const {
  return base::Sprintf("%s://127.0.0.1:%d%s", tls_ ? "https" : "http", port_, path);
}

// Takes an IPv4 address in digits only, since no name is looked up, and returns the peer's own
// certificate as PEM.
base::Result<std::string> PresentedCertificate(std::string_view host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Sprintf("socket: %s", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(host).c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return base::Fail(base::Sprintf("not an IPv4 address: %s", host));
  }
  // A peer that never answers the hand-shake must not hold the test for ever.
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(base::Sprintf("connecting to %s:%d: %s", host, port, std::strerror(err)));
  }
  // No verification: the point is to learn the certificate, which the caller then pins.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
  // Starts as a failure, so a path that never replaces it, such as a failed hand-shake, returns an
  // error.
  base::Result<std::string> out = base::Fail(OpenSslError("the TLS hand-shake"));
  if (ssl) {
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      // This call hands over a reference of its own, which is why the certificate is freed below.
      if (X509* cert = SSL_get1_peer_certificate(ssl)) {
        BIO* bio = BIO_new(BIO_s_mem());
        if (PEM_write_bio_X509(bio, cert) == 1) out = BioText(bio);
        BIO_free(bio);
        X509_free(cert);
      } else {
        out = base::Fail("the peer presented no certificate");
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }
  if (ctx) SSL_CTX_free(ctx);
  // Keeps errors of a failed hand-shake from turning up in a later OpenSslError on this thread.
  ERR_clear_error();
  ::close(fd);
  return out;
}

}  // namespace web::testing
