#include "core/utils/core_module_ipc/input_listener/input_listener.h"

#include <gtest/gtest.h>

#include "core/utils/core_module_ipc/tova_api/tova_api.h"
#include "lib/web/testing/testing.h"

namespace core::utils::core_module_ipc {
namespace input_listener_test {

TEST(CoreModuleIPC, PostsRecordingAndTriggerRequestsToTheHub) {
  auto hub = web::testing::TestServer::Start();
  ASSERT_TRUE(hub);
  (*hub)->SetHandler([](const web::testing::RecordedRequest& r) {
    return web::testing::ScriptedResponse{.status = r.path == "/universalTriggers/remove" ? 500 : 200, .body = ""};
  });
  tova_api::SetInstance(
      std::make_shared<tova_api::ApiInstance>("https://" + (*hub)->Address(), (*hub)->CertificatePem(), "tok"));
  CoreModuleIPC ipc;
  keyloom::UniversalTrigger t;
  t.TargetRef = "cmd";
  t.ResolvedTargetRef = 4;

  EXPECT_TRUE(ipc.StartMacroRecording(120));
  EXPECT_TRUE(ipc.StopMacroRecording());
  EXPECT_TRUE(ipc.TovaInputListenerAddUniversalTriggers(std::vector<keyloom::UniversalTrigger>{t}));
  EXPECT_TRUE(ipc.TovaInputListenerAddUniversalTriggers(std::vector<keyloom::UniversalTrigger>{}));
  EXPECT_FALSE(ipc.TovaInputListenerRemoveUniversalTriggers(std::nullopt)) << "a refused request is an error";
  EXPECT_TRUE(ipc.SetGlimSyncEventState("glimSyncV1", true));
  EXPECT_TRUE(ipc.ToggleGameIntegrationGameEnabledInTova("DOTA2", false));

  auto seen = (*hub)->Requests();
  ASSERT_EQ(seen.size(), 7u);
  const std::pair<std::string, std::string> want[] = {
      {"/startMacroRecording", R"({"timeout":120})"},
      {"/stopMacroRecording", "null"},
      {"/universalTriggers/add",
       R"([{"Id":0,"type":0,"target_reference":"cmd","resolved_target_ref":4,"tied_to":0,"tie_reference":"",)"
       R"("trigger_data":"","params":""}])"},
      {"/universalTriggers/add", "[]"},
      {"/universalTriggers/remove", "null"},
      {"/keyloom/eventState", R"({"eventType":"glimSyncV1","enabled":true})"},
      {"/game_integration_toggle", R"({"game":"DOTA2","enabled":false})"},
  };
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].path, want[i].first);
    EXPECT_EQ(seen[i].body, want[i].second);
    EXPECT_EQ(seen[i].Header("Authorization"), "Bearer tok");
  }
  tova_api::SetInstance(nullptr);
  EXPECT_FALSE(ipc.StopMacroRecording()) << "no hub client";
}

}  // namespace input_listener_test
}  // namespace core::utils::core_module_ipc
