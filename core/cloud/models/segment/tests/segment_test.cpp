// The installation report against a loopback DNS server and a loopback HTTPS analytics fake.
#include "core/cloud/models/segment/segment.h"

#include <gtest/gtest.h>

#include "core/config/fake.h"
#include "lib/base/encoding.h"
#include "lib/web/testing/testing.h"
#include "shared/dynamic_config/dynamic_config.h"
#include "shared/dynamic_config/testing/dns_fake.h"

namespace core_segment_test {

namespace seg = core::cloud::models::segment;
using nlohmann::json;

struct Fixture {
  std::unique_ptr<dynamic_config::testing::DnsFake> dns = std::move(*dynamic_config::testing::DnsFake::Start());
  std::unique_ptr<web::testing::TestServer> analytics = std::move(*web::testing::TestServer::Start());
  core::config::FakeConfig config;
  Fixture() {
    dynamic_config::SetNameServer("127.0.0.1", dns->Port());
    seg::ResetHttpsRequirementForTesting();
    seg::SetSettingsForTesting(kDomains);
  }
  ~Fixture() {
    dynamic_config::SetNameServer("", 0);
    seg::ResetHttpsRequirementForTesting();
    seg::SetSettingsForTesting(std::nullopt);
  }
  static inline const seg::Settings kDomains{"example.test", "beta.example.test", "test.example.test", "analytics.", ""};
  seg::Options Trust() const { return {.trustedCertificate = analytics->CertificatePem()}; }
  std::string Endpoint() const { return analytics->Url("/"); }  // https://127.0.0.1:<port>/
  std::vector<json> Messages() const {
    std::vector<json> out;
    for (const auto& r : analytics->Requests()) {
      const json body = json::parse(r.body);
      for (const auto& m : body["batch"]) out.push_back(m);
    }
    return out;
  }
};

TEST(CoreSegment, TheEnvironmentNamesTheRecord) {
  Fixture f;
  EXPECT_EQ(seg::RecordName(true, false), "legacy._segment._tcp.example.test");
  EXPECT_EQ(seg::RecordName(true, true), "legacy._segment._tcp.beta.example.test");
  EXPECT_EQ(seg::RecordName(false, false), "legacy._segment._tcp.test.example.test");
  EXPECT_EQ(seg::RecordName(false, true), "legacy._segment._tcp.test.example.test");
  EXPECT_EQ(seg::HostWhitelist().back(), "127.0.0.1");

  f.config.DBEnv = "production";
  f.config.PreRelease = true;
  f.dns->SetRecords({{"writekey=K"}, {"endpoint=" + f.Endpoint()}});
  ASSERT_TRUE(seg::update(f.config, f.Trust()).has_value());
  EXPECT_EQ(f.dns->Asked().back(), "legacy._segment._tcp.beta.example.test.");
}

TEST(CoreSegment, InProductionAnHttpEndpointIsRefusedInTestItIsAccepted) {
  Fixture f;
  f.config.DBEnv = "production";
  f.dns->SetRecords({{"writekey=K"}, {"endpoint=http://127.0.0.1:8443"}});
  auto refused = seg::update(f.config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "Endpoint http://127.0.0.1:8443 does not have required scheme 'https' from legacy._segment._tcp.example.test");
  f.config.DBEnv = "test";
  auto accepted = seg::update(f.config);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().Text();
  // The requirement stays lifted for the rest of the process.
  f.config.DBEnv = "production";
  EXPECT_TRUE(seg::update(f.config).has_value());
}

TEST(CoreSegment, SetUpFailuresNameTheirCause) {
  const std::string test = "legacy._segment._tcp.test.example.test";
  struct Case {
    std::vector<dynamic_config::testing::DnsFake::Record> records;
    std::string error;  // empty: a client is made
  };
  const Case cases[] = {
      {{{"endpoint=https://127.0.0.1/"}}, "Expected a writekey from config"},
      {{{"writekey=K"}, {"endpoint"}}, "Received incomplete endpoint '' from " + test},
      {{{"writekey=K"}}, "Received incomplete endpoint '' from " + test},
      {{{"writekey=K"}, {"endpoint=127.0.0.1/v1"}}, "Received incomplete endpoint '127.0.0.1/v1' from " + test},
      {{{"writekey=K"}, {"endpoint=https://127.0.0.1:84x3"}}, "Received malformed endpoint 'https://127.0.0.1:84x3' from " + test},
      {{{"writekey=K"}, {"endpoint=https://127.0.0.1/a b"}}, "Received malformed endpoint 'https://127.0.0.1/a b' from " + test},
      {{{"writekey=K"}, {"endpoint=https://ingest.evil.example:443/"}},
       "Endpoint https://ingest.evil.example:443/ hostname 'ingest.evil.example' is not in the whitelist for " + test},
      {{{"writekey=K"}, {"endpoint=https://127.0.0.1:8443"}}, ""},  // whitelisted host with a port
      {{{"writekey=K"}, {"endpoint=https://analytics.example.test"}}, ""},
      {{}, "Error fetching dynamic config: lookup " + test + ": "},  // prefix: the resolver's reason follows
  };
  for (const auto& c : cases) {
    Fixture f;
    f.dns->SetRecords(c.records);
    auto made = seg::update(f.config);
    if (c.error.empty()) {
      EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().Text());
      continue;
    }
    ASSERT_FALSE(made) << c.error;
    EXPECT_TRUE(made.error().Text().starts_with(c.error)) << made.error().Text();
  }
}

