// The libcurl wrapper: one share (TLS sessions, DNS) per client and a pool of easy handles, each
// lent to one request at a time and keeping its own connections.
#include "lib/web/http_client/http_client.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/web/answer_reader.h"

namespace web {

namespace {

std::once_flag gCurlInit;

void InitCurlOnce() {
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// State of one transfer, reached from libcurl's callbacks.
struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
  bool sinkAborted = false;
  bool statusSeen = false;   // acceptStatus was asked
  long lastStatus = 0;       // of the latest status line
  bool keepHeaders = true;   // a prepared request's answer has none
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->request->acceptStatus && !t->statusSeen) {
    t->statusSeen = true;
    if (!t->request->acceptStatus(t->lastStatus)) {
      t->sinkAborted = true;
      return 0;
    }
  }
  if (t->request->bodySink) {
    if (!t->request->bodySink(std::string_view(data, n))) {
      t->sinkAborted = true;
      return 0;  // makes libcurl fail the transfer with CURLE_WRITE_ERROR
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts the headers of a new answer (a redirect or an interim 100): only the
  // final answer's headers are kept.
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();
    size_t space = line.find(' ');
    t->lastStatus = space == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(space + 1)).c_str(), nullptr, 10);
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || !t->keepHeaders) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->response->headers.emplace_back(std::string(name), std::string(value));
  return n;
}

// What a transfer's multi handle wants watched: its sockets, and when it wants to be called
// again without any socket being ready.
struct Watch {
  std::vector<pollfd> fds;
  std::optional<std::chrono::steady_clock::time_point> due;
};

int OnSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
  auto& fds = static_cast<Watch*>(user)->fds;
  auto it = std::find_if(fds.begin(), fds.end(), [s](const pollfd& p) { return p.fd == s; });
  if (what == CURL_POLL_REMOVE) {
    if (it != fds.end()) fds.erase(it);
    return 0;
  }
  short events = 0;
  if (what & CURL_POLL_IN) events |= POLLIN;
  if (what & CURL_POLL_OUT) events |= POLLOUT;
  if (it == fds.end()) {
    fds.push_back(pollfd{s, events, 0});
  } else {
    it->events = events;
  }
  return 0;
}

int OnTimer(CURLM*, long timeoutMs, void* user) {
  auto& due = static_cast<Watch*>(user)->due;
  if (timeoutMs < 0) {
    due.reset();
  } else {
    due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  return 0;
}

// An easy handle and the multi handle that runs its transfers on the calling thread.
struct Pooled {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Watch watch;
};

// Runs the transfer set up on `p.easy` to its end. libcurl's socket interface is told exactly
// which socket is ready, so a turn costs one poll here; curl_easy_perform would poll its own
// wake-up pipe and each socket again on every turn.
CURLcode Perform(Pooled& p) {
  using Clock = std::chrono::steady_clock;
  Watch& w = p.watch;
  w.fds.clear();
  w.due.reset();
  if (curl_multi_add_handle(p.multi, p.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  int running = 1;
  CURLMcode mc = CURLM_OK;
  std::vector<pollfd> ready;
  while (mc == CURLM_OK && running > 0) {
    auto now = Clock::now();
    if (w.due && *w.due <= now) {
      // Looked at again in a millisecond unless libcurl names another time: it names none when
      // its next time-out stands as it was (its milliseconds are rounded down).
      w.due = now + std::chrono::milliseconds(1);
      mc = curl_multi_socket_action(p.multi, CURL_SOCKET_TIMEOUT, 0, &running);
      continue;
    }
    // A second at most, as curl_easy_perform waits, should libcurl name neither socket nor time.
    auto wait = std::chrono::milliseconds(1000);
    if (w.due) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*w.due - now));
    int n = ::poll(w.fds.data(), w.fds.size(), static_cast<int>(wait.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      curl_multi_remove_handle(p.multi, p.easy);
      return CURLE_RECV_ERROR;
    }
    if (n == 0) {
      if (!w.due) mc = curl_multi_socket_action(p.multi, CURL_SOCKET_TIMEOUT, 0, &running);
      continue;
    }
    // The callbacks change the list while sockets are served, so the ready ones are copied.
    ready.clear();
    for (const pollfd& f : w.fds) {
      if (f.revents) ready.push_back(f);
    }
    for (const pollfd& f : ready) {
      int mask = 0;
      if (f.revents & (POLLIN | POLLPRI | POLLHUP)) mask |= CURL_CSELECT_IN;
      if (f.revents & POLLOUT) mask |= CURL_CSELECT_OUT;
      if (f.revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
      mc = curl_multi_socket_action(p.multi, f.fd, mask, &running);
      if (mc != CURLM_OK || running == 0) break;
    }
  }
  CURLcode rc = mc == CURLM_OK ? CURLE_OK : CURLE_FAILED_INIT;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(p.multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == p.easy) rc = msg->data.result;
  }
  curl_multi_remove_handle(p.multi, p.easy);
  return rc;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFoldAscii(k, name)) return v;
  }
  return {};
}

