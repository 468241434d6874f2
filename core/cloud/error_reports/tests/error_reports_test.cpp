/*
 * Runs a real ErrorReports against an HTTP ingest inside the test process and reads back what
 * arrived. The fixture hands its fakes and a fixed sampling draw to Init, installs the reporter
 * process-wide and decodes the received requests into events. The fakes are shared with the
 * reporter, so a test can change the signed-in user between captures, while version and GUID
 * faults are set before Make. The last test swaps in a recording reporter instead, to follow a
 * panic from the guard through the hook.
 */
#include "core/cloud/error_reports/error_reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <map>
#include <stdexcept>

#include "core/config/config.h"
#include "core/config/fake.h"
#include "core/device/device_connection_errors/device_init_error.h"
#include "core/models/user/user.h"
#include "core/utils/version/version.h"
#include "lib/base/file.h"
#include "lib/base/log.h"
#include "shared/panicprotection/panicprotection.h"
#include "shared/sentry/testing/ingest.h"

namespace core::cloud::error_reports {
namespace core_error_reports_test {

using sentry::testing::EventOf;

// Adds a settable sampling switch to the shared fake; DBEnv and PreRelease are inherited from it.
class Config final : public core::config::FakeConfig {
 public:
  bool ShouldSampleAllErrors() const override { return SampleAll; }
  bool SampleAll = false;
};

class Versions final : public core::utils::version::IVersionUtils {
 public:
  base::Result<std::string> AppVersion() override {
    // An empty version string doubles as the failure switch, so a test calls version.clear() to
    // make the lookup fail.
    if (version.empty()) return base::Fail("AppVersion not available");
    return version;
  }
  base::Result<std::string> GuidInfo() override {
    // Checked before guidFails, so it wins when both are set. The error carries ENOENT, which is
    // what lets the reporter tell an absent file from the plain failure below.
    if (guidMissing) return base::Fail(base::PathError("open", "/data/shared/data/guid.json", ENOENT));
    if (guidFails) return base::Fail("no guid.json");
    return guid;
  }
  base::Status SaveGuidInfo(std::string_view) override { return {}; }
  std::string FirmwareVersion(int64_t) override { return {}; }
  std::string FirmwareFilePath(int64_t) override { return {}; }
  std::string version = "3.4.5";
  std::string guid = "install-guid";
  bool guidFails = false;
  bool guidMissing = false;  // a first start's: the file is not written yet
};

class Users final : public core::models::user::ServiceInterface {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    // The fail flag takes precedence over whatever user is set.
    if (fail) return base::Fail("hub down");
    return user;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
  core::models::user::User user;
  bool fail = false;
};

// A reporter installed as the process-wide one, sending to a loopback ingest.
class CoreErrorReports : public ::testing::Test {
 protected:
  // The reporter slot is process-wide, so without this the next test would start with this test's
  // reporter installed.
  void TearDown() override { SetReporter(nullptr); }

  // The default draw of 0.0 falls under both rates used here, 0.01 and 1.0, so nothing is lost to
  // sampling unless a test asks for it. A draw of 0.5 is dropped at 0.01.
  std::shared_ptr<ErrorReports> Make(const std::string& env, bool preRelease = false, bool sampleAll = false,
                                     double draw = 0.0) {
    auto config = std::make_shared<Config>();
    config->DBEnv = env;
    config->PreRelease = preRelease;
    config->SampleAll = sampleAll;
    auto reports = std::make_shared<ErrorReports>();
    InitOptions o;
    o.config = config;
    o.version = versions_;
    // The lambda holds the same Users object as the fixture, so changes to users_ after Make still
    // show in later captures.
    o.users = [u = users_] { return u; };
    o.dsn = ingest_.Dsn("0123456789abcdef0123456789abcdef", 4);
    // The devices whose panics may be sent; the tests use 99 as one outside the set.
    o.devices = std::set<std::string>{"305402420", "305402421"};
    o.http = ingest_.Http();
    o.random = [draw] { return draw; };
    o.flushTimeout = 10 * base::kSecond;
    reports->Init(std::move(o));
    SetReporter(reports);
    return reports;
  }
  // Both tags are needed to pass the reporter's filter: the mark of a connection panic and a
  // device from the list.
  static Tags DeviceConnectionPanic(const std::string& device) {
    return {{"isDeviceConnectionPanicv2", "true"}, {"device", device}};
  }
  // Decodes each request body as one event, in the order the ingest holds them. It does no waiting
  // of its own, so a request has to have arrived before this is called.
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : ingest_->Requests()) out.push_back(EventOf(r.body));
    return out;
  }

