/*
 * Checks DSN parsing, the content of a sent envelope, and the cases where an event is dropped. The
 * client tests send through the real queue and sending task to a loopback ingest, so they wait for
 * the request to arrive before they read it.
 */
#include "shared/sentry/sentry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "shared/sentry/testing/ingest.h"

namespace sentry {
namespace sentry_test {

TEST(Dsn, ParsesAndRefuses) {
  auto d = Dsn::Parse("https://0f1e2d3c@127.0.0.1:4430/42");
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->publicKey, "0f1e2d3c");
  EXPECT_EQ(d->host, "127.0.0.1:4430");
  EXPECT_EQ(d->EnvelopeUrl(), "https://127.0.0.1:4430/api/42/envelope/");
  // One text for each refusal: no scheme separator, no key, an empty project id, one that is not a
  // number, and a scheme other than http or https.
  for (std::string bad : {"nonsense", "https://host/42", "https://k@host/", "https://k@host/abc", "ftp://k@h/1"}) {
    EXPECT_FALSE(Dsn::Parse(bad)) << bad;
  }
  EXPECT_FALSE(Client::New({.dsn = "https://host/1"}));
}

using testing::EventOf;
using testing::Ingest;

TEST(Client, SendsEnvelopesWithTagsLevelAndStack) {
  Ingest ingest;
  ClientOptions opts;
  opts.dsn = ingest.Dsn("pubkey", 7);
  opts.release = "tova@1.2.3";
  opts.environment = "production";
  opts.serverName = "N/A";
  opts.http = ingest.Http();
  auto client = Client::New(opts);
  ASSERT_TRUE(client) << client.error().Text();

  Event ev;
  ev.message = "it broke";
  ev.userId = "guid-1";
  // AppName is set both here and in the scope, so the expected "Tova" shows that the scope wins,
  // while GUID, set only here, is kept.
  ev.tags = {{"GUID", "g"}, {"AppName", "caller"}};
  ev.threads = {Thread{{"inner", "outer"}, true, false}};
  Scope scope;
  scope.SetTags({{"AppName", "Tova"}, {"extra", "x"}});
  scope.SetLevel("error");
  std::string id = (*client)->CaptureEvent(ev, scope);
  EXPECT_EQ(id.size(), 32u);
  ASSERT_TRUE(ingest->WaitForRequests(1));
  // The ingest can have the request before the sender has handled the answer; Flush waits for that
  // end too.
  ASSERT_TRUE((*client)->Flush(10 * base::kSecond));

  auto req = ingest->Requests().at(0);
  EXPECT_EQ(req.path, "/api/7/envelope/");
  EXPECT_NE(req.Header("x-sentry-auth").find("sentry_key=pubkey"), std::string::npos);
  auto event = EventOf(req.body);
  EXPECT_EQ(event["event_id"], id);
  EXPECT_EQ(event["message"]["formatted"], "it broke");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["release"], "tova@1.2.3");
  EXPECT_EQ(event["server_name"], "N/A");
  EXPECT_EQ(event["user"]["id"], "guid-1");
  EXPECT_EQ(event["tags"], (nlohmann::json{{"GUID", "g"}, {"AppName", "Tova"}, {"extra", "x"}}));
  auto frames = event["threads"]["values"][0]["stacktrace"]["frames"];
  ASSERT_EQ(frames.size(), 2u);
  // The event was given "inner" first; the envelope lists the outermost frame first.
  EXPECT_EQ(frames[0]["function"], "outer");
  EXPECT_EQ(event["threads"]["values"][0]["current"], true);
}

TEST(Client, SamplesAndDropsFailedSendsQuietly) {
  Ingest ingest(500);
  double next = 0.5;
  ClientOptions opts;
  opts.dsn = ingest.Dsn("k", 1);
  opts.sampleRate = 0.01;
  // The lambda holds `next` by reference, so assigning to it later sets the next draw: 0.5 is not
  // below the rate of 0.01 and is dropped, 0.005 is below it and is sent.
  opts.random = [&] { return next; };
  opts.http = ingest.Http();
  auto client = Client::New(opts);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->CaptureEvent({}, {}), "") << "sampled out";
  next = 0.005;
  // An id comes back although the ingest answers 500: the refusal is seen later, in the sending
  // task, and only logged.
  EXPECT_NE((*client)->CaptureEvent({}, {}), "");
  ASSERT_TRUE(ingest->WaitForRequests(1));
  EXPECT_TRUE((*client)->Flush(10 * base::kSecond));

  // No DSN: accepted, nothing sent.
  auto off = Client::New({});
  ASSERT_TRUE(off);
  EXPECT_NE((*off)->CaptureEvent({}, {}), "");
  EXPECT_TRUE((*off)->Flush(base::kSecond));
  // Still the single request from before: the 500 was not retried, and the client without a DSN
  // sent nothing.
  EXPECT_EQ(ingest->Requests().size(), 1u);
}

}  // namespace sentry_test
}  // namespace sentry
