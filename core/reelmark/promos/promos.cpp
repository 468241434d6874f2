/*
 * Downloads the promotional document and returns its content list, and holds the one source shared
 * by the process. A fetch asks ContentURL for the address, has it checked, sends the GET, decodes
 * the body and turns an absent list into an error. The shared source sits behind a mutex, and
 * readers get their own reference to it.
 */
#include "core/reelmark/promos/promos.h"

#include <mutex>

#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"

namespace core::reelmark::promos {

namespace {
std::mutex& PromosSourceMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<const ContentSource>& PromosSourceSlot() {
  static std::shared_ptr<const ContentSource> source;
  return source;
}
}  // namespace

std::shared_ptr<const ContentSource> ProcessContentSource() {
  std::lock_guard lock(PromosSourceMutex());
  return PromosSourceSlot();
}

void SetProcessContentSource(std::shared_ptr<const ContentSource> source) {
  std::lock_guard lock(PromosSourceMutex());
  PromosSourceSlot() = std::move(source);
}

std::string ContentURL::Get() const {
  // An empty function counts as normal use. The switch is asked on each call, so a change takes
  // effect at the next fetch.
  bool test = IsTestContentEnabled && IsTestContentEnabled();
  return (test ? TestBaseURL : BaseURL) + "reelmark.json";
}

base::Result<std::string> ContentSource::FetchBody(const std::string& address) const {
  if (!Client) return base::Fail("no HTTP client for the promotional content");
  // Checked before the client is used, so a refused address causes no request.
  if (auto st = web::CheckServiceAddress(address); !st) {
    base::LogDebug("Not fetching the promotional content %s: %v", web::RedactUrl(address), st.error());
    return base::Fail(st.error());
  }
  auto answer = Client->Get(address);
  if (!answer) return base::Fail(answer.error());
  return std::move(answer->body);
}

base::Result<std::vector<nlohmann::json>> ContentSource::Fetch() const {
  payload p;
  if (auto st = FetchJSON(URLSource.Get(), p); !st) return base::Fail(st.error());
  // An empty list is a valid answer: {"content":[]} sets Content and passes, while {} leaves it
  // unset and fails.
  if (!p.Content) return base::Fail("invalid data returned from S3 bucket");
  return std::move(*p.Content);
}

base::Result<ContentSource> NewContentSource(ContentURL url) {
  web::HttpClientOptions opts;
  opts.timeout = kContentTimeout;
  auto client = web::HttpClient::New(std::move(opts));
  if (!client) return base::Fail(client.error());
  return ContentSource{*client, std::move(url)};
}

}  // namespace core::reelmark::promos