  sentry::testing::Ingest ingest_;
  std::shared_ptr<Versions> versions_ = std::make_shared<Versions>();
  std::shared_ptr<Users> users_ = std::make_shared<Users>();
};

TEST_F(CoreErrorReports, EnvironmentAndSamplingFollowTheConfiguration) {
  struct Case {
    std::string env;
    bool preRelease, sampleAll;
    std::string environment;
    bool enabled;
    double rate;
  };
  // A pre-release build reports as staging whatever its DBEnv: production with preRelease gives
  // "staging". DBEnv "staging" without preRelease gives "default", the one row with reporting off.
  // sampleAll only moves the rate from 0.01 to 1.0.
  const Case cases[] = {
      {"production", true, false, "staging", true, 0.01},
      {"staging", false, false, "default", false, 0.01},
      {"staging", true, true, "staging", true, 1.0},
      {"development", false, false, "development", true, 0.01},
      {"production", false, true, "production", true, 1.0},
      {"test", false, false, "test", true, 0.01},
  };
  for (const auto& c : cases) {
    auto reports = Make(c.env, c.preRelease, c.sampleAll);
    SCOPED_TRACE(c.env + (c.preRelease ? " pre-release" : ""));
    EXPECT_TRUE(reports->Initialized());
    EXPECT_EQ(reports->Environment(), c.environment);
    EXPECT_EQ(reports->ReportingEnabled(), c.enabled);
    EXPECT_EQ(reports->SampleRate(), c.rate);
  }
  // Reporting off: nothing is built, whatever the tags.
  auto off = Make("staging");
  // The tags name a listed device and the draw is 0.0, so only the disabled environment can
  // account for the empty id.
  EXPECT_EQ(off->CapturePanic("panic", base::Error("x"), DeviceConnectionPanic("305402420")), "");
  EXPECT_EQ(off->CaptureError(base::Error(""), {}), "") << "an empty error is nothing to report";

  // Without a configuration reporting is off.
  core::config::SetForTesting(nullptr);
  auto bare = std::make_shared<ErrorReports>();
  // config stays unset, and the process-wide one was just cleared, so Init finds no configuration
  // from either place.
  InitOptions o;
  o.version = versions_;
  o.dsn = "";
  bare->Init(std::move(o));
  EXPECT_EQ(bare->Environment(), "default");
  EXPECT_FALSE(bare->ReportingEnabled());

  // Sampled out at 0.01.
  auto sampled = Make("production", false, false, 0.5);
  // Environment and tags would let this through; the draw of 0.5 against the rate of 0.01 is what
  // stops it.
  EXPECT_EQ(sampled->CapturePanic("panic", base::Error("x"), DeviceConnectionPanic("305402420")), "");
  // Covers the whole test: none of the reporters built above has sent anything either.
  EXPECT_TRUE(ingest_->Requests().empty());
}

