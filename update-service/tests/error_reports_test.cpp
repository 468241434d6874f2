/*
 * Makes real errorReportingService objects on a temporary folder and sends their reports to a test
 * ingest, whose recorded requests are then examined. Tests write guid.json and version.json first,
 * then call Make, capture, and wait by WaitForRequests or Flush before they look at the requests.
 * The clock stands still and the sampling draw is fixed, so the number of reports that pass is
 * exact.
 */
#include "update-service/error_reports/error_reports.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shared/sentry/testing/ingest.h"

namespace update_service::error_reports {
namespace error_reports_test {

namespace fs = std::filesystem;

class UpdateServiceErrorReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs in separate folders.
    dir = fs::temp_directory_path() / ("us-reports-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // Only the folders are made. A test that puts no files there gets the fallbacks for a missing
    // GUID and version.
    fs::create_directories(dir / "data" / "shared");
    fs::create_directories(dir / "install");
  }
  void TearDown() override { fs::remove_all(dir); }
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // next call reads it.
  void Put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  config::configService Config(bool dev) {
    config::Values v;
    v.dataPath = (dir / "data").string();
    v.installPath = (dir / "install").string();
    v.devMode = dev;
    return config::configService(v);
  }
  // A draw of 0.0 lies below the rate of 0.01 and passes; 0.5 doesn't.
  std::shared_ptr<errorReportingService> Make(bool dev, double draw = 0.0) {
    Options o;
    o.dsn = ingest.Dsn("0123456789abcdef0123456789abcdef", 7);
    o.appName = "Update Service";
    o.http = ingest.Http();
    // With the time fixed the bucket gains no tokens, so each service has exactly its first 50 to
    // spend.
    o.clock = [] { return std::chrono::steady_clock::time_point{}; };
    o.random = [draw] { return draw; };
    // This configuration ends with Make while the service lives on, so the service must keep
    // copies of what it needs from it.
    config::configService config = Config(dev);
    auto made = errorReportingService::New(config, std::move(o));
    EXPECT_TRUE(made) << made.error().Text();
    return *made;
  }

  fs::path dir;
  sentry::testing::Ingest ingest;
};

TEST_F(UpdateServiceErrorReports, ProductionSendsWithItsTagsAndRelease) {
  Put(dir / "data" / "shared" / "guid.json", R"({"guid":"g-42"})");
  Put(dir / "install" / "version.json", R"({"version":"5.1.0"})");
  auto reports = Make(false);
  EXPECT_TRUE(reports->ReportingEnabled());
  EXPECT_NE(reports->CaptureError(base::Error("Checksum validation failed: Checksums do not match"),
                                  {{"GUID", "replaced"}, {"AppName", "not kept"}, {"Extra", "x"}}),
            "");
  // Reports are sent in the background. Without the wait, and the ASSERT on it, Requests()[0]
  // might not exist yet.
  ASSERT_TRUE(ingest->WaitForRequests(1));
  auto event = sentry::testing::EventOf(ingest->Requests()[0].body);
  EXPECT_EQ(event["release"], "tova@5.1.0");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["server_name"], "N/A");
  EXPECT_EQ(event["level"], "error");
  // The user's id still comes from guid.json, although the caller's tag replaces GUID below.
  EXPECT_EQ(event["user"]["id"], "g-42");
  // The caller's tags may replace the two before them; AppName is set last.
  EXPECT_EQ(event["tags"]["GUID"], "replaced");
  EXPECT_EQ(event["tags"]["TovaVersion"], "5.1.0");
  EXPECT_EQ(event["tags"]["Extra"], "x");
  EXPECT_EQ(event["tags"]["AppName"], "Update Service");
  EXPECT_NE(ingest->Requests()[0].body.find("Checksum validation failed: Checksums do not match"), std::string::npos);
}

