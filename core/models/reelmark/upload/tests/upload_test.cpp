/*
 * Drives the upload service through fakes of its hub, clip socket, error reporter and encoder, and
 * checks the YouTube lookup against local servers. An upload runs from the fixture's Upload() into
 * the fake encoder and then to the hub's Post(), while the test plays the hub's progress messages
 * through the handler that the service registered on the socket. Progress comes out of a queue
 * that the test drains. Uploads that must be observed midway run on a second thread and are held
 * at the hub or in the encoder, so the hold has to be set before they start.
 */
#include "core/models/reelmark/upload/upload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/log.h"
#include "lib/web/testing/testing.h"

namespace upload_test {

namespace up = core::models::reelmark::upload;
namespace rd = core::reelmark_domains;
using namespace std::chrono_literals;

// The hub's upload row: answers with a URL, a reason and a status, optionally holding the answer
// until the test releases it.
class UploadHub final : public core::models::reelmark::tova_api::ApiInstanceI {
 public:
  // Uploads reach the hub through Post(), so the other verbs just return empty answers.
  module_ipc::IpcResponse Delete(std::string_view) override { return {}; }
  module_ipc::IpcResponse Get(std::string_view) override { return {}; }
  module_ipc::IpcResponse Put(std::string_view, base::Result<std::string>) override { return {}; }
  // The request is recorded and announced before the hold is applied, so a test can see it while
  // the upload is still waiting for its answer. The body must hold valid JSON, as it is
  // dereferenced and parsed unchecked.
  module_ipc::IpcResponse Post(std::string_view route, base::Result<std::string> body) override {
    std::unique_lock lock(mu);
    routes.emplace_back(route);
    bodies.push_back(nlohmann::json::parse(*body));
    cv.notify_all();
    // Waiting gives up the mutex, which lets WaitForPosts() and Release() in while the answer is
    // held. Without a hold it passes straight through.
    cv.wait(lock, [&] { return !hold; });
    if (fail) return {nullptr, 500, base::Error("HTTP Error - 500 Internal Server Error")};
    return {{{"uploadClip", {{"url", "https://video.test/v/abc"}, {"reasonForError", "none"}, {"statusCode", 201}}}},
            200,
            std::nullopt};
  }
  void Release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  bool WaitForPosts(size_t n) {
    std::unique_lock lock(mu);
    // The 10 s limit turns a request that never comes into a failed check instead of a hang.
    return cv.wait_for(lock, 10s, [&] { return bodies.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> routes;
  std::vector<nlohmann::json> bodies;
  // The tests set both flags before the upload that they are meant for; Post() reads them under
  // the mutex.
  bool hold = false;
  bool fail = false;
};

// The clip socket: keeps the progress handler for the test to call.
class FakeSocket final : public core::reelmark_domains::eventing::ClipEventSocket {
 public:
  std::string Register(std::string event, ::eventing::HandlerFunc handler) override {
    events.push_back(event);
    // Keeps the handler registered last. The service registers while it is constructed, so the
    // tests can call it as soon as SetUp() is done.
    progress = std::move(handler);
    return "1";
  }
  base::Status BroadcastEvent(std::string_view, const base::JsonAny&) override { return {}; }
  std::vector<std::string> events;
  ::eventing::HandlerFunc progress;
};

class Reports final : public up::ErrorReporter {
 public:
  // Keeps the text alone, so a test can compare a report with the error that the upload returned.
  void LogReelmarkError(const base::Error& err) override { reported.push_back(err.Text()); }
  std::vector<std::string> reported;
};

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<base::RecordingLogWriter>();
    // The finest level lets every message through to the recording writer, whatever its severity.
    base::DefaultLogger().AddFilter("upload-test", base::LogLevel::kFinest, log_);
    clip_.Id = "clip-1";
    // The lambda stands in for the encoder. It captures the fixture and reads the flags on each
    // call, so a test can change the outcome between two uploads.
    service_ = up::uploadService::New(reports_, hub_, std::make_shared<core::utils::platform_stubs::filePathSanitizer>(),
                                      socket_, [this](std::stop_token ctx, const std::string& session,
                                                      const std::string& path, const rd::ReelmarkClip& clip,
                                                      const std::vector<rd::ReelmarkTextEffectBase64>&) -> base::Status {
                                        encoded_.push_back(session + " " + path + " " + clip.Id);
                                        // Keeps the encode open until a stop is requested, so that
                                        // a cancel can fall in the middle of it.
                                        if (encodeWaits_) {
                                          std::unique_lock lock(encodeMu_);
                                          encodeCv_.wait(lock, [&] { return ctx.stop_requested(); });
                                        }
                                        // A stopped encode also returns this result, which is
                                        // success by default. The cancellation error therefore has
                                        // to come from the service, not from here.
                                        return encodeResult_;
                                      });
  }
  // The logger is shared by the whole process, so the filter must go before the next test adds one
  // under the same name.
  void TearDown() override { base::DefaultLogger().RemoveFilter("upload-test"); }
  // Everything but the target is fixed, so two calls with the same target concern the same clip
  // and collide while the first is running.
  up::UploadResult Upload(const std::string& target = "youtube") {
    return service_->UploadReelmarkClipToService("s1", target, "/tmp/up.mp4", "Title", clip_, "Desc",
                                                 {{"privacy", "unlisted"}}, progress_, {});
  }
  bool Logged(const std::string& message) {
    // Flushing first makes sure that messages still queued in the logger have reached the writer.
    // The comparison is on the whole message, not a part of it.
    base::DefaultLogger().Flush();
    auto all = log_->Messages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }
  // Builds a message as the hub sends it. Steps 0 and 1 arrive in the queue as kUploading and
  // kProcessing.
  nlohmann::json Status(int version, const std::string& id, int step, int progress) {
    return {{"version", version}, {"id", id}, {"step", step}, {"stepProgress", progress}, {"stepProgressIndeterminate", false}};
  }

  std::shared_ptr<UploadHub> hub_ = std::make_shared<UploadHub>();
  std::shared_ptr<FakeSocket> socket_ = std::make_shared<FakeSocket>();
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  std::shared_ptr<up::ProgressQueue> progress_ = std::make_shared<up::ProgressQueue>(210);
  std::shared_ptr<up::uploadService> service_;
  std::vector<std::string> encoded_;
  base::Status encodeResult_;
  bool encodeWaits_ = false;
  std::mutex encodeMu_;
  std::condition_variable_any encodeCv_;
  rd::ReelmarkClip clip_;
  std::shared_ptr<base::RecordingLogWriter> log_;
};

TEST_F(UploadTest, AnUploadIsEncodedPostedAndRelaysTheHubsProgress) {
  EXPECT_EQ(socket_->events, std::vector<std::string>{"EVENT_LINKED_ACCOUNT_UPLOAD_STATUS"});
  // Set before the upload starts, so that it stops inside Post() and stays registered as running
  // for the checks that follow.
  hub_->hold = true;
  auto running = std::async(std::launch::async, [&] { return Upload(); });
  ASSERT_TRUE(hub_->WaitForPosts(1));
  EXPECT_EQ(hub_->routes[0], "user/linkedAccount/upload");
  // The caller's extra parameter, privacy, sits at the top level beside the service's own keys.
  EXPECT_EQ(hub_->bodies[0], (nlohmann::json{{"id", "clip-1"}, {"accountKey", "youtube"}, {"path", "/tmp/up.mp4"},
                                             {"title", "Title"}, {"description", "Desc"}, {"privacy", "unlisted"}}));

  // While the hub sends: a second upload of the clip is refused, progress of both versions
  // arrives, an unknown clip's is dropped.
  auto second = Upload();
  ASSERT_TRUE(second.err);
  EXPECT_EQ(second.err->Text(), "File \"/tmp/up.mp4\" already being uploaded to youtube");
  socket_->progress(Status(1, "clip-1", 0, 40));
  // A different version is only logged as a mismatch; the status itself is still relayed, as the
  // second queue entry shows.
  socket_->progress(Status(2, "clip-1", 1, 100));
  socket_->progress(Status(1, "clip-9", 0, 10));
  // A plain string has none of the expected fields. It must be dropped without an exception
  // reaching the socket's caller.
  socket_->progress(nlohmann::json("not a status"));
  hub_->Release();
  auto result = running.get();
  ASSERT_FALSE(result.err) << result.err->Text();
  EXPECT_EQ(result.url, "https://video.test/v/abc");
  EXPECT_EQ(result.reasonForError, "none");
  EXPECT_EQ(result.statusCode, 201);
  // One encode for two calls: the second upload was refused before it got to the encoder.
  EXPECT_EQ(encoded_, std::vector<std::string>{"s1 /tmp/up.mp4 clip-1"});
  EXPECT_TRUE(Logged("Expected version and data received version are not the same (1 != 2)"));
  auto a = progress_->TryReceive();
  auto b = progress_->TryReceive();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, (rd::UploadStatus{rd::UploadStep::kUploading, 40, false}));
  EXPECT_EQ(*b, (rd::UploadStatus{rd::UploadStep::kProcessing, 100, false}));
  // The queue is empty after two entries, so neither clip-9 nor the malformed message left
  // anything behind.
  EXPECT_FALSE(progress_->TryReceive());