TEST_F(CoreErrorReports, MalformedDsnLeavesReportingOffWithoutPrintingTheKey) {
  auto reports = std::make_shared<ErrorReports>();
  auto config = std::make_shared<Config>();
  config->DBEnv = "production";
  InitOptions o;
  o.config = config;
  o.version = versions_;
  // Has a key but no host or project, so parsing fails while there is still a key that could leak
  // into the message.
  o.dsn = "https://secretkey@";
  ::testing::internal::CaptureStdout();
  reports->Init(std::move(o));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Make is bypassed because it always supplies a well-formed DSN, so the reporter is installed by
  // hand; TearDown still removes it.
  SetReporter(reports);
  EXPECT_FALSE(reports->Initialized());
  EXPECT_NE(out.find("error creating default sentry client: "), std::string::npos) << out;
  EXPECT_EQ(out.find("secretkey"), std::string::npos) << out;
  EXPECT_EQ(reports->CapturePanic("panic", base::Error("x"), DeviceConnectionPanic("305402420")), "");
}

TEST_F(CoreErrorReports, OnlyPanicsOfListedDevicesLeaveTheProcess) {
  auto reports = Make("production");
  users_->user.LoggedIn = true;
  users_->user.Uuid = "user-uuid";
  std::string id = reports->CapturePanic("Run-time panic in connect: boom", base::Error("boom"),
                                         DeviceConnectionPanic("305402420"));
  // Sentry event ids are 32 hexadecimal digits without dashes.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(reports->CapturePanic("other device", base::Error("boom"), DeviceConnectionPanic("99")), "");
  EXPECT_EQ(reports->CaptureErrorForDevice(base::Error("connect failed"), "305402420"), "")
      << "a device error is not a connection panic";
  EXPECT_EQ(reports->CaptureError(base::Error("firmware"), {}), "") << "no tags of the filter";

  auto events = Events();
  // Four captures were made and one request arrived, so the empty ids above really mean that
  // nothing was sent.
  ASSERT_EQ(events.size(), 1u);
  const auto& ev = events[0];
  EXPECT_EQ(ev["message"]["formatted"], "Run-time panic in connect: boom");
  EXPECT_EQ(ev["level"], "error");
  EXPECT_EQ(ev["release"], "tova@3.4.5");
  EXPECT_EQ(ev["environment"], "production");
  EXPECT_EQ(ev["server_name"], "N/A");
  EXPECT_EQ(ev["user"]["id"], "install-guid");
  // Compares the whole object, so an extra tag fails the test just as a missing one does.
  EXPECT_EQ(ev["tags"], (nlohmann::json{{"GUID", "install-guid"},
                                        {"DrevonVersion", "3.4.5"},
                                        {"UserId", "user-uuid"},
                                        {"isDeviceConnectionPanicv2", "true"},
                                        {"device", "305402420"}}));
  ASSERT_TRUE(ev.contains("threads"));
  EXPECT_TRUE(ev["threads"]["values"][0]["current"].get<bool>());
}

// A first start has no guid.json yet: that is no error; a file that cannot be read still is.
TEST_F(CoreErrorReports, AMissingGuidFileIsNoError) {
  for (bool missing : {true, false}) {
    versions_->guidMissing = missing;
    // Exactly one of the two faults is active in each round.
    versions_->guidFails = !missing;
    auto lines = std::make_shared<base::RecordingLogWriter>();
    // The filter has to be in place before Make, because the GUID lookup logs its error while the
    // reporter is being set up.
    base::DefaultLogger().AddFilter("guid-errors", base::LogLevel::kError, lines);
    auto reports = Make("development");
    // Pushes pending lines through to the recording writer before the filter goes and the messages
    // are compared.
    base::DefaultLogger().Flush();
    base::DefaultLogger().RemoveFilter("guid-errors");
    EXPECT_EQ(reports->Guid(), "Unavailable");
    EXPECT_EQ(lines->Messages(), missing ? std::vector<std::string>{}
                                         : std::vector<std::string>{"Error checking for app guid: no guid.json"});
  }
}

