// Clip upload to the linked YouTube account against a loopback HTTPS stand-in for the provider:
// its token endpoint (both grants), its user information and a resumable-upload service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/base/escape.h"
#include "lib/base/strings.h"
#include "shared/eventing/payloads.h"
#include "tova/user/userservice/tests/harness.h"
#include "tova/user/userservice/youtube_upload.h"

namespace tova::user::userservice {
namespace youtube_upload_test {

namespace fs = std::filesystem;
using testing::Eventually;

constexpr const char* kHtmlFolder = "../../../html";

// The provider: the token endpoint, the user information and the upload service. The upload
// takes the bytes of each PUT at the offset it holds and answers 308 with what it holds, then
// the video.
class FakeProvider {
 public:
  // The server's tasks answer with the members below: they end before those go.
  ~FakeProvider() {
    // Members are destroyed in the reverse of their declaration order, so server would go last,
    // after mu, received and onPut; without this Stop a request still being answered would use
    // members already gone.
    if (server) server->Stop();
  }
  std::unique_ptr<web::testing::TestServer> server;
  std::shared_ptr<web::HttpClient> client;
  // Guards what Answer shares with the tests: received, authorizations, contentRanges, metadata,
  // startQuery, onPut and startAnswer. It is not recursive, and onPut runs with it held, so a
  // callback must neither lock it nor call OnPut.
  std::mutex mu;
  std::string received;                      // the upload's bytes
  std::vector<std::string> authorizations;   // of each upload request, in order
  std::vector<std::string> contentRanges;
  std::string metadata;                      // the POST's body
  std::string startQuery;
  // Called with the number of the PUT (1, 2, ...) before it is answered; an answer it gives
  // replaces the regular one.
  std::function<std::optional<web::testing::ScriptedResponse>(int)> onPut;
  // Answers the POST instead of the regular answer when set.
  std::optional<web::testing::ScriptedResponse> startAnswer;
  // Read by the server's tasks outside `mu`.
  std::atomic<bool> refuseRefresh = false;
  std::atomic<bool> relativeLocation = false;
  // Sets `onPut` under `mu`, which the server's tasks read it under.
  void OnPut(std::function<std::optional<web::testing::ScriptedResponse>(int)> fn) {
    std::lock_guard lock(mu);
    onPut = std::move(fn);
  }

  void Start() {
    server = std::move(*web::testing::TestServer::Start());
    server->SetHandler([this](const web::testing::RecordedRequest& r) { return Answer(r); });
    web::HttpClientOptions opts;
    opts.pinnedPem = server->CertificatePem();
    client = *web::HttpClient::New(opts);
  }
  youtubeSettings Settings() const {
    youtubeSettings s;
    s.clientDocument = R"({"installed":{"client_id":"client-1","client_secret":"s3cret","auth_uri":"https://consent.example/auth",)"
                       R"("token_uri":")" + server->Url("/token") + R"("}})";
    s.scopes = {"scope.upload", "scope.profile"};
    s.userInfoURL = server->Url("/userinfo");
    // The upload address is made from the data API's.
    s.videoAPIURL = server->Url("/youtube/v3");
    s.watchURL = "https://watch.test";
    return s;
  }
  // Requests other than the token endpoint's and the user information's.
  size_t UploadRequests() const {
    size_t n = 0;
    for (const auto& r : server->Requests())
      if (base::strings::HasPrefix(r.path, "/upload/")) ++n;
    return n;
  }
  size_t RefreshGrants() const {
    size_t n = 0;
    for (const auto& r : server->Requests())
      if (r.path == "/token" && base::url::Get(base::url::ParseQuery(r.body), "grant_type") == "refresh_token") ++n;
    return n;
  }

