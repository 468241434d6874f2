// The suite's one outgoing HTTP(S) client, over libcurl.
//
// Trust is either the system's root certificates or exactly one PEM text (a pinned peer): with
// a pin, no other certificate store is consulted, whatever the environment names. Every client
// has a time-out, never uses a proxy, never raises signals, limits the protocols a redirect may
// switch to, and may send a bearer token with every request.
//
// TLS sessions and DNS answers are kept in a share owned by the client, so that requests to one
// peer resume one hand-shake. Each request takes an easy handle of its own from the client's pool
// for its whole duration, and the handle keeps its connections (a connection is never shared
// between handles: libcurl's TLS layer reads it without the share's lock): no handle or
// connection ever serves two requests at once. A client is safe for use from any number of tasks.
//
//   web::HttpClientOptions opts;
//   opts.pinnedPem = certificateText;
//   opts.bearerToken = token;
//   auto client = web::HttpClient::New(opts);
//   auto resp = (*client)->Do({.method = "POST", .url = url, .body = json});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
  // When set, the only certificate trusted (system roots otherwise).
  std::optional<std::string> pinnedPem{};
  // Whether the peer's certificate must name the host asked for. Off only for a peer at a fixed
  // loopback address whose certificate names no host of ours; the chain is checked either way.
  bool verifyHost = true;
  // Whole request, connection included.
  base::Duration timeout = 30 * base::kSecond;
  // 0: libcurl's own connect time-out (bounded by `timeout`).
  base::Duration connectTimeout{0};
  // Sent as "Authorization: Bearer <token>" with every request when not empty.
  std::string bearerToken{};
  bool followRedirects = false;
  long maxRedirects = 10;
  // The protocols a redirect may lead to (libcurl's list form, "https" or "http,https").
  std::string redirectProtocols = "https";
  // The protocols a request may use at all.
  std::string protocols = "http,https";
  std::string userAgent{};
  // Fixed name resolutions, libcurl's "host:port:address" form ("example.test:443:127.0.0.1"),
  // so that tests can reach a loopback server under another name.
  std::vector<std::string> resolve{};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // A header with an empty value is sent empty; a name ending in ':' with an empty value
  // ("Content-Type:") suppresses the header of that name that libcurl would add on its own.
  HeaderList headers;
  std::string body;
  // When set, the body of the answer is handed here piece by piece instead of being kept in
  // HttpResponse::body; returning false aborts the transfer (the request then fails).
  std::function<bool(std::string_view)> bodySink;
  // When set, called once with the final answer's status before the first byte of its body
  // reaches the sink; returning false aborts the transfer unread (the request then fails). An
  // answer without a body never calls it.
  std::function<bool(long status)> acceptStatus;
  // Per-request override of the client's time-out.
  std::optional<base::Duration> timeout;
};

struct HttpResponse {
  long status = 0;
  // As received, names as the peer wrote them, for the final answer only (after redirects).
  HeaderList headers;
  std::string body;
  // The URL answered last (differs from the request's after redirects).
  std::string effectiveUrl;
  // The first header of this name, compared without case; empty when absent.
  std::string Header(std::string_view name) const;
};

// What a failed transfer carries: libcurl's code (CURLcode) for callers that must tell a
// time-out or a refused certificate from other failures.
struct HttpTransferError {
  int curlCode = 0;
  bool timedOut = false;
  // Timed out before any connection to the peer was made (a dial time-out).
  bool connectTimedOut = false;
  bool certificateRefused = false;
};

class HttpClient;

// One request sent again and again with only its body changed (a stream of posts to one
// address, tens a second), with the client's options, the address and the headers set once.
// A POST that follows no redirects keeps a connection of its own: libcurl opens it and checks
// the peer, and each send writes the request on it and reads the answer, without a libcurl
// transfer of its own; a send that finds the kept connection closed by the peer sends once more
// on a new one. Other requests keep an easy handle of their own with its own connections. The answer carries its status and body, not its headers. One caller at a time;
// the client lives as long as the prepared request.
class PreparedRequest {
 public:
  ~PreparedRequest();
  PreparedRequest(const PreparedRequest&) = delete;
  PreparedRequest& operator=(const PreparedRequest&) = delete;

  // Sends the request with `body` (which need live only during the call); failures as Do's.
  base::Result<HttpResponse> Send(std::string_view body);

 private:
  friend class HttpClient;
  struct State;
  explicit PreparedRequest(std::unique_ptr<State> state);
  base::Result<HttpResponse> SendDirect(std::string_view body);
  std::unique_ptr<State> state_;
};

class HttpClient {
 public:
  static base::Result<std::shared_ptr<HttpClient>> New(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request, answered with any status. Transport failures (no connection, refused
  // certificate, time-out, aborted sink) are errors with an HttpTransferError payload; the
  // error's text names the method and the URL without its query.
  base::Result<HttpResponse> Do(const HttpRequest& request);

  // GET and POST shorthands.
  base::Result<HttpResponse> Get(std::string url, HeaderList headers = {});
  base::Result<HttpResponse> Post(std::string url, std::string body, HeaderList headers = {});

  const HttpClientOptions& Options() const { return options_; }

  // `request` (its method, address, headers, time-out) made ready for sending with bodies of
  // its own; the body, sink and status check of `request` are not used.
  static base::Result<std::unique_ptr<PreparedRequest>> Prepare(std::shared_ptr<HttpClient> client,
                                                                 HttpRequest request);

 private:
  struct Impl;
  explicit HttpClient(HttpClientOptions options);
  HttpClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

// The URL without its query and fragment, for error texts and log lines (queries may hold
// tokens); of a long URL (a path built from a name a game sent) only its start
// (base::strings::Excerpt).
std::string RedactUrl(std::string_view url);

// Outside services (the maker's content, releases, accounts): every address defaults to empty,
// and an address made from an empty base ("production/v1/content.json") names no service. Such a
// URL fails with ErrNoServiceAddress() before anything is sent or looked up (a bare word would
// be taken for a host name and resolved, through the resolver's search domains too); a URL that
// names a service must be https. Callers log the refusal in one DEBUG line.
const base::Error& ErrNoServiceAddress();  // "No address is set for this service"
base::Status CheckServiceAddress(std::string_view url);

}  // namespace web
