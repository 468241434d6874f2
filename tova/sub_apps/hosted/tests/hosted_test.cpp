#include "tova/sub_apps/hosted/hosted.h"

#include <gtest/gtest.h>

namespace tova::sub_apps::hosted {
namespace tova_sub_apps_hosted_hosted_test {

TEST(HostedStub, EveryOperationLogsItsLineAndAnswersWithoutActing) {
  auto recorder = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("hosted_test", base::LogLevel::kInfo, recorder);
  Stub stub;
  auto notImplemented = [](const base::Status& s) { return !s && s.error().Is(ErrNotImplemented()); };
  EXPECT_TRUE(notImplemented(stub.AutoStartSubApplications()));
  stub.ShutdownSubApplications();
  EXPECT_TRUE(notImplemented(stub.EnableSubApp("glimSyncV2", {"-a", "-b"})));
  EXPECT_TRUE(notImplemented(stub.DisableSubApp("glimSyncV2")));
  EXPECT_FALSE(stub.IsSubAppRunning("drevon"));
  EXPECT_TRUE(notImplemented(stub.SetSubAppReady("drevon")));
  auto all = stub.GetAllSubAppData();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  auto one = stub.GetSubAppDataForSubApp("drevon");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Text(), "not implemented");
  auto endpoint = stub.GetSubAppEncryptedEndpoint("drevon");
  ASSERT_FALSE(endpoint);
  EXPECT_TRUE(notImplemented(stub.RegisterSubApp("drevon", {"127.0.0.1:1", "http://127.0.0.1:2", "", ""}, {"PEM"})));
  EXPECT_TRUE(notImplemented(stub.EnableSubAppFeature("murmel", "pro")));
  SubApplicationConfiguration config{"murmel", true, true, false, "Murmel", false, true};
  EXPECT_TRUE(notImplemented(stub.CreateSubApp(config)));
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("hosted_test");

  EXPECT_EQ(recorder->Messages(),
            (std::vector<std::string>{"STUB AutoStartSubApplications", "STUB ShutdownSubApplications",
                                      "STUB EnableSubApp glimSyncV2 [-a -b]", "STUB DisableSubApp glimSyncV2",
                                      "STUB IsSubAppRunning drevon", "STUB SetSubAppReady drevon",
                                      "STUB GetAllSubAppData", "STUB GetSubAppDataForSubApp drevon",
                                      "STUB GetSubAppEncryptedEndpoint drevon",
                                      "STUB RegisterSubApp drevon {127.0.0.1:1 http://127.0.0.1:2  } {PEM}",
                                      "STUB EnableSubAppFeature murmel pro",
                                      "STUB CreateSubApp {murmel true true false Murmel false true}"}));
}

}  // namespace tova_sub_apps_hosted_hosted_test
}  // namespace tova::sub_apps::hosted
