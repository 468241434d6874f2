// Fetching JSON documents and the content-delivery network's page documents.
#include "tova/utils/json/json.h"

#include <nlohmann/json.hpp>

#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"

namespace tova::utils::json {

namespace {

struct contentDocument {
  std::optional<std::vector<Object>> Content;
  static base::JsonFields JsonDecl() { return {"json.contentDocument", {base::JsonField<&contentDocument::Content>("content")}}; }
};
struct layoutDocument {
  std::optional<std::vector<Object>> Layout;
  static base::JsonFields JsonDecl() { return {"json.layoutDocument", {base::JsonField<&layoutDocument::Layout>("layout")}}; }
};

base::Error NoSource() { return base::Error("no HTTP client or address provider"); }

template <class Document, auto List>
base::Result<std::vector<Object>> FetchList(const std::shared_ptr<web::HttpClient>& client,
                                            const std::shared_ptr<const urlProvider>& source) {
  if (!client || !source) return base::Fail(NoSource());
  Document doc;
  if (auto st = FetchJSON(*client, source->Get(), doc); !st) return base::Fail(st.error());
  if (!(doc.*List)) return base::Fail(base::Error(std::string(kInvalidBucketData)));
  return std::move(*(doc.*List));
}

}  // namespace

base::Result<std::string> FetchBody(web::HttpClient& client, const std::string& url) {
  if (auto st = web::CheckServiceAddress(url); !st) {
    base::LogDebug("Not fetching %s: %v", web::RedactUrl(url), st.error());
    return base::Fail(st.error());
  }
  auto resp = client.Get(url);
  if (!resp) return base::Fail(resp.error());
  return std::move(resp->body);
}

std::string BucketURL(std::string_view base, const std::function<bool()>& testContent, std::string_view file) {
  std::string url(base);
  url += testContent && testContent() ? "staging/v1/" : "production/v1/";
  url += file;
  return url;
}

base::Result<std::vector<Object>> ContentSource::Fetch() const {
  return FetchList<contentDocument, &contentDocument::Content>(Client, URLSource);
}

base::Result<std::vector<Object>> LayoutSource::Fetch() const {
  return FetchList<layoutDocument, &layoutDocument::Layout>(Client, URLSource);
}

}  // namespace tova::utils::json
