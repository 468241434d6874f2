// Inter-process HTTPS requests between the suite's service processes on 127.0.0.1.
//
// A request carries a JSON body and, when one is set, a bearer token, and trusts exactly the
// callee's own certificate text (never the system roots besides it: any local program could
// present a publicly issued certificate for "localhost"). One client is kept per certificate
// text for the life of the process, so the frequent small requests of game-event forwarding and
// device notices reuse one connection and one hand-shake. Answers map to a fixed set of errors;
// only 200 is a success, and its body is decoded into a generic JSON value.
//
// The client cache is process-wide, guarded by one reader/writer lock held only for look-up,
// insertion and pruning, never while a request is in flight. Every function may be called from
// any task. No request is retried.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"

namespace module_ipc {

// The two values given with every request. Neither is ever written to JSON or logged.
struct SecurityOptions {
  std::string CertText;     // PEM text of the callee's certificate; also the client cache key
  std::string BearerToken;  // "Authorization: Bearer <token>" when not empty
};

// What a request with an answer gives: the decoded value (null when the error is set or the body
// is empty), the status (the answer's, or 500 when no answer came) and the error.
struct IpcResponse {
  nlohmann::json Value;
  long Status = 0;
  std::optional<base::Error> Err;
};

// The overall time-out of every cached client: connection, hand-shake, sending and reading.
inline constexpr base::Duration kIpcClientTimeout = 70 * base::kSecond;

// Empties the client cache. Start-up code calls it once, before the first request.
void InitClientCache();

// The client for a certificate text, built on first use (under the write lock, after a second
// look, so concurrent first uses share one client). Fails with "Error creating TLS client
// configuration for cert text %s: %s" when the text holds no certificate; nothing is cached then.
base::Result<std::shared_ptr<web::HttpClient>> GetClient(const std::string& certText);

// Drops every cached client whose certificate text is not in `certTexts`.
void PruneClients(const std::vector<std::string>& certTexts);

IpcResponse MakeIpcGetRequest(const std::string& url, const SecurityOptions& options);
// The GET above through `client` instead of a cached pinned one (a plain-HTTP peer): the same
// headers, answers and errors.
IpcResponse MakeGetRequestWithClient(web::HttpClient& client, const std::string& url, const SecurityOptions& options);
IpcResponse MakeIpcDeleteRequest(const std::string& url, const SecurityOptions& options);

// The body-taking requests receive the body already encoded (or its encoding failure); the
// templates below encode any JSON record first. `timeout`, when given, bounds this request
// instead of the client's 70 s; a request that runs out of it is abandoned (its connection
// closed) and fails.
IpcResponse MakeIpcPostRequestEncoded(const std::string& url, const SecurityOptions& options,
                                      base::Result<std::string> body, bool logging,
                                      std::optional<base::Duration> timeout = std::nullopt);
IpcResponse MakeIpcPutRequestEncoded(const std::string& url, const SecurityOptions& options,
                                     base::Result<std::string> body);
base::Status MakeIpcPostRequestNoReturnDataEncoded(const std::string& url, const SecurityOptions& options,
                                                   base::Result<std::string> body);

// POSTs of already encoded bodies, one after another, to one address (a frame stream: tens a
// second, or a game's events). The address check, the cached client's prepared request (its own
// handle with the address, the headers, the pinned trust and the time-out set once) are made
// again only when the address or the options change; each post only hands over the body. By
// default the answer counts by its status alone (its body is not decoded); with `decodeAnswer`
// a 200's body is decoded as MakeIpcPostRequestEncoded decodes it. Headers and errors are those
// of MakeIpcPostRequestEncoded. A client that PruneClients drops stays alive for this poster
// until the options change. One caller at a time: the owner serialises its posts.
class PreparedPost {
 public:
  struct Options {
    // Bounds each post instead of the client's 70 s; a post that runs out of it is abandoned
    // (its connection closed) and fails.
    std::optional<base::Duration> timeout{};
    bool decodeAnswer = false;
  };
  PreparedPost() = default;
  explicit PreparedPost(Options postOptions) : postOptions_(postOptions) {}

  // Status 200 and no error on success; otherwise the status (500 when no answer came) and the
  // error.
  IpcResponse Post(const std::string& url, const SecurityOptions& options, std::string_view body);

 private:
  Options postOptions_;
  std::string url_;
  SecurityOptions options_;
  std::unique_ptr<web::PreparedRequest> prepared_;  // null until prepared
};

template <class T>
IpcResponse MakeIpcPostRequest(const std::string& url, const SecurityOptions& options, const T& body) {
  return MakeIpcPostRequestEncoded(url, options, base::JsonMarshal(body), true);
}
template <class T>
IpcResponse MakeIpcPostRequestNoLogging(const std::string& url, const SecurityOptions& options, const T& body) {
  return MakeIpcPostRequestEncoded(url, options, base::JsonMarshal(body), false);
}
template <class T>
IpcResponse MakeIpcPutRequest(const std::string& url, const SecurityOptions& options, const T& body) {
  return MakeIpcPutRequestEncoded(url, options, base::JsonMarshal(body));
}
template <class T>
base::Status MakeIpcPostRequestNoReturnData(const std::string& url, const SecurityOptions& options, const T& body) {
  return MakeIpcPostRequestNoReturnDataEncoded(url, options, base::JsonMarshal(body));
}

}  // namespace module_ipc