std::string RedactUrl(std::string_view url) {
  size_t cut = url.find_first_of("?#");
  return base::strings::Excerpt(url.substr(0, cut));
}

const base::Error& ErrNoServiceAddress() {
  static const base::Error err = base::Error::New("No address is set for this service");
  return err;
}

base::Status CheckServiceAddress(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme + 3 == url.size() || url[scheme + 3] == '/') {
    return base::Fail(ErrNoServiceAddress());
  }
  if (!base::strings::EqualFold(url.substr(0, scheme), "https")) {
    return base::Fail(base::Errorf("%s: outside services are asked over https only", RedactUrl(url)));
  }
  return {};
}

struct HttpClient::Impl {
  CURLSH* share = nullptr;
  // One lock per kind of shared data, as libcurl asks for them.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
  std::mutex poolMu;  // guards idle
  std::vector<std::unique_ptr<Pooled>> idle;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->shareLocks[static_cast<size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->shareLocks[static_cast<size_t>(data)].unlock();
  }

  std::unique_ptr<Pooled> Take() {
    {
      std::lock_guard lock(poolMu);
      if (!idle.empty()) {
        std::unique_ptr<Pooled> p = std::move(idle.back());
        idle.pop_back();
        return p;
      }
    }
    return New();
  }
  // A handle of its own, not from the pool.
  std::unique_ptr<Pooled> New() {
    auto p = std::make_unique<Pooled>();
    p->easy = curl_easy_init();
    p->multi = curl_multi_init();
    if (!p->easy || !p->multi) {
      Free(*p);
      return nullptr;
    }
    curl_multi_setopt(p->multi, CURLMOPT_SOCKETFUNCTION, &OnSocket);
    curl_multi_setopt(p->multi, CURLMOPT_SOCKETDATA, &p->watch);
    curl_multi_setopt(p->multi, CURLMOPT_TIMERFUNCTION, &OnTimer);
    curl_multi_setopt(p->multi, CURLMOPT_TIMERDATA, &p->watch);
    return p;
  }
  void Give(std::unique_ptr<Pooled> p) {
    std::lock_guard lock(poolMu);
    idle.push_back(std::move(p));
  }
  static void Free(Pooled& p) {
    if (p.multi) curl_multi_cleanup(p.multi);
    if (p.easy) curl_easy_cleanup(p.easy);
  }