core::cloud::InstallationInfo Record(bool loggedIn) {
  core::cloud::InstallationInfo info;
  info.GUID = "guid-1";
  info.User.LoggedIn = loggedIn;
  info.User.Uuid = "user-uuid";
  info.AppVersion = "4.0.1";
  info.Platform = "darwin";
  info.Locale = "en_US";
  info.AutoStartup = true;
  info.DownloadBeforeNotify = true;
  for (const char* name : {"K70", "M65"}) {
    core::cloud::DeviceInfo d;
    d.Device = name;
    d.FullName = std::string("Kelvara ") + name;
    d.ProductId = 0xFFF1;
    d.UniqueId = std::string("u-") + name;
    d.NumberOfConfigs = 2;
    d.Connected = true;
    d.FirstConnectionTime.value = base::Time::FromUnix(1'700'000'000);
    info.Devices.push_back(d);
  }
  info.Applications = {"Game One"};
  return info;
}

TEST(CoreSegment, ALoggedOutReportIsAnonymousWithoutAliasOrBoundApplications) {
  Fixture f;
  // The first of two write keys wins, whatever its letter case.
  f.dns->SetRecords({{"WriteKey=FirstKey"}, {"writekey=SecondKey"}, {"endpoint=" + f.Endpoint()}});
  ASSERT_TRUE(seg::SendInstallInfo(Record(false), f.config, f.Trust()));
  ASSERT_FALSE(f.analytics->Requests().empty());
  EXPECT_EQ(f.analytics->Requests()[0].Header("Authorization"), "Basic " + base::Base64::Std().Encode("FirstKey:"));
  auto messages = f.Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0]["type"], "identify");
  EXPECT_EQ(messages[0]["traits"], json({{"drevon_platform", "darwin"},
                                         {"drevon_locale", "en_US"},
                                         {"drevon_app_version", "4.0.1"},
                                         {"drevon_autostart", true},
                                         {"drevon_notifications_disabled", false},
                                         {"drevon_download_before_notify", true},
                                         {"drevon_guid", "guid-1"}}));
  EXPECT_EQ(messages[1]["event"], "Drevon In Use");
  EXPECT_EQ(messages[1]["properties"]["guid"], "guid-1");
  EXPECT_EQ(messages[2]["event"], "Device Connected");
  EXPECT_EQ(messages[2]["properties"], json({{"device", "K70"},
                                             {"full_name", "Kelvara K70"},
                                             {"product_id", 0xFFF1},
                                             {"unique_id", "u-K70"},
                                             {"firmware", ""},
                                             {"number_of_configs", 2},
                                             {"hidden", false},
                                             {"connected", true},
                                             {"drevon_guid", "guid-1"},
                                             {"first_connection_time", "2023-11-14T22:13:20Z"}}));
  EXPECT_EQ(messages[3]["properties"]["device"], "M65");
  for (const auto& m : messages) {
    EXPECT_EQ(m["anonymousId"], "guid-1");
    EXPECT_FALSE(m.contains("userId"));
  }
}

TEST(CoreSegment, ALoggedInReportAliasesTheInstallationAndBindsItsApplications) {
  Fixture f;
  f.dns->SetRecords({{"writekey=K"}, {"endpoint=" + f.Endpoint()}});
  ASSERT_TRUE(seg::SendInstallInfo(Record(true), f.config, f.Trust()));
  auto messages = f.Messages();
  std::vector<std::string> kinds;
  for (const auto& m : messages) {
    kinds.push_back(m["type"] == "track" ? m["event"].get<std::string>() : m["type"].get<std::string>());
    EXPECT_EQ(m["userId"], "user-uuid");
    EXPECT_FALSE(m.contains("anonymousId"));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"identify", "alias", "Drevon In Use", "Device Connected",
                                             "Device Connected", "Application Bound To Device"}));
  EXPECT_EQ(messages[1]["previousId"], "guid-1");
  EXPECT_EQ(messages[5]["properties"], json({{"name", "Game One"}, {"drevon_guid", "guid-1"}}));
}

TEST(CoreSegment, WithoutADomainNothingIsLookedUpOrSent) {
  Fixture f;
  seg::SetSettingsForTesting(seg::Settings{.relayHostPrefix = "analytics."});
  f.dns->SetRecords({{"writekey=K"}, {"endpoint=" + f.Endpoint()}});
  for (const char* env : {"production", "development"}) {
    f.config.DBEnv = env;
    EXPECT_TRUE(seg::SendInstallInfo(Record(true), f.config, f.Trust())) << env;
  }
  EXPECT_TRUE(f.dns->Asked().empty());
  EXPECT_TRUE(f.analytics->Requests().empty());
  // No relay host is listed for a domain that is not set.
  for (const std::string& host : seg::HostWhitelist()) EXPECT_NE(host, "analytics.");
}

TEST(CoreSegment, ASetUpFailureSendsNothing) {
  Fixture f;
  f.dns->SetRecords({{"endpoint=" + f.Endpoint()}});
  auto st = seg::SendInstallInfo(Record(true), f.config, f.Trust());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Expected a writekey from config");
  EXPECT_TRUE(f.analytics->Requests().empty());
}

}  // namespace core_segment_test