  // Finished: progress for it is ignored, and it may be uploaded again.
  socket_->progress(Status(1, "clip-1", 2, 100));
  EXPECT_FALSE(progress_->TryReceive());
  // The first upload gave up its claim on the clip and target when it ended. The hub no longer
  // holds its answers, so this call can run on the test's thread.
  EXPECT_FALSE(Upload().err);
}

TEST_F(UploadTest, TargetsAreMatchedExactlyAndOnlyRunningUploadsCancel) {
  auto wrong = Upload("YouTube");
  ASSERT_TRUE(wrong.err);
  EXPECT_EQ(wrong.err->Text(), "Could not find upload service with name YouTube");
  // The target is looked up before any encoding, so a wrong name costs no work. Case matters:
  // "YouTube" isn't "youtube".
  EXPECT_TRUE(encoded_.empty());
  auto cancel = service_->CancelUpload("clip-1", "youtube");
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().Text(), "Clip \"clip-1\" is not being uploaded to youtube");
}

TEST_F(UploadTest, ACancelDuringTheEncodeSendsNothing) {
  encodeWaits_ = true;
  auto running = std::async(std::launch::async, [&] { return Upload(); });
  // Starts as a failure so that the loop below runs at least once.
  base::Status cancelled = base::Fail("not yet");
  // A cancel is refused until the upload has registered itself on the other thread, so it is
  // retried every 10 ms for at most 500 tries.
  for (int i = 0; i < 500 && !cancelled; ++i) {
    cancelled = service_->CancelUpload("clip-1", "youtube");
    if (!cancelled) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(cancelled);
  encodeCv_.notify_all();
  auto result = running.get();
  ASSERT_TRUE(result.err);
  EXPECT_EQ(result.err->Text(), "Upload of clip \"clip-1\" to youtube was cancelled");
  // The encoder reported success after the stop, yet nothing was posted: the service checks for
  // the cancel between encoding and sending.
  EXPECT_TRUE(hub_->bodies.empty());
}

TEST_F(UploadTest, EncodeFailuresAreReturnedAndTheGeneralOnesReported) {
  encodeResult_ = base::Fail("ffmpeg: /home/u/clip.mp4: No such file");
  auto failed = Upload();
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err->Text(), "Error trimming clip: ffmpeg: /home/u/clip.mp4: No such file");
  // The reporter gets the same text as the caller, prefix included.
  EXPECT_EQ(reports_->reported, std::vector<std::string>{failed.err->Text()});

  // An oversized file is an expected outcome: the caller gets the short code "fileTooBig", the log
  // gets the limit of 8000000 bytes, and no report is made.
  encodeResult_ = base::Fail(core::reelmark_ffmpeg::NewFileTooBigErr(8000000));
  auto tooBig = Upload();
  ASSERT_TRUE(tooBig.err);
  EXPECT_EQ(tooBig.err->Text(), "fileTooBig");
  EXPECT_TRUE(Logged("Error trimming clip: file too big, grew larger than 8000000 bytes"));
  // The single entry is still the one from the first failure.
  EXPECT_EQ(reports_->reported.size(), 1u);
  EXPECT_TRUE(hub_->bodies.empty());

  // A hub failure is the upload's error.
  encodeResult_ = {};
  // The encoder succeeds again, so the error can only come from the hub. The same clip and target
  // are accepted a third time, as failed uploads free their claim too.
  hub_->fail = true;
  auto refused = Upload();
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err->Text(), "HTTP Error - 500 Internal Server Error");
}

