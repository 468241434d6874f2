/*
 * Checks how the content address is chosen, how the document is decoded and which addresses are
 * refused. A local test server plays the bucket: answers are queued by path, and its request list
 * shows how many fetches arrived.
 */
#include "core/reelmark/promos/promos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace reelmark_promos_test {

namespace promos = core::reelmark::promos;

TEST(ReelmarkPromos, TheContentAddressFollowsTheTestSwitch) {
  // The switch reads this variable by reference, so flipping it between two Get calls shows that
  // the choice is not stored.
  std::atomic<bool> test{false};
  promos::ContentURL url{[&] { return test.load(); }, "https://bucket.test/staging/v1/", "https://bucket.test/production/v1/"};
  EXPECT_EQ(url.Get(), "https://bucket.test/production/v1/reelmark.json");
  test = true;
  EXPECT_EQ(url.Get(), "https://bucket.test/staging/v1/reelmark.json");
  promos::ContentURL noSwitch{nullptr, "t/", "n/"};
  EXPECT_EQ(noSwitch.Get(), "n/reelmark.json");
}

TEST(ReelmarkPromos, FetchReadsTheContentList) {
  auto bucket = web::testing::TestServer::Start();
  ASSERT_TRUE(bucket);
  // The client accepts the test server's own certificate, which is why the source is put together
  // by hand below and not by NewContentSource.
  auto pinned = web::HttpClient::New({.pinnedPem = (*bucket)->CertificatePem()});
  ASSERT_TRUE(pinned);
  struct Case {
    int status;
    std::string body;
    size_t items;
    std::string error;  // "" when the list is returned
  };
  const std::vector<Case> cases = {
      {200, R"({"content":[{"title":"Win a headset"},{"title":"Clip of the week"}]})", 2, ""},
      {200, R"({"content":[]})", 0, ""},
      {200, R"({})", 0, "invalid data returned from S3 bucket"},
      {200, R"({"content":null})", 0, "invalid data returned from S3 bucket"},
      // The body is read whatever the status.
      {404, R"({"content":[{"title":"still read"}]})", 1, ""},
      {200, "<html>", 0, "*"},
  };
  auto source = std::optional<promos::ContentSource>(promos::ContentSource{
      *pinned, {[] { return true; }, (*bucket)->Url("/staging/v1/"), (*bucket)->Url("/production/v1/")}});
  for (const auto& c : cases) {
    (*bucket)->Enqueue("/staging/v1/reelmark.json", {.status = c.status, .body = c.body});
    auto list = source->Fetch();
    if (c.error.empty()) {
      ASSERT_TRUE(list) << c.body << ": " << list.error().Text();
      EXPECT_EQ(list->size(), c.items) << c.body;
    } else {
      ASSERT_FALSE(list) << c.body;
      // "*" takes any error text; it marks the body that is not JSON, whose message comes from the
      // decoder.
      if (c.error != "*") {
        EXPECT_EQ(list.error().Text(), c.error);
      }
    }
  }
  // Six cases, six requests: a failed decode is not retried.
  EXPECT_EQ((*bucket)->Requests().size(), cases.size());

  // Nothing listening: the transport error.
  auto port = (*bucket)->Url("/");
  // The address is taken first, because the server object is gone after the reset.
  bucket->reset();
  auto gone = promos::NewContentSource({nullptr, "", port});
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->Fetch());
}

// An unset address asks nobody: no request and no look-up, the error at once; a plain http
// address is refused too.
TEST(ReelmarkPromos, AnUnsetOrPlainAddressIsNeverAsked) {
  auto bucket = web::testing::TestServer::Start(web::testing::TestServer::Options{.tls = false});
  ASSERT_TRUE(bucket);
  for (const std::string base : {std::string(), (*bucket)->Url("/production/v1/")}) {
    auto source = promos::NewContentSource({nullptr, "", base});
    ASSERT_TRUE(source);
    auto list = source->Fetch();
    ASSERT_FALSE(list) << base;
    // With an empty base the address is just "reelmark.json", which must give ErrNoServiceAddress;
    // the plain http address must fail with some other error.
    EXPECT_EQ(list.error().Is(web::ErrNoServiceAddress()), base.empty()) << list.error().Text();
  }
  EXPECT_TRUE((*bucket)->Requests().empty());
}

}  // namespace reelmark_promos_test
