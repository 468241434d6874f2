// The macro-recording rows of the main API on the hub's macro event recorder and relay "local",
// the input library's recording slot played by a fake bridge, and the administrator's route
// that injects input.
#include <gtest/gtest.h>

#include "tova/keyloom/event_recording.h"
#include "tova/keyloom/tests/fakes.h"
#include "tova/publicapi/routes/tests/hub_services.h"

namespace tova::publicapi {
namespace macro_recording_test {

namespace kl = tova::keyloom;
using tova::publicapi::PublicAPI;
using tova::publicapi::testing::Eventually;

using RecordingSlot = keyloom::testing_fakes::FakeBridge;

class MainApiMacroRecording : public tova::publicapi::testing::HubServices {
 protected:
  void AddHandlers(PublicAPI& api) override {
    recorder_ = std::make_shared<kl::EventsRecorder>(local_, slot_);
    api.AdminApisEnabled = adminApis_;
    api.MacroRecording = std::make_shared<tova::publicapi::MacroRecordingHandler>(
        tova::publicapi::MacroRecordingHandler{recorder_});
    api.Admin = std::make_shared<tova::publicapi::AdminHandler>(tova::publicapi::AdminHandler{recorder_});
  }
  void TearDown() override {
    recorder_.reset();
    HubServices::TearDown();
  }

  bool adminApis_ = true;
  std::shared_ptr<RecordingSlot> slot_ = std::make_shared<RecordingSlot>();
  std::shared_ptr<kl::EventsRecorder> recorder_;
};

class MainApiWithoutAdminRoutes : public MainApiMacroRecording {
 protected:
  void SetUp() override {
    adminApis_ = false;
    MainApiMacroRecording::SetUp();
  }
};

const std::string kTwoEvents = R"({"events":[{"type":2,"page":7,"code":4,"extraData":1,"timestamp":1000},)"
                               R"({"type":2,"page":7,"code":4,"extraData":0,"timestamp":1120}]})";

TEST_F(MainApiMacroRecording, PostedEventsReachTheRunningRecordingAsRecordedEvents) {
  auto sock = Socket("/sock", tova::publicapi::authentication::kFrontendClient);
  ASSERT_TRUE(sock);
  // Before any recording, posted events are dropped at once.
  EXPECT_EQ(Send("POST", "/admin/macroEvents", kTwoEvents).status, 200);
  EXPECT_EQ(recorder_->Dropped(), 2u);

  for (int i = 0; i < 2; ++i) {
    web::HttpResponse started = Send("POST", "/startMacroRecording", R"({"timeout":30})");
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.body, "{}");
  }
  EXPECT_EQ(slot_->starts, 1);
  web::HttpResponse posted = Send("POST", "/admin/macroEvents", kTwoEvents);
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, "{}");
  std::vector<nlohmann::json> got;
  for (int i = 0; i < 3; ++i) got.push_back(NextEvent(*sock, "recordedDeviceEvent")["data"]);
  EXPECT_EQ(got, (std::vector<nlohmann::json>{
                     nlohmann::json::parse(R"({"type":2,"page":7,"code":4,"extraData":1,"timestamp":1000,"EventNum":1})"),
                     nlohmann::json::parse(R"({"type":4,"page":0,"code":0,"extraData":120,"timestamp":0,"EventNum":2})"),
                     nlohmann::json::parse(R"({"type":2,"page":7,"code":4,"extraData":0,"timestamp":1120,"EventNum":3})")}));

  web::HttpResponse stopped = Send("POST", "/stopMacroRecording");
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, "{}");
  EXPECT_EQ(slot_->stops, 1);
  EXPECT_FALSE(recorder_->IsRecording());
  EXPECT_EQ(Send("POST", "/stopMacroRecording").status, 200);
  EXPECT_EQ(slot_->stops, 1);

  // The keystrokes are the user's: no log line quotes them.
  for (const auto& line : Logged()) EXPECT_EQ(line.find("extraData"), std::string::npos) << line;
}

TEST_F(MainApiMacroRecording, StartingAnswersTheRecordersErrorAndTakesAnyTimeOut) {
  slot_->startCodes = {3};
  web::HttpResponse failed = Send("POST", "/startMacroRecording", R"({"timeout":5})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error": "Error code from startRecordingHIDEvents: 3"})");
  EXPECT_FALSE(recorder_->IsRecording());

  // A negative and a huge time-out both start; no body is a time-out of 0, which ends at once.
  auto sock = Socket("/eventing", "drevon");
  ASSERT_TRUE(sock);
  for (const char* body : {R"({"timeout":-4})", R"({"timeout":9223372036854775807})", "not json"}) {
    EXPECT_EQ(Send("POST", "/startMacroRecording", body).status, 200) << body;
    if (std::string_view(body).find("9223") != std::string_view::npos) {
      EXPECT_TRUE(recorder_->IsRecording());
      EXPECT_EQ(Send("POST", "/stopMacroRecording").status, 200);
    } else {
      EXPECT_FALSE(NextEvent(*sock, "stoppedDeviceEventRecording").is_null()) << body;
      ASSERT_TRUE(Eventually([&] { return !recorder_->IsRecording(); })) << body;
    }
  }
}

TEST_F(MainApiWithoutAdminRoutes, TheAdministratorsRouteIsNoRoute) {
  web::HttpResponse res = Send("POST", "/admin/macroEvents", kTwoEvents);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found");
  EXPECT_EQ(Send("POST", "/admin/macroEvents", kTwoEvents, "").status, 404);  // before any token check
  // The recording rows stay.
  EXPECT_EQ(Send("POST", "/startMacroRecording", R"({"timeout":30})").status, 200);
  EXPECT_EQ(Send("POST", "/stopMacroRecording").status, 200);
}

}  // namespace macro_recording_test
}  // namespace tova::publicapi