// A loopback port whose accept queue is full: connections to it never complete.
class Unanswered {
 public:
  Unanswered() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname()
    // reads back which it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The smallest backlog is asked for, so the four connections below are more than enough to
    // fill it. Nothing ever calls accept() to empty it.
    EXPECT_EQ(listen(listener_, 0), 0);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 4; ++i) {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      // Non-blocking sockets let connect() return at once; a blocking one would hang here as soon
      // as the queue was full.
      fcntl(c, F_SETFL, O_NONBLOCK);
      (void)connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      // The sockets must stay open for the object's lifetime, as they are what keeps the queue
      // occupied.
      fillers_.push_back(c);
    }
    // Lets the pending handshakes settle before a test connects.
    std::this_thread::sleep_for(100ms);
  }
  ~Unanswered() {
    for (int c : fillers_) close(c);
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(CheckYoutubeVideo, OnlyA404MeansGoneAndAnUnreachableHostCountsAsThere) {
  auto server = web::testing::TestServer::Start({.tls = false});
  ASSERT_TRUE(server);
  const std::string host = "http://" + (*server)->Address();
  // Only 404 says that the video is gone. A 500 says nothing about the video, so it counts as
  // still there.
  struct Case {
    int status;
    bool exists;
  };
  for (const Case c : {Case{200, true}, Case{500, true}, Case{404, false}}) {
    (*server)->Enqueue("/oembed", {.status = c.status});
    auto exists = core::models::reelmark::upload::CheckYoutubeVideo(host, "https://video.test/watch?v=a&b=c");
    ASSERT_TRUE(exists) << c.status;
    EXPECT_EQ(*exists, c.exists) << c.status;
  }
  auto seen = (*server)->Requests();
  ASSERT_EQ(seen.size(), 3u);
  // The video address is percent-encoded whole. Left as it is, its "&b=c" would be read as a
  // separate parameter of the lookup request.
  EXPECT_EQ(seen[0].target, "/oembed?format=json&url=https%3A%2F%2Fvideo.test%2Fwatch%3Fv%3Da%26b%3Dc");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");

  Unanswered silent;
  // The short limit of 500 ms keeps the test quick, since this connection can only end by running
  // out of time.
  auto timedOut = up::CheckYoutubeVideo("http://127.0.0.1:" + std::to_string(silent.Port()), "https://video.test/v", 500ms);
  ASSERT_TRUE(timedOut) << timedOut.error().Text();
  // A timeout is a successful answer of "exists", not an error.
  EXPECT_TRUE(*timedOut);

  // A connection refused outright, unlike a timeout, is returned as an error. The test relies on
  // nothing listening on port 1 of the loopback address.
  auto refused = up::CheckYoutubeVideo("http://127.0.0.1:1", "https://video.test/v", 2s);
  ASSERT_FALSE(refused);
  // Only the prefix is compared, because the rest of the text comes from the failed connection.
  EXPECT_TRUE(refused.error().Text().starts_with("Error getting YouTube video status: ")) << refused.error().Text();
}

}  // namespace upload_test