TEST_F(UpdateServiceErrorReports, DevNeverSendsAndTheFiftyFirstIsDropped) {
  auto dev = Make(true);
  EXPECT_FALSE(dev->ReportingEnabled());
  EXPECT_EQ(dev->Environment(), "development");
  // Has its own service and bucket, so this call takes nothing from the 50 tokens of the next one.
  EXPECT_EQ(dev->CaptureError(base::Error("failure"), {}), "");

  auto production = Make(false);
  // Values that are not errors spend their token too.
  EXPECT_EQ(production->CapturePanic("not an error", std::any(std::string("text")), {}), "");
  // CapturePanic took the first token, so these 49 calls take the rest: 1 + 49 = 50. The next call
  // finds the bucket empty.
  for (int i = 1; i < 50; ++i) EXPECT_NE(production->CaptureError(base::Error("report"), {}), "") << i;
  EXPECT_EQ(production->CaptureError(base::Error("the 51st"), {}), "");
  EXPECT_TRUE(production->Flush(10 * base::kSecond));
  // 49 and not 50, because the panic value held no base::Error. It also shows that the `dev`
  // service sent nothing.
  EXPECT_EQ(ingest->Requests().size(), 49u);
  auto bad = errorReportingService::New(Config(false), Options{.dsn = "not a dsn"});
  ASSERT_FALSE(bad);
  // rfind from position 0 tests for a prefix; the rest is the client's own text and isn't fixed
  // here.
  EXPECT_EQ(bad.error().Text().rfind("unable to create Tova sentry client: ", 0), 0u) << bad.error().Text();
}

TEST_F(UpdateServiceErrorReports, SamplingDropsMostReports) {
  auto reports = Make(false, 0.5);
  EXPECT_EQ(reports->CaptureError(base::Error("sampled out"), {}), "");
  // The flush comes first, so that an empty list means nothing was sent rather than not sent yet.
  EXPECT_TRUE(reports->Flush(10 * base::kSecond));
  EXPECT_TRUE(ingest->Requests().empty());
}

TEST_F(UpdateServiceErrorReports, IdentifierAndVersionFiles) {
  struct Case {
    const char* what;
    // An unset text means that the file isn't written at all.
    std::optional<std::string> guid, version;
    std::string wantGuid, wantVersion;
  };
  // For the version an unreadable file ("Unavailable") differs from a missing key (empty); for the
  // GUID both give an empty text.
  const std::vector<Case> cases = {
      {"both missing", std::nullopt, std::nullopt, "", "Unavailable"},
      {"guid.json an array", R"(["g-1"])", R"({"version":"1.2.3"})", "", "1.2.3"},
      {"keys missing", R"({"other":"x"})", R"({"other":"x"})", "", ""},
      {"not JSON", "guid", "{", "", "Unavailable"},
      {"both there", R"({"guid":"g-7"})", R"({"version":"4.0"})", "g-7", "4.0"},
  };
  for (const auto& c : cases) {
    // The folder is shared by all cases, so files of the case before must go first, or "missing"
    // would find them.
    fs::remove(dir / "data" / "shared" / "guid.json");
    fs::remove(dir / "install" / "version.json");
    if (c.guid) Put(dir / "data" / "shared" / "guid.json", *c.guid);
    if (c.version) Put(dir / "install" / "version.json", *c.version);
    config::configService config = Config(false);
    EXPECT_EQ(retrieveGUID(config, ioutils::Default()), c.wantGuid) << c.what;
    EXPECT_EQ(retrieveAppVersion(config, ioutils::Default()), c.wantVersion) << c.what;
  }
  // Uses the files the last case left behind, hence version 4.0; a case added after it changes
  // this result.
  auto reports = Make(false);
  EXPECT_EQ(reports->Version(), "4.0");
  fs::remove(dir / "install" / "version.json");
  // A new service is needed: the version is kept when the service is made, so the first one would
  // still report 4.0.
  auto unavailable = Make(false);
  EXPECT_NE(unavailable->CaptureError(base::Error("x"), {}), "");
  ASSERT_TRUE(ingest->WaitForRequests(1));
  auto event = sentry::testing::EventOf(ingest->Requests()[0].body);
  EXPECT_EQ(event["release"], "tova@Unavailable");
  EXPECT_EQ(event["tags"]["TovaVersion"], "Unavailable");
}

}  // namespace error_reports_test
}  // namespace update_service::error_reports
