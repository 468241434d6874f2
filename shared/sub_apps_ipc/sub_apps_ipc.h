// Requests to a supervised child process by its sub-application name.
//
// The name is turned into the HTTPS address and certificate text the child reported when it
// registered; one client per name is kept and rebuilt when the child registers again with
// another address or certificate (a restarted child presents a new self-signed certificate), so
// no connection to an earlier run is used. Requests have 10 s each, write no log line, and
// return the answer body as bytes (for an answer outside 200-299, inside the error's BadStatus). When the service is given a bearer token (the core API key,
// for calls into the core or the lighting service), every request carries it.
//
// All operations are safe from any task: the name map is guarded by one lock, each entry by its
// own reader/writer lock (held for reading while its fields are compared and its client taken,
// for writing only while the client is rebuilt).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/sync.h"
#include "lib/web/http_client/http_client.h"
#include "shared/certificate/certificate.h"

namespace sub_apps_ipc {

// Where a registered child serves its HTTPS API.
struct EncryptedEndpoint {
  std::string Address;   // host:port
  std::string CertText;  // PEM text of the child's certificate
};

// The registry as these clients use it.
class ISubAppEndpoints {
 public:
  virtual ~ISubAppEndpoints() = default;
  virtual base::Result<EncryptedEndpoint> GetSubAppEncryptedEndpoint(const std::string& name) = 0;
};

// The payload of the error for an answer outside 200-299: its status and body.
struct BadStatus {
  long Status = 0;
  std::string Body;
};

inline constexpr base::Duration kSubAppRequestTimeout = 10 * base::kSecond;

// "404 Not Found": a status code and its standard reason phrase, as a status line reads.
std::string StatusLine(long code);

// A route built from fixed parts and segments that come from outside ("loadouts/presets/",
// an id, "/create"): each segment is escaped whole ("/" and a lone "." or ".." included), and
// the route is appended to the address as it stands, never cleaned, so no segment can reach
// another route.
class SegmentPath {
 public:
  SegmentPath& Fixed(std::string_view text) {
    path_ += text;
    return *this;
  }
  SegmentPath& Segment(std::string_view value);
  const std::string& Text() const { return path_; }

 private:
  std::string path_;
};

class Service {
 public:
  Service(ISubAppEndpoints& registry, certificate::ITLSCertificateUtils& certificates, std::string bearerToken = "")
      : registry_(registry), certificates_(certificates), bearerToken_(std::move(bearerToken)) {}

  base::Result<std::string> Get(const std::string& name, std::string_view path);
  base::Result<std::string> Delete(const std::string& name, std::string_view path);
  template <class T>
  base::Result<std::string> PostJSON(const std::string& name, std::string_view path, const T& body) {
    auto text = base::JsonMarshal(body);
    if (!text) return base::Fail(text.error());
    return Send("POST", name, path, std::move(*text), true);
  }
  template <class T>
  base::Result<std::string> PostJSON(const std::string& name, const SegmentPath& path, const T& body) {
    auto text = base::JsonMarshal(body);
    if (!text) return base::Fail(text.error());
    return Send("POST", name, path.Text(), std::move(*text), true, false);
  }
  template <class T>
  base::Result<std::string> PutJSON(const std::string& name, std::string_view path, const T& body) {
    auto text = base::JsonMarshal(body);
    if (!text) return base::Fail(text.error());
    return Send("PUT", name, path, std::move(*text), true);
  }

 private:
  struct Entry {
    base::RWMutex mu;  // guards the three fields below
    std::shared_ptr<web::HttpClient> client;
    std::string host;
    std::uint32_t checksum = 0;
  };
  struct Resolved {
    std::string baseUrl;
    std::shared_ptr<web::HttpClient> client;
  };

  base::Result<Resolved> ClientFor(const std::string& name);
  base::Result<std::string> Send(const std::string& method, const std::string& name, std::string_view path,
                                 std::string body, bool json, bool clean = true);

  ISubAppEndpoints& registry_;
  certificate::ITLSCertificateUtils& certificates_;
  std::string bearerToken_;
  std::mutex entriesMu_;  // guards entries_ (the map only; entries have their own locks)
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace sub_apps_ipc