TEST_F(CoreErrorReports, TagsTakeTheCallersValuesAndMarkInitErrors) {
  versions_->guidFails = true;
  versions_->version.clear();
  auto reports = Make("development");
  EXPECT_EQ(reports->Guid(), "Unavailable");
  EXPECT_EQ(reports->Version(), "Unavailable");
  users_->user.LoggedIn = false;
  // The Uuid is set although LoggedIn is false, so the expected "Unavailable" proves that the
  // login state is checked and not just an empty Uuid.
  users_->user.Uuid = "signed-out-uuid";

  Tags callerGuid = DeviceConnectionPanic("305402421");
  callerGuid["GUID"] = "caller-guid";
  EXPECT_NE(reports->CapturePanic("caller guid", base::Error("x"), callerGuid), "");
  auto init = core::device::device_connection_errors::NewDeviceInitError("mouse", {0x1234}, base::Error("bad byte"));
  // The init error sits inside a "connecting" wrapper, so the reporter must search the error chain
  // to set isInitFunctionError.
  EXPECT_NE(reports->CapturePanic("init", base::Error::Wrap("connecting", init), DeviceConnectionPanic("305402421")), "");
  // Set after two captures have succeeded: the user is looked up per capture, and a failed lookup
  // must not stop the event.
  users_->fail = true;
  EXPECT_NE(reports->CapturePanic("user fails", base::Error("x"), DeviceConnectionPanic("305402421")), "");

  // Keyed by message so the checks don't depend on the order of arrival.
  std::map<std::string, nlohmann::json> byMessage;
  for (const auto& ev : Events()) byMessage[ev["message"]["formatted"].get<std::string>()] = ev;
  ASSERT_EQ(byMessage.size(), 3u);
  const auto& first = byMessage.at("caller guid");
  EXPECT_EQ(first["tags"]["GUID"], "caller-guid");
  // The caller's GUID replaces only the tag; the event's user id stays the reporter's own value.
  EXPECT_EQ(first["user"]["id"], "Unavailable");
  EXPECT_EQ(first["release"], "tova@Unavailable");
  EXPECT_EQ(first["tags"]["UserId"], "Unavailable") << "a user who is not logged in";
  EXPECT_FALSE(first["tags"].contains("isInitFunctionError"));
  EXPECT_EQ(byMessage.at("init")["tags"]["isInitFunctionError"], "true");
  EXPECT_EQ(byMessage.at("user fails")["tags"]["UserId"], "Unavailable");
}

TEST_F(CoreErrorReports, PanicUnderAGuardReachesTheReporter) {
  // Applies no filter and sends nothing, so what it records is exactly what the hook passed on.
  struct Recording final : IErrorReports {
    std::string CaptureError(const base::Error&, const Tags&) override { return {}; }
    std::string CaptureErrorForDevice(const base::Error&, const std::string&) override { return {}; }
    std::string CapturePanic(const std::string& message, const base::Error& err, const Tags& tags) override {
      messages.push_back(message);
      errors.push_back(err.Text());
      lastTags = tags;
      return "id";
    }
    bool ReportingEnabled() override { return true; }
    std::vector<std::string> messages, errors;
    Tags lastTags;
  };
  auto rec = std::make_shared<Recording>();
  SetReporter(rec);
  panicprotection::SetReportHook(std::make_shared<PanicReporter>());
  panicprotection::Flags flags = DeviceConnectionPanic("305402420");
  auto failed = panicprotection::detail::Guard([] { throw std::runtime_error("exploded"); }, "connect", false,
                                               panicprotection::ParentStack::OnThisTask(), &flags);
  // The hook is process-wide and TearDown clears only the reporter. It is removed before the
  // ASSERT lines, which would leave the test early on failure.
  panicprotection::SetReportHook(nullptr);
  // The guard catches the exception and hands it back as a value instead of letting it escape.
  ASSERT_TRUE(failed.has_value());
  ASSERT_EQ(rec->messages.size(), 1u);
  EXPECT_NE(rec->messages[0].find("exploded"), std::string::npos) << rec->messages[0];
  EXPECT_EQ(rec->lastTags, flags);
}

}  // namespace core_error_reports_test
}  // namespace core::cloud::error_reports
