// Per-name clients and the four plain requests.
#include "shared/sub_apps_ipc/sub_apps_ipc.h"

#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/hash.h"
#include "lib/base/escape.h"
#include "lib/base/path.h"

namespace sub_apps_ipc {

std::string StatusLine(long code) {
  const char* reason = "";
  switch (code) {
    case 100: reason = "Continue"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 204: reason = "No Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 409: reason = "Conflict"; break;
    case 413: reason = "Request Entity Too Large"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  return reason[0] == '\0' ? std::to_string(code) : std::to_string(code) + " " + reason;
}

SegmentPath& SegmentPath::Segment(std::string_view value) {
  if (value == "." || value == "..") {
    for (size_t i = 0; i < value.size(); ++i) path_ += "%2E";
  } else {
    path_ += base::url::PathEscape(value);
  }
  return *this;
}

base::Result<Service::Resolved> Service::ClientFor(const std::string& name) {
  auto endpoint = registry_.GetSubAppEncryptedEndpoint(name);
  if (!endpoint) return base::Fail(endpoint.error());

  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(entriesMu_);
    auto& slot = entries_[name];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  const std::uint32_t checksum = base::hash::CRC32(endpoint->CertText);
  Resolved out{"https://" + endpoint->Address, nullptr};
  {
    std::shared_lock read(entry->mu);
    if (entry->host == endpoint->Address && entry->checksum == checksum) {
      out.client = entry->client;
      return out;
    }
  }
  // The child registered another address or certificate: rebuild. Two tasks may both get
  // here; the later build stays.
  std::unique_lock write(entry->mu);
  entry->client.reset();
  entry->host.clear();
  entry->checksum = 0;
  auto tls = certificates_.TlsClientConfig(endpoint->CertText);
  if (!tls) return base::Fail(tls.error());
  web::HttpClientOptions opts;
  opts.pinnedPem = tls->TrustedPem;
  opts.timeout = kSubAppRequestTimeout;
  opts.bearerToken = bearerToken_;
  auto client = web::HttpClient::New(std::move(opts));
  if (!client) return base::Fail(client.error());
  entry->client = *client;
  entry->host = endpoint->Address;
  entry->checksum = checksum;
  out.client = entry->client;
  return out;
}

base::Result<std::string> Service::Send(const std::string& method, const std::string& name, std::string_view path,
                                        std::string body, bool json, bool clean) {
  auto resolved = ClientFor(name);
  if (!resolved) return base::Fail(resolved.error());
  // A known child that has reported neither address nor certificate: the empty text's CRC-32
  // is 0, the same as a new entry's, so no client was built.
  if (!resolved->client) return base::Fail(base::Errorf("no http client available for %s", name));

  web::HttpRequest request;
  request.method = method;
  // The path is appended as further segments, cleaned so that it cannot climb out of the root;
  // a route of escaped segments is already confined and is kept as it stands.
  std::string joined;
  if (clean) {
    joined = base::path::Join("/", std::string(path));
    if (!path.empty() && path.back() == '/' && joined.back() != '/') joined += '/';
  } else {
    joined = (path.empty() || path.front() != '/') ? "/" + std::string(path) : std::string(path);
  }
  request.url = resolved->baseUrl + joined;
  if (json) {
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
  }
  auto answer = resolved->client->Do(request);
  if (!answer) return base::Fail(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    return base::Fail(base::Error::WithPayload(
        base::Sprintf("bad status code (%v %v) returned from %v %v path %v", answer->status,
                      StatusLine(answer->status), name, method, path),
        BadStatus{answer->status, std::move(answer->body)}));
  }
  return std::move(answer->body);
}

base::Result<std::string> Service::Get(const std::string& name, std::string_view path) {
  return Send("GET", name, path, "", false);
}

base::Result<std::string> Service::Delete(const std::string& name, std::string_view path) {
  return Send("DELETE", name, path, "", false);
}

}  // namespace sub_apps_ipc
