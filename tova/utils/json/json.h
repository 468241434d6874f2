// Reading JSON documents over HTTP, and the two kinds of document the maker's content-delivery
// network publishes for the client's remote pages.
//
// FetchJSON looks only at the body: an answer of any status whose body holds a JSON value counts,
// and only its first value is read (the toolkit's lenient reader, lib/base/json.h).
//
// A content document is {"content": [objects]}, a layout document {"layout": [objects]}; the
// objects pass through as they are. A document without its list, or with null there, is refused
// with "invalid data returned from S3 bucket"; an empty list stays an empty list.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace web {
class HttpClient;
}

namespace tova::utils::json {

// One JSON object as the client receives it again (numbers read as doubles).
using Object = std::map<std::string, nlohmann::json>;

inline constexpr std::string_view kInvalidBucketData = "invalid data returned from S3 bucket";

// GET `url`; the body whatever the status. A failure to send is returned unchanged; a URL
// made from an empty base, or not https, is refused before anything is sent
// (web::CheckServiceAddress).
base::Result<std::string> FetchBody(web::HttpClient& client, const std::string& url);

// GET `url` and decode the first JSON value of the body into `target`; a decoding failure is
// returned unchanged.
template <class T>
base::Status FetchJSON(web::HttpClient& client, const std::string& url, T& target) {
  auto body = FetchBody(client, url);
  if (!body) return base::Fail(body.error());
  return base::JsonUnmarshal(*body, target);
}

// What a page's source asks for its address, read at every fetch.
class urlProvider {
 public:
  virtual ~urlProvider() = default;
  virtual std::string Get() const = 0;
};

// `base` followed by "staging/v1/" while the test-content switch is on, else "production/v1/",
// then `file`. The switch is asked at each call; a missing one counts as off.
std::string BucketURL(std::string_view base, const std::function<bool()>& testContent, std::string_view file);

// The address of a page's content document, "content.json", the same for every page.
struct ContentURL final : urlProvider {
  ContentURL(std::function<bool()> isTest, std::string base)
      : IsTestContentEnabled(std::move(isTest)), BaseURL(std::move(base)) {}
  std::function<bool()> IsTestContentEnabled;
  std::string BaseURL;
  std::string Get() const override { return BucketURL(BaseURL, IsTestContentEnabled, "content.json"); }
};

// A page's content or layout document. Both are safe for concurrent use (the client is).
struct ContentSource {
  std::shared_ptr<web::HttpClient> Client;
  std::shared_ptr<const urlProvider> URLSource;
  base::Result<std::vector<Object>> Fetch() const;
};
struct LayoutSource {
  std::shared_ptr<web::HttpClient> Client;
  std::shared_ptr<const urlProvider> URLSource;
  base::Result<std::vector<Object>> Fetch() const;
};

}  // namespace tova::utils::json
