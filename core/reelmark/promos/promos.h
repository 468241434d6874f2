// The clip service's promotional content: the list of JSON objects of the document
// "reelmark.json" in a content bucket, fetched on request (the core UI API serves it, also while
// the clip service is off). The bucket has two base addresses, one for test content and one for
// normal use; both are core settings. Stateless apart from its HTTP client; safe from any task.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/time.h"

namespace web {
class HttpClient;
}

namespace core::reelmark::promos {

inline constexpr base::Duration kContentTimeout = 10 * base::kSecond;

struct payload {
  std::optional<std::vector<nlohmann::json>> Content;
  static base::JsonFields JsonDecl() { return {"payload", {base::JsonField<&payload::Content>("content")}}; }
};

struct ContentURL {
  std::function<bool()> IsTestContentEnabled;
  std::string TestBaseURL;  // ends in /staging/v1/
  std::string BaseURL;      // ends in /production/v1/
  // The base address in force followed by "reelmark.json".
  std::string Get() const;
};

struct ContentSource {
  std::shared_ptr<web::HttpClient> Client;
  ContentURL URLSource;
  // The document's "content" list as it came; none (missing or null): the error "invalid data
  // returned from S3 bucket". Transport and decoding errors are returned.
  base::Result<std::vector<nlohmann::json>> Fetch() const;
  // GET `address` and decode the body, whatever the status, into `destination`.
  template <class T>
  base::Status FetchJSON(const std::string& address, T& destination) const {
    auto body = FetchBody(address);
    if (!body) return base::Fail(body.error());
    return base::JsonUnmarshal(*body, destination);
  }

 private:
  base::Result<std::string> FetchBody(const std::string& address) const;
};

// A source over a new client with the 10 s time-out and the system's root certificates.
base::Result<ContentSource> NewContentSource(ContentURL url);

// The core's source, which its UI API serves (null until the core's start-up installs it).
std::shared_ptr<const ContentSource> ProcessContentSource();
void SetProcessContentSource(std::shared_ptr<const ContentSource> source);

}  // namespace core::reelmark::promos