 private:
  // Grows with each PUT that arrives while onPut is set and is never reset, so over several
  // uploads of one test the numbers run on.
  int puts_ = 0;
  web::testing::ScriptedResponse Answer(const web::testing::RecordedRequest& r) {
    if (r.path == "/token") {
      auto form = base::url::ParseQuery(r.body);
      const std::string grant = base::url::Get(form, "grant_type");
      if (grant == "authorization_code" && base::url::Get(form, "code") == "good-code")
        return {.body = R"({"access_token":"at-1","token_type":"Bearer","refresh_token":"rt-1","expires_in":3600})"};
      if (grant == "refresh_token" && base::url::Get(form, "refresh_token") == "rt-1" && !refuseRefresh)
        return {.body = R"({"access_token":"at-2","token_type":"Bearer","expires_in":3600})"};
      return {.status = 400, .body = R"({"error":"invalid_grant"})"};
    }
    if (r.path == "/userinfo") return {.body = R"({"name":"Ada"})"};
    std::lock_guard lock(mu);
    // The POST opens the upload: it carries the metadata, and its answer names the address for the
    // PUTs in Location. It is recorded before startAnswer is looked at, so a refused start still
    // shows in the lists.
    if (r.method == "POST" && r.path == "/upload/youtube/v3/videos") {
      authorizations.push_back(r.Header("Authorization"));
      metadata = r.body;
      startQuery = r.query;
      if (startAnswer) return *startAnswer;
      const std::string session = "/upload/session/1?upload_id=u-1";
      // With relativeLocation the answer names only a path, which the uploader has to complete
      // with the server's address.
      return {.headers = {{"Location", relativeLocation ? session : server->Url(session)}}};
    }
    if (r.method == "PUT" && r.path == "/upload/session/1") {
      authorizations.push_back(r.Header("Authorization"));
      contentRanges.push_back(r.Header("Content-Range"));
      // A scripted answer leaves received as it is, so the bytes of that PUT count as lost and the
      // client has to send them again.
      if (onPut)
        if (auto scripted = onPut(++puts_)) return *scripted;
      // "bytes <first>-<last>/<total>"
      const std::string range = r.Header("Content-Range");
      // For bytes 262144-524287/1000000 the dash is at 12, so substr(6, 6) gives the first offset,
      // 262144, and the text after the slash gives the total, 1000000.
      const size_t dash = range.find('-'), slash = range.find('/');
      const size_t first = std::stoul(range.substr(6, dash - 6));
      const size_t total = std::stoul(range.substr(slash + 1));
      // Chunks must join up with what is held: a gap, a repeat or a leftover of an earlier upload
      // is refused. Tests that send bytes for several uploads therefore clear received in between.
      if (first != received.size()) return {.status = 400, .body = R"({"error":{"code":400,"errors":[{"reason":"badRange"}]}})"};
      received += r.body;
      if (received.size() == total) return {.body = R"({"kind":"youtube#video","id":"vid-1"})"};
      // Range names the last byte held, counted from 0: with 262144 bytes it is bytes=0-262143.
      return {.status = 308, .headers = {{"Range", "bytes=0-" + std::to_string(received.size() - 1)}}};
    }
    return {.status = 404};
  }
};

std::string Bytes(size_t n) {
  std::string out(n, '\0');
  // The i / 251 term makes the chunks differ. With i * 7 alone the pattern would repeat after 256
  // bytes, and chunks of 262144 bytes, a multiple of 256, would be equal. Now byte 0 is 0 and byte
  // 262144 is 20 (262144 / 251 is 1044, which is 20 modulo 256), so swapped chunks are noticed.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

void WriteFile(const fs::path& path, const std::string& data) {
  // The stream is a temporary and closes at the end of the statement, so the data is written out
  // before the function returns.
  std::ofstream(path, std::ios::binary) << data;
}

// Each report's step and progress, "step:progress".
std::vector<std::string> StepsOf(const std::vector<eventing::LinkedAccountUploadStatus>& reports) {
  std::vector<std::string> out;
  for (const auto& r : reports) out.push_back(std::to_string(r.Step) + ":" + std::to_string(r.StepProgress));
  return out;
}

// ---- The whole road: the user service on the real relay -------------------------------------

class UserServiceYoutubeUpload : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    provider_.Start();
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave the thread running; it writes to this fixture
    // and would end the program if destroyed while joinable, so it is joined here at the latest.
    if (browser_.joinable()) browser_.join();
    ServiceFixture::TearDown();
  }
  // The browser comes back first with a wrong state, then with the code.
  std::shared_ptr<service> StartWithProvider() {
    Dependencies deps = Deps();
    deps.youtube = provider_.Settings();
    deps.youtubeSignIn.client = provider_.client;
    deps.youtubeSignIn.htmlFolder = kHtmlFolder;
    deps.youtubeSignIn.wait = 20 * base::kSecond;
    // The service may ask for the folder while a test changes coreReachable_, hence the lock. The
    // folder is named but not created; tests that need it make it themselves.
    deps.captureFolder = [this]() -> base::Result<std::string> {
      std::lock_guard lock(captureMu_);
      if (!coreReachable_) return base::Fail("the core is not reachable");
      return (dir_ / "Captures").string();
    };
    deps.youtubeSignIn.openBrowser = [this](std::string_view url) -> base::Status {
      std::string u(url);
      // Replaces browser_, so a test must join it before it links again.
      browser_ = std::thread([this, u] {
        auto q = base::url::ParseQuery(u.substr(u.find('?') + 1));
        const std::string redirect = base::url::Get(q, "redirect_uri");
        auto client = *web::HttpClient::New({});
        auto wrong = client->Get(redirect + "/?code=good-code&state=not-it");
        // An error is kept in angle brackets, so that a failed request shows up as text in the
        // checks on the page.
        wrongStatePage_ = wrong ? wrong->body : "<" + wrong.error().Text() + ">";
        (void)client->Get(redirect + "/?code=good-code&state=" + base::url::QueryEscape(base::url::Get(q, "state")));
      });
      return {};
    };
    auto s = service::New(std::move(deps));
    EXPECT_TRUE(s) << (s ? "" : s.error().Text());
    service_ = s ? *s : nullptr;
    return service_;
  }
  // The upload reports a socket received, up to the first of step 2 or 3.
  std::vector<eventing::LinkedAccountUploadStatus> Reports(web::WebSocketConn& ws) {
    // Frames with other events are skipped. A frame that is no JSON object ends the reading, and
    // so does the hundredth frame, so a missing final report gives a short list and not an endless
    // loop.
    std::vector<eventing::LinkedAccountUploadStatus> out;
    for (int i = 0; i < 100; ++i) {
      auto frame = base::JsonParse(Next(ws), base::JsonNumbers::kExact);
      if (!frame || !frame->is_object()) break;
      if ((*frame)["event"] != kEventLinkedAccountUploadStatus) continue;
      eventing::LinkedAccountUploadStatus status;
      EXPECT_TRUE(base::JsonUnmarshal((*frame)["data"].dump(), status)) << frame->dump();
      out.push_back(status);
      if (status.Step == 2 || status.Step == 3) break;
    }
    return out;
  }
  std::string StoredToken(int64_t userID) {
    // Opens the key file and reads the database through a storage of its own, so the test sees
    // what was really persisted and not what the running service holds in memory. A failure comes
    // back as text in angle brackets, which does not parse as a token.
    auto sealer = sealing::Sealer::OpenKeyFile(SecretsKeyPath(dir_.string()));
    EXPECT_TRUE(sealer);
    userSettingsDBStorage storage(db_, *sealer, logger_);
    auto value = storage.GetUserSetting(userID, "UPLOAD_AUTH_youtube");
    return value ? *value : "<" + value.error().Text() + ">";
  }