  ~Impl() {
    for (auto& p : idle) Free(*p);
    if (share) curl_share_cleanup(share);
  }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

base::Result<std::shared_ptr<HttpClient>> HttpClient::New(HttpClientOptions options) {
  InitCurlOnce();
  if (options.pinnedPem && options.pinnedPem->empty()) {
    return base::Fail("http client: the pinned certificate text is empty");
  }
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(options)));
  Impl& impl = *client->impl_;
  impl.share = curl_share_init();
  if (!impl.share) return base::Fail("http client: curl_share_init failed");
  curl_share_setopt(impl.share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  curl_share_setopt(impl.share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  curl_share_setopt(impl.share, CURLSHOPT_USERDATA, &impl);
  // Connections are not shared: a connection's TLS state is read by libcurl's OpenSSL layer
  // without the share's lock, so two requests at once on two tasks would race on one. Each
  // pooled handle keeps its own instead.
  curl_share_setopt(impl.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return client;
}

base::Result<HttpResponse> HttpClient::Get(std::string url, HeaderList headers) {
  HttpRequest req;
  req.url = std::move(url);
  req.headers = std::move(headers);
  return Do(req);
}

base::Result<HttpResponse> HttpClient::Post(std::string url, std::string body, HeaderList headers) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = std::move(body);
  req.headers = std::move(headers);
  return Do(req);
}

namespace {

// The curl lists a configured handle points to, freed with it.
struct Lists {
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  Lists() = default;
  Lists(const Lists&) = delete;
  Lists& operator=(const Lists&) = delete;
  ~Lists() {
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

// Sets every option of `request` on `h`, which keeps pointers to `request`, `transfer`, `errbuf`
// and `lists` until they are set again.
void Configure(CURL* h, const HttpClientOptions& options_, CURLSH* share, const HttpRequest& request,
               Transfer* transfer, char* errbuf, Lists& lists) {
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // With no proxy in force the exclusion list is moot; naming one keeps libcurl from reading
  // no_proxy and NO_PROXY from the environment on every transfer.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options_.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, options_.redirectProtocols.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.maxRedirects);
  base::Duration timeout = request.timeout.value_or(options_.timeout);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
  if (options_.connectTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(options_.connectTimeout).count()));
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options_.verifyHost ? 2L : 0L);
  if (options_.pinnedPem) {
    // The blob alone leaves the default CA file and folder in force; clearing both makes the
    // pinned text the only trust.
    curl_blob blob{const_cast<char*>(options_.pinnedPem->data()), options_.pinnedPem->size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  if (!options_.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.c_str());

  for (const std::string& entry : options_.resolve) lists.resolve = curl_slist_append(lists.resolve, entry.c_str());
  if (lists.resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, lists.resolve);
  for (const auto& [k, v] : request.headers) {
    // "Name:" with no value removes a header libcurl would add itself (Content-Type of a POST).
    std::string line = v.empty() ? (k.ends_with(':') ? k : k + ";") : k + ": " + v;
    lists.headers = curl_slist_append(lists.headers, line.c_str());
  }
  if (!options_.bearerToken.empty()) {
    std::string line = "Authorization: Bearer " + options_.bearerToken;
    lists.headers = curl_slist_append(lists.headers, line.c_str());
  }
  // No "100-continue" round trip before bodies.
  lists.headers = curl_slist_append(lists.headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lists.headers);

  const std::string& method = request.method;
  if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (!request.body.empty() || method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer);
}

// The answer of a transfer that ended with `rc`, or its error.
base::Result<HttpResponse> Finish(CURL* h, CURLcode rc, const Transfer& transfer, const char* errbuf,
                                  const std::string& method, const std::string& url, HttpResponse response) {
  if (rc != CURLE_OK) {
    HttpTransferError info;
    info.curlCode = static_cast<int>(rc);
    info.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    if (info.timedOut) {
      curl_off_t connectedAfter = 0;
      long received = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectedAfter);
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &received);
      info.connectTimedOut = connectedAfter == 0 && received == 0;
    }
    info.certificateRefused = rc == CURLE_PEER_FAILED_VERIFICATION;
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (transfer.sinkAborted) detail = "the body receiver stopped the transfer";
    return base::Fail(base::Error::WithPayload(base::Sprintf("%s %s: %s", method, RedactUrl(url), detail), info));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response.effectiveUrl = effective;
  return response;
}

}  // namespace

base::Result<HttpResponse> HttpClient::Do(const HttpRequest& request) {
  std::unique_ptr<Pooled> pooled = impl_->Take();
  if (!pooled) return base::Fail("http client: curl_easy_init failed");
  // The handle goes back to the pool on every way out; its options are reset before each use.
  struct Return {
    Impl* impl;
    std::unique_ptr<Pooled>& p;
    ~Return() { impl->Give(std::move(p)); }
  } giveBack{impl_.get(), pooled};
  CURL* h = pooled->easy;
  curl_easy_reset(h);

  HttpResponse response;
  Transfer transfer{&request, &response};
  char errbuf[CURL_ERROR_SIZE] = {0};
  Lists lists;
  Configure(h, options_, impl_->share, request, &transfer, errbuf, lists);

  CURLcode rc = Perform(*pooled);
  // The handle must not keep pointers into this frame once it is idle in the pool.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(h, CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr));
  return Finish(h, rc, transfer, errbuf, request.method, request.url, std::move(response));
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// A prepared POST that follows no redirects runs on a connection of its own: libcurl opens it,
// with the client's trust, time-outs and resolutions, and each send writes the request on it and
// reads the answer back without a libcurl transfer of its own. The connection is closed after a
// failure or a time-out, and when the answer asks for it.
struct Direct {
  CURL* easy = nullptr;  // a connect-only handle, while connected
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::unique_ptr<Lists> lists;
  std::string head;  // the request line and headers, up to the body's length
  std::string trailer;  // the headers after the length, and the blank line
  std::string out;
  char errbuf[CURL_ERROR_SIZE] = {0};

  ~Direct() { Close(); }
  void Close() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    socket = CURL_SOCKET_BAD;
  }
};

// The request line and headers libcurl would write for a POST of `request`: its Host, User-Agent
// and Accept unless the request names or suppresses them, the request's own headers, the bearer
// token, and a form Content-Type unless the request has one. False for an address libcurl would
// not parse, which is left to libcurl's own transfer.
bool DirectHead(const HttpClientOptions& options, const HttpRequest& request, Direct& d) {
  CURLU* u = curl_url();
  if (!u) return false;
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } freeUrl{u};
  if (curl_url_set(u, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart what, std::string& out) {
    char* text = nullptr;
    if (curl_url_get(u, what, &text, 0) != CURLUE_OK || !text) return false;
    out = text;
    curl_free(text);
    return true;
  };
  std::string scheme, host, port, path, query;
  if (!part(CURLUPART_SCHEME, scheme) || !part(CURLUPART_HOST, host) || !part(CURLUPART_PATH, path)) return false;
  if (scheme != "http" && scheme != "https") return false;
  if (part(CURLUPART_PORT, port) && port != (scheme == "https" ? "443" : "80")) host += ":" + port;
  if (part(CURLUPART_QUERY, query)) path += "?" + query;

  bool customHost = false, customAgent = false, customAccept = false, customType = false;
  std::string own;
  for (const auto& [k, v] : request.headers) {
    const std::string_view name = std::string_view(k).substr(0, k.ends_with(':') ? k.size() - 1 : k.size());
    const bool named = EqualFoldAscii(name, "Host") || EqualFoldAscii(name, "User-Agent") ||
                       EqualFoldAscii(name, "Accept") || EqualFoldAscii(name, "Content-Type");
    if (named) {
      customHost |= EqualFoldAscii(name, "Host");
      customAgent |= EqualFoldAscii(name, "User-Agent");
      customAccept |= EqualFoldAscii(name, "Accept");
      customType |= EqualFoldAscii(name, "Content-Type");
    }
    if (v.empty()) {
      // "Name:" only suppresses; "Name" is sent with an empty value.
      if (!k.ends_with(':')) own += k + ":\r\n";
      continue;
    }
    own += k + ": " + v + "\r\n";
  }
  if (!options.bearerToken.empty()) own += "Authorization: Bearer " + options.bearerToken + "\r\n";
  d.head = "POST " + path + " HTTP/1.1\r\n";
  if (!customHost) d.head += "Host: " + host + "\r\n";
  if (!customAgent && !options.userAgent.empty()) d.head += "User-Agent: " + options.userAgent + "\r\n";
  if (!customAccept) d.head += "Accept: */*\r\n";
  d.head += own;
  d.trailer = customType ? "\r\n" : "Content-Type: application/x-www-form-urlencoded\r\n\r\n";
  return true;
}

long RemainingMs(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

// Waits for the socket to be ready for `events`; false when the deadline passed first.
bool WaitFor(curl_socket_t socket, short events, SteadyClock::time_point deadline) {
  for (;;) {
    const long left = RemainingMs(deadline);
    if (left == 0) return false;
    pollfd p{socket, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min(left, 1000L)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the next read or write reports it
  }
}

CURLcode TimedOut(Direct& d, base::Duration timeout, size_t received) {
  std::snprintf(d.errbuf, sizeof d.errbuf, "Operation timed out after %lld milliseconds with %zu bytes received",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()), received);
  return CURLE_OPERATION_TIMEDOUT;
}

// Opens the connection: libcurl connects and checks the peer as for any request. With the
// client's share, a connection opened anew (the peer closed the last one, or it idled out)
// resumes the TLS session of the one before instead of a full hand-shake.
CURLcode Connect(Direct& d, const HttpClientOptions& options, CURLSH* share, const HttpRequest& request,
                 Transfer* transfer, SteadyClock::time_point deadline) {
  d.Close();
  d.easy = curl_easy_init();
  if (!d.easy) return CURLE_FAILED_INIT;
  d.lists = std::make_unique<Lists>();
  Configure(d.easy, options, share, request, transfer, d.errbuf, *d.lists);
  curl_easy_setopt(d.easy, CURLOPT_CONNECT_ONLY, 1L);
  // The requests written on it are HTTP/1.1: no other protocol may be agreed in the hand-shake.
  curl_easy_setopt(d.easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(d.easy, CURLOPT_TIMEOUT_MS, std::max(1L, RemainingMs(deadline)));
  CURLcode rc = curl_easy_perform(d.easy);
  if (rc == CURLE_OK) rc = curl_easy_getinfo(d.easy, CURLINFO_ACTIVESOCKET, &d.socket);
  if (rc == CURLE_OK && d.socket == CURL_SOCKET_BAD) rc = CURLE_COULDNT_CONNECT;
  return rc;
}

// Writes d.out on the open connection and reads the answer into `response`; `received` counts the
// answer's bytes.
CURLcode Exchange(Direct& d, base::Duration timeout, SteadyClock::time_point deadline, HttpResponse& response,
                  size_t& received) {
  for (size_t off = 0; off < d.out.size();) {
    size_t n = 0;
    CURLcode rc = curl_easy_send(d.easy, d.out.data() + off, d.out.size() - off, &n);
    if (rc == CURLE_AGAIN) {
      if (!WaitFor(d.socket, POLLOUT, deadline)) return TimedOut(d, timeout, received);
      continue;
    }
    if (rc != CURLE_OK) return rc;
    off += n;
  }
  AnswerReader reader;
  char buffer[16384];
  // The answer cannot be there yet, and nothing of an earlier one is left in the TLS layer: a
  // read before the wait would only fail with "again".
  if (!WaitFor(d.socket, POLLIN, deadline)) return TimedOut(d, timeout, received);
  for (;;) {
    size_t n = 0;
    CURLcode rc = curl_easy_recv(d.easy, buffer, sizeof buffer, &n);
    if (rc == CURLE_AGAIN) {
      if (!WaitFor(d.socket, POLLIN, deadline)) return TimedOut(d, timeout, received);
      continue;
    }
    if (rc != CURLE_OK) return rc;
    AnswerReader::State state;
    if (n == 0) {
      state = reader.End();
      if (state != AnswerReader::kDone) return received == 0 ? CURLE_GOT_NOTHING : CURLE_PARTIAL_FILE;
    } else {
      received += n;
      state = reader.Feed(std::string_view(buffer, n));
    }
    if (state == AnswerReader::kMore) continue;
    if (state == AnswerReader::kFailed) {
      std::snprintf(d.errbuf, sizeof d.errbuf, "%s", reader.Error().c_str());
      return CURLE_WEIRD_SERVER_REPLY;
    }
    response.status = reader.Status();
    response.body = reader.TakeBody();
    // Bytes past the answer belong to nothing that was asked.
    if (n == 0 || !reader.Left().empty() || !reader.KeepAlive()) d.Close();
    return CURLE_OK;
  }
}

}  // namespace

struct PreparedRequest::State {
  std::shared_ptr<HttpClient> client;
  CURLSH* share = nullptr;  // the client's, which it keeps
  HttpRequest request;
  std::unique_ptr<Pooled> pooled;
  std::unique_ptr<Direct> direct;  // set instead of pooled for a plain POST
  HttpResponse response;
  Transfer transfer{&request, &response};
  char errbuf[CURL_ERROR_SIZE] = {0};
  Lists lists;
  ~State() {
    if (pooled) {
      if (pooled->multi) curl_multi_cleanup(pooled->multi);
      if (pooled->easy) curl_easy_cleanup(pooled->easy);
    }
  }
};

PreparedRequest::PreparedRequest(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedRequest::~PreparedRequest() = default;

base::Result<std::unique_ptr<PreparedRequest>> HttpClient::Prepare(std::shared_ptr<HttpClient> client, HttpRequest request) {
  auto state = std::make_unique<PreparedRequest::State>();
  state->request = std::move(request);
  state->request.body.clear();
  state->request.bodySink = nullptr;
  state->request.acceptStatus = nullptr;
  state->transfer.keepHeaders = false;
  state->client = std::move(client);
  const HttpClient& c = *state->client;
  state->share = c.impl_->share;
  if (state->request.method == "POST" && !c.options_.followRedirects) {
    auto direct = std::make_unique<Direct>();
    if (DirectHead(c.options_, state->request, *direct)) state->direct = std::move(direct);
  }
  if (!state->direct) {
    state->pooled = state->client->impl_->New();
    if (!state->pooled) return base::Fail("http client: curl_easy_init failed");
    Configure(state->pooled->easy, c.options_, c.impl_->share, state->request, &state->transfer, state->errbuf,
              state->lists);
  }
  return std::unique_ptr<PreparedRequest>(new PreparedRequest(std::move(state)));
}

base::Result<HttpResponse> PreparedRequest::Send(std::string_view body) {
  State& s = *state_;
  if (s.direct) return SendDirect(body);
  CURL* h = s.pooled->easy;
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  s.errbuf[0] = 0;
  s.response.status = 0;
  s.response.headers.clear();
  s.response.body.clear();
  s.transfer.sinkAborted = false;
  s.transfer.statusSeen = false;
  s.transfer.lastStatus = 0;
  CURLcode rc = Perform(*s.pooled);
  // The body is the caller's and may be gone before the next send.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  return Finish(h, rc, s.transfer, s.errbuf, s.request.method, s.request.url, std::move(s.response));
}

base::Result<HttpResponse> PreparedRequest::SendDirect(std::string_view body) {
  State& s = *state_;
  Direct& d = *s.direct;
  const HttpClientOptions& options = s.client->Options();
  const base::Duration timeout = s.request.timeout.value_or(options.timeout);
  const auto deadline = SteadyClock::now() + timeout;
  d.out.assign(d.head);
  d.out += "Content-Length: ";
  d.out += std::to_string(body.size());
  d.out += "\r\n";
  d.out += d.trailer;
  d.out.append(body);
  for (int attempt = 0;; ++attempt) {
    d.errbuf[0] = 0;
    const bool reused = d.easy != nullptr;
    HttpResponse response;
    CURLcode rc = CURLE_OK;
    bool connecting = false;
    size_t received = 0;
    if (!reused) {
      rc = Connect(d, options, s.share, s.request, &s.transfer, deadline);
      connecting = rc != CURLE_OK;
    }
    if (rc == CURLE_OK) rc = Exchange(d, timeout, deadline, response, received);
    if (rc == CURLE_OK) return response;
    // A kept connection the peer had closed meanwhile: once more on a new one.
    const bool retry = reused && received == 0 && attempt == 0 && rc != CURLE_OPERATION_TIMEDOUT;
    HttpTransferError info;
    info.curlCode = static_cast<int>(rc);
    info.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    info.connectTimedOut = info.timedOut && connecting;
    info.certificateRefused = rc == CURLE_PEER_FAILED_VERIFICATION;
    std::string detail = d.errbuf[0] ? std::string(d.errbuf) : std::string(curl_easy_strerror(rc));
    d.Close();
    if (retry) continue;
    return base::Fail(
        base::Error::WithPayload(base::Sprintf("%s %s: %s", s.request.method, RedactUrl(s.request.url), detail), info));
  }
}

}  // namespace web