  FakeProvider provider_;
  std::thread browser_;
  std::string wrongStatePage_;
  std::mutex captureMu_;
  bool coreReachable_ = true;  // else the capture folder cannot be asked for
};

TEST_F(UserServiceYoutubeUpload, LinksThenUploadsInChunksWithProgressAndKeepsTheRenewedToken) {
  auto users = StartWithProvider();
  ASSERT_TRUE(users);
  auto frontend = Join("/sock");
  auto services = Join("/eventing");
  ASSERT_TRUE(frontend && services);

  ASSERT_TRUE(users->AuthenticateLinkedAccount({"youtube"}));
  // wrongStatePage_ is written by the browser thread, so the join has to come before it is read.
  browser_.join();
  EXPECT_EQ(wrongStatePage_.find("#FAIL_TITLE#"), std::string::npos);
  EXPECT_NE(wrongStatePage_.find("https://consent.example/auth?"), std::string::npos) << "the retry link";
  auto userID = users->Current()->ID;
  ASSERT_TRUE(oauth2UnserializeToken(StoredToken(userID)));

  // The token expires after the first chunk: the second one goes with a renewed one.
  provider_.OnPut([this](int put) -> std::optional<web::testing::ScriptedResponse> {
    // The token from the link lasts 3600 seconds, so two hours on it has expired; the PUT that
    // moves the clock was itself still sent with at-1.
    if (put == 1) clock_.Set(clock_.Now().Add(2 * base::kHour));
    return std::nullopt;
  });
  const std::string clip = Bytes(1000000);
  fs::create_directories(dir_ / "Captures" / "Game");
  WriteFile(dir_ / "Captures" / "Game" / "clip.mp4", clip);
  UploadClipPayload payload{"clip-7", "youtube", (dir_ / "Captures" / "Game" / "clip.mp4").string(), "Ace <3", "a & b", ""};
  auto [response, err] = users->UploadClip(payload);
  ASSERT_FALSE(err) << err->Text();
  EXPECT_EQ(response.Url, "https://watch.test/watch?v=vid-1");
  EXPECT_EQ(response.StatusCode, 200);
  EXPECT_EQ(response.ReasonForError, "");
  EXPECT_EQ(base::JsonMarshal(response).value(), R"({"url":"https://watch.test/watch?v=vid-1","reasonForError":"","statusCode":200})");

  // Every group hears every report, in order, with the clip's id.
  for (auto* ws : {frontend.get(), services.get()}) {
    auto reports = Reports(*ws);
    // Progress is the share of bytes the service holds, cut to a whole percent: 262144 of 1000000
    // is 26, 524288 is 52, 786432 is 78. Step 2 closes a successful upload, step 3 a failed one.
    EXPECT_EQ(StepsOf(reports), (std::vector<std::string>{"0:0", "0:26", "0:52", "0:78", "0:100", "2:100"}));
    for (const auto& r : reports) {
      EXPECT_EQ(r.Version, 1);
      EXPECT_EQ(r.Id, "clip-7");
      EXPECT_FALSE(r.StepProgressIndeterminate);
    }
  }

  std::lock_guard lock(provider_.mu);
  EXPECT_TRUE(provider_.received == clip) << "the service got other bytes";
  EXPECT_EQ(provider_.contentRanges, (std::vector<std::string>{"bytes 0-262143/1000000", "bytes 262144-524287/1000000",
                                                               "bytes 524288-786431/1000000", "bytes 786432-999999/1000000"}));
  auto query = base::url::ParseQuery(provider_.startQuery);
  EXPECT_EQ(base::url::Get(query, "uploadType"), "resumable");
  EXPECT_EQ(base::url::Get(query, "part"), "snippet,status");
  // The payload's empty privacy becomes unlisted. Both sides are compared as parsed JSON, so
  // neither the order of keys nor the escaping of < and & matters.
  EXPECT_EQ(nlohmann::json::parse(provider_.metadata),
            nlohmann::json::parse(R"({"snippet":{"title":"Ace <3","description":"a & b","categoryId":"20"},)"
                                  R"("status":{"privacyStatus":"unlisted"}})"));
  // The POST and the first PUT go with at-1, the three later PUTs with at-2, and one refresh grant
  // serves all three.
  EXPECT_EQ(provider_.authorizations,
            (std::vector<std::string>{"Bearer at-1", "Bearer at-1", "Bearer at-2", "Bearer at-2", "Bearer at-2"}));
  EXPECT_EQ(provider_.RefreshGrants(), 1u);

  // The renewed token is what is stored now, sealed; the refresh token stays.
  auto stored = oauth2UnserializeToken(StoredToken(userID));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessToken, "at-2");
  EXPECT_EQ(stored->refreshToken, "rt-1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM user_settings WHERE value LIKE '%at-2%'"), "0");
  for (const auto& line : logger_->Lines())
    for (const char* secret : {"at-1", "at-2", "rt-1", "s3cret"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// ---- The linked-account service and the uploader, with the broadcasts recorded ---------------

class RecordingRelay final : public event_distribution::IEventDistributor {
 public:
  // Each payload is decoded back into the report type, so the tests compare what a receiver would
  // read. An event under another name fails the test.
  void BroadcastToAllGroups(std::string_view event, const base::JsonAny& payload) override {
    std::lock_guard lock(mu_);
    EXPECT_EQ(event, kEventLinkedAccountUploadStatus);
    eventing::LinkedAccountUploadStatus status;
    EXPECT_TRUE(payload.HasValue() && payload.Encoded() && base::JsonUnmarshal(*payload.Encoded(), status));
    reports_.push_back(status);
  }
  void BroadcastToGroup(std::string_view, std::string_view, const base::JsonAny&) override {
    ADD_FAILURE() << "reports go to all groups";
  }
  std::vector<eventing::LinkedAccountUploadStatus> Take() {
    std::lock_guard lock(mu_);
    // Leaves the list empty, so each upload's reports can be checked by themselves; reports not
    // taken would show up in the next check.
    return std::exchange(reports_, {});
  }

 private:
  std::mutex mu_;
  std::vector<eventing::LinkedAccountUploadStatus> reports_;
};

using testing::MemorySettings;

// Drives the linked-account service directly, with settings in memory and a recording relay in
// place of the user service, its database and sockets. No sign-in happens here: the authentication
// function is null and user 1 starts with a stored token. The capture-folder rule does not apply
// at this level, so the clips lie straight in dir_.
class YoutubeUploaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests side by side from sharing a folder.
    dir_ = fs::temp_directory_path() /
           ("yt-upload-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    provider_.Start();
    webSignInOptions options;
    options.client = provider_.client;
    options.logger = logger_;
    options.clock = clock_.Func();
    // uploader_ is shared with the service, so a test can still change its settings, such as
    // requestTimeout, after this.
    uploader_ = std::make_shared<youtubeUploader>(provider_.Settings(), options);
    accounts_ = std::make_unique<linkedAccountService>(settings_, nullptr, uploader_, relay_);
    // One hour ahead of the fake clock, so the token counts as valid until a test moves the clock.
    // Users without an entry count as never linked.
    settings_->values[{1, "UPLOAD_AUTH_youtube"}] = Token("at-1", clock_.Now().Add(base::kHour));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Stored(int64_t user) const { return settings_->Value(user, "UPLOAD_AUTH_youtube"); }
  static std::string Token(const std::string& access, base::Time expiry) {
    return *oauth2SerializeToken({access, "Bearer", "rt-1", expiry});
  }
  std::string Clip(size_t size, const std::string& name = "clip.mp4") {
    WriteFile(dir_ / name, Bytes(size));
    return (dir_ / name).string();
  }
  std::pair<UploadResponse, std::optional<base::Error>> Upload(const std::string& path, const std::string& privacy = "",
                                                               const std::string& key = "youtube", int64_t user = 1) {
    return accounts_->UploadClip(user, {"clip-9", key, path, "t", "d", privacy});
  }

  fs::path dir_;
  testing::FakeClock clock_{base::Time::Date(2024, 5, 1, 11, 0, 0, 0)};
  FakeProvider provider_;
  std::shared_ptr<testing::RecordingLogger> logger_ = std::make_shared<testing::RecordingLogger>();
  std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
  std::shared_ptr<RecordingRelay> relay_ = std::make_shared<RecordingRelay>();
  std::shared_ptr<youtubeUploader> uploader_;
  std::unique_ptr<linkedAccountService> accounts_;
};

using UserServiceYoutubeUploader = YoutubeUploaderFixture;

// Only a regular file inside the capture folder of the user's clip settings goes, links
// resolved; anything else the caller names is refused before any request.
TEST_F(UserServiceYoutubeUpload, OnlyAClipInTheCaptureFolderIsUploaded) {
  auto users = StartWithProvider();
  ASSERT_TRUE(users);
  ASSERT_TRUE(users->AuthenticateLinkedAccount({"youtube"}));
  browser_.join();
  const fs::path captures = dir_ / "Captures";
  fs::create_directories(captures / "Game");
  // Capturesque starts with the same letters as Captures; a plain prefix test on the path text
  // would let it through.
  fs::create_directories(dir_ / "Capturesque");
  WriteFile(dir_ / "user_secrets.copy", "a secret");
  WriteFile(dir_ / "Capturesque" / "clip.mp4", "beside");
  WriteFile(captures / "Game" / "clip.mp4", "a clip");
  // The link lies inside the folder and points out of it, so only the resolved path tells that it
  // must be refused.
  fs::create_symlink(dir_ / "user_secrets.copy", captures / "Game" / "link.mp4");
  struct Case {
    const char* what;
    std::string path;
    bool notAClip = true;  // else: the core could not be asked
  };
  const std::vector<Case> cases = {
      {"a file outside", (dir_ / "user_secrets.copy").string()},
      {"climbing out", (captures / "Game" / ".." / ".." / "user_secrets.copy").string()},
      {"a link to a file outside", (captures / "Game" / "link.mp4").string()},
      {"a folder beside with the same start", (dir_ / "Capturesque" / "clip.mp4").string()},
      {"a folder inside", (captures / "Game").string()},
      {"a missing file", (captures / "none.mp4").string()},
      {"the core not asked", (captures / "Game" / "clip.mp4").string(), false},
  };
  for (const auto& k : cases) {
    // Has to be the last case, because coreReachable_ is not set back. Its clip is a proper one,
    // so the refusal can only come from the folder not being known, and that error must differ
    // from ErrNotAClip.
    if (!k.notAClip) {
      std::lock_guard lock(captureMu_);
      coreReachable_ = false;
    }
    auto [response, err] = users->UploadClip({"clip-1", "youtube", k.path, "t", "d", ""});
    ASSERT_TRUE(err) << k.what;
    EXPECT_EQ(err->Is(ErrNotAClip()), k.notAClip) << k.what << ": " << err->Text();
  }
  EXPECT_EQ(provider_.UploadRequests(), 0u) << "nothing was sent";
}

TEST_F(UserServiceYoutubeUploader, RefusedBeforeAnyReportOrRequest) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder");
  const std::string empty = Clip(0, "empty.mp4");
  const std::string clip = Clip(1000);
  struct Case {
    std::string path;
    std::string key;
    int64_t user;
    std::string error;
  };
  const std::vector<Case> cases = {
      {empty, "youtube", 1, "file " + empty + " is empty"},
      // Opening a FIFO for reading would wait for a writer.
      {(dir_ / "fifo").string(), "youtube", 1, "file " + (dir_ / "fifo").string() + " is not a regular file"},
      {(dir_ / "folder").string(), "youtube", 1, "file " + (dir_ / "folder").string() + " is not a regular file"},
      {"/dev/null", "youtube", 1, "file /dev/null is not a regular file"},
      {(dir_ / "none.mp4").string(), "youtube", 1, "open " + (dir_ / "none.mp4").string() + ": no such file or directory"},
      {clip, "vimeo", 1, "Could not find upload service with name vimeo"},
      {clip, "YouTube", 1, "Could not find upload service with name YouTube"},
      // Never linked: the empty stored token does not decode.
      {clip, "youtube", 2, "oauth2: empty token"},
  };
  // Each refusal comes as an error with an empty response and without a report, so listeners never
  // hear of an upload that did not start.
  for (const Case& c : cases) {
    auto [response, err] = Upload(c.path, "", c.key, c.user);
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err->Text(), c.error);
    EXPECT_EQ(response.StatusCode, 0);
    EXPECT_EQ(response.Url, "");
    EXPECT_TRUE(relay_->Take().empty()) << c.error;
  }
  // A malformed stored token, and no client document, also fail before any report.
  settings_->values[std::make_pair(int64_t{3}, std::string("UPLOAD_AUTH_youtube"))] = "{not json";
  auto [malformed, malformedErr] = Upload(clip, "", "youtube", 3);
  EXPECT_TRUE(malformedErr);
  youtubeSettings noDocument = provider_.Settings();
  noDocument.clientDocument.clear();
  // The clip and the token of user 1 are both good, so the missing client document is the only
  // cause left.
  linkedAccountService unconfigured(settings_, nullptr, std::make_shared<youtubeUploader>(noDocument, webSignInOptions{}),
                                    relay_);
  auto [none, noneErr] = unconfigured.UploadClip(1, {"c", "youtube", clip, "", "", ""});
  ASSERT_TRUE(noneErr);
  EXPECT_TRUE(base::strings::HasPrefix(noneErr->Text(), "Unable to parse client secret file to config: "));
  EXPECT_TRUE(relay_->Take().empty());
  EXPECT_EQ(provider_.UploadRequests(), 0u);
  EXPECT_EQ(Stored(1), Token("at-1", clock_.Now().Add(base::kHour)));
}

TEST_F(UserServiceYoutubeUploader, ServiceRefusalsAreAnswersOtherFailuresErrors) {
  // 600000 bytes need three chunks; the cases that fail midway step in at the second, with 262144
  // bytes held, which is 43 percent.
  const std::string clip = Clip(600000);
  using web::testing::ScriptedResponse;
  // Tells two kinds of failure apart: an HTTP refusal fills status and reason and leaves err
  // empty, while a broken exchange, such as a missing Location or a dropped connection, gives an
  // error with status 0. Both end in step 3.
  struct Case {
    std::string name;
    std::optional<ScriptedResponse> start;      // the POST's answer
    std::optional<ScriptedResponse> secondPut;  // the second PUT's answer
    int64_t status;
    std::string reason;
    bool error;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"403 with a reason",
       ScriptedResponse{.status = 403,
                        .body = R"({"error":{"code":403,"message":"m","errors":[{"reason":"quotaExceeded"},{"reason":"second"}]}})"},
       std::nullopt, 403, "quotaExceeded", false, {"0:0", "3:0"}},
      {"a record without errors, mid-upload", std::nullopt,
       ScriptedResponse{.status = 400, .body = R"({"error":{"code":400,"message":"bad"}})"}, 400, "", false,
       {"0:0", "0:43", "3:0"}},
      {"an answer that is no record", std::nullopt, ScriptedResponse{.status = 503, .body = "<html>busy</html>"}, 503, "",
       false, {"0:0", "0:43", "3:0"}},
      {"no upload address", ScriptedResponse{.status = 200}, std::nullopt, 0, "", true, {"0:0", "3:0"}},
      {"the connection drops", std::nullopt, ScriptedResponse{.dropConnection = true}, 0, "", true, {"0:0", "0:43", "3:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(provider_.mu);
      // Leftover bytes of the case before would make the first PUT fail as badRange.
      provider_.received.clear();
      provider_.startAnswer = c.start;
      // Every PUT after the first gets the case's answer (a dropped connection may be tried
      // again by the client).
      provider_.onPut = [answer = c.secondPut, n = 0](int) mutable -> std::optional<ScriptedResponse> {
        // n is counted here because the number passed in runs on over all cases; the new lambda of
        // each case starts at 0.
        if (++n >= 2) return answer;
        return std::nullopt;
      };
    }
    auto [response, err] = Upload(clip);
    EXPECT_EQ(err.has_value(), c.error) << (err ? err->Text() : "");
    EXPECT_EQ(response.StatusCode, c.status);
    EXPECT_EQ(response.ReasonForError, c.reason);
    EXPECT_EQ(response.Url, "");
    auto reports = relay_->Take();
    EXPECT_EQ(StepsOf(reports), c.steps);
    for (const auto& r : reports) EXPECT_EQ(r.Id, "clip-9");
  }
  // Nothing of a failed upload is stored.
  EXPECT_EQ(Stored(1), Token("at-1", clock_.Now().Add(base::kHour)));
}

TEST_F(UserServiceYoutubeUploader, PrivacyChunksResumeAndTheTokenAfterwards) {
  // A relative upload address; the service holds less than was sent once, and the rest is sent
  // again from where it stopped.
  provider_.relativeLocation = true;
  std::atomic<bool> dropped = false;
  provider_.OnPut([&](int put) -> std::optional<web::testing::ScriptedResponse> {
    // The second PUT carries bytes 262144-299999 but is answered as if nothing of it arrived, so
    // the uploader must send the same range again.
    if (put != 2) return std::nullopt;
    dropped = true;
    return web::testing::ScriptedResponse{.status = 308, .headers = {{"Range", "bytes=0-262143"}}};
  });
  const std::string clip = Clip(300000);
  auto [response, err] = Upload(clip, "private");
  ASSERT_FALSE(err) << err->Text();
  EXPECT_TRUE(dropped);
  EXPECT_EQ(response.Url, "https://watch.test/watch?v=vid-1");
  // 262144 of 300000 is 87 percent, reported twice because the second PUT added nothing.
  EXPECT_EQ(StepsOf(relay_->Take()), (std::vector<std::string>{"0:0", "0:87", "0:87", "0:100", "2:100"}));
  {
    std::lock_guard lock(provider_.mu);
    EXPECT_EQ(provider_.contentRanges,
              (std::vector<std::string>{"bytes 0-262143/300000", "bytes 262144-299999/300000", "bytes 262144-299999/300000"}));
    EXPECT_EQ(nlohmann::json::parse(provider_.metadata)["status"]["privacyStatus"], "private");
    EXPECT_TRUE(provider_.received == Bytes(300000));
  }
  // The token the upload ended with is stored, renewed or not.
  EXPECT_EQ(oauth2UnserializeToken(Stored(1))->accessToken, "at-1");
  EXPECT_EQ(provider_.RefreshGrants(), 0u);

  // The token expires as the last chunk is taken and cannot be renewed: the upload still counts,
  // the old token stays, and the failure is logged.
  {
    std::lock_guard lock(provider_.mu);
    provider_.received.clear();
    provider_.refuseRefresh = true;
    // Assigned directly, since OnPut would lock mu a second time.
    provider_.onPut = [this](int) -> std::optional<web::testing::ScriptedResponse> {
      // The clock goes from 11:00 to 13:00, and the token ended at 12:00. The clip fits in one
      // PUT, so no later upload request needs the token, and the refused renewal first shows once
      // the upload is already complete.
      clock_.Set(clock_.Now().Add(2 * base::kHour));
      return std::nullopt;
    };
  }
  const std::string before = Stored(1);
  auto [last, lastErr] = Upload(Clip(1000, "small.mp4"));
  ASSERT_FALSE(lastErr) << lastErr->Text();
  EXPECT_EQ(last.StatusCode, 200);
  EXPECT_EQ(last.Url, "https://watch.test/watch?v=vid-1");
  EXPECT_EQ(StepsOf(relay_->Take()), (std::vector<std::string>{"0:0", "0:100", "2:100"}));
  EXPECT_EQ(Stored(1), before);
  EXPECT_TRUE(logger_->Contains("Error refreshing token: oauth2: cannot fetch token: 400: invalid_grant"));

  // An expired token that cannot be renewed fails the upload at its first request.
  auto [expired, expiredErr] = Upload(Clip(1000, "small.mp4"));
  // The clock still stands at 13:00 and refuseRefresh is still set, so the renewal that the POST
  // needs fails.
  ASSERT_TRUE(expiredErr);
  EXPECT_NE(expiredErr->Text().find("oauth2: cannot fetch token: 400"), std::string::npos) << expiredErr->Text();
  EXPECT_EQ(expired.StatusCode, 0);
  EXPECT_EQ(StepsOf(relay_->Take()), (std::vector<std::string>{"0:0", "3:0"}));
}

TEST_F(UserServiceYoutubeUploader, AStalledServiceTimesOutTheRequest) {
  // Far below the 1500 ms that the provider sleeps, so the PUT runs into this limit after the POST
  // went through.
  uploader_->requestTimeout = 300 * base::kMillisecond;
  provider_.OnPut([](int) -> std::optional<web::testing::ScriptedResponse> {
    // Sleeps with mu held, as Answer calls onPut under it; locking mu in the test body would wait
    // for the sleep to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return std::nullopt;
  });
  auto [response, err] = Upload(Clip(1000));
  ASSERT_TRUE(err);
  EXPECT_EQ(response.StatusCode, 0);
  EXPECT_EQ(StepsOf(relay_->Take()), (std::vector<std::string>{"0:0", "3:0"}));
}

}  // namespace youtube_upload_test
}  // namespace tova::user::userservice
