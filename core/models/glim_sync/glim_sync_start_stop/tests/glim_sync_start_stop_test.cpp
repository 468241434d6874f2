#include "core/models/glim_sync/glim_sync_start_stop/glim_sync_start_stop.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/models/glim_sync/glim_sync_start_stop/tests/fakes.h"

namespace glim_sync_start_stop_test {

namespace loop = core::models::glim_sync::glim_sync_start_stop;
using core::models::glim_sync::testing::FakeEvents;
using core::models::glim_sync::testing::FakeHubInput;
using core::models::glim_sync::testing::FakeSyncer;
using core::models::glim_sync::testing::FakeV2;

class GlimSyncRunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::make_unique<loop::RunLoop>(loop::LoopServices{
        .isEnabled = [this]() -> base::Result<bool> { return enabled; },
        .hub = hub,
        .events = [this] { return std::static_pointer_cast<eventing::IEventManager>(events); },
    });
    loop_->SetSyncer(syncer);
    loop_->SetV2(v2);
    loop_->Start();
  }
  base::Status Send(int type, std::uint32_t handle = 0, std::any data = {}) {
    return loop_->Send({type, handle, std::move(data)});
  }
  // Handle 11 and 12 belong to device 100, handle 21 to device 200.
  void AddThree() {
    ASSERT_TRUE(Send(loop::eventAddDevice, 11, std::int64_t{100}));
    ASSERT_TRUE(Send(loop::eventAddDevice, 12, std::int64_t{100}));
    ASSERT_TRUE(Send(loop::eventAddDevice, 21, std::int64_t{200}));
  }

  bool enabled = false;
  std::shared_ptr<FakeSyncer> syncer = std::make_shared<FakeSyncer>();
  std::shared_ptr<FakeV2> v2 = std::make_shared<FakeV2>();
  std::shared_ptr<FakeHubInput> hub = std::make_shared<FakeHubInput>();
  std::shared_ptr<FakeEvents> events = std::make_shared<FakeEvents>();
  std::unique_ptr<loop::RunLoop> loop_;
};

TEST_F(GlimSyncRunLoop, PausesAreCountedOnceOnTheSyncerButEveryTimeInV2) {
  ASSERT_TRUE(Send(loop::eventSetDeviceId, 5, std::int64_t{42}));
  ASSERT_TRUE(Send(loop::eventPauseDevice, 5));
  ASSERT_TRUE(Send(loop::eventPauseDevice, 5));
  ASSERT_TRUE(Send(loop::eventResumeDevice, 5));
  EXPECT_EQ(syncer->Calls(), std::vector<std::string>{"PauseDevice 5"});
  EXPECT_EQ(v2->Count(42), 1) << "two V2 pauses, one released";
  // The last resume reaches the syncer and brings the device back to 0 in V2.
  ASSERT_TRUE(Send(loop::eventResumeDevice, 5));
  EXPECT_EQ(syncer->Calls(), (std::vector<std::string>{"PauseDevice 5", "ResumeDevice 5"}));
  EXPECT_EQ(v2->Count(42), 0);
  // A resume of a handle never paused calls the syncer and leaves V2 alone (the fake would raise).
  ASSERT_TRUE(Send(loop::eventResumeDevice, 6));
  EXPECT_EQ(syncer->Calls().back(), "ResumeDevice 6");
  // A repause reaches the syncer only while the handle holds pauses.
  ASSERT_TRUE(Send(loop::eventRepauseDevice, 5));
  ASSERT_TRUE(Send(loop::eventPauseDevice, 5));
  ASSERT_TRUE(Send(loop::eventRepauseDevice, 5));
  auto calls = syncer->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "PauseDevice 5"), 3);
}

// A device's writer pauses and resumes the newer sync through a handle even when the syncer
// refuses the handle: the syncer's error is the reply, the V2 pause happens all the same.
TEST_F(GlimSyncRunLoop, AFailingSyncerStillPausesAndResumesTheNewerSync) {
  ASSERT_TRUE(Send(loop::eventSetDeviceId, 5, std::int64_t{42}));
  syncer->FailOn("PauseDevice", "Device not found");
  auto paused = Send(loop::eventPauseDevice, 5);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().Text(), "Device not found");
  EXPECT_EQ(v2->Count(42), 1);
  syncer->FailOn("ResumeDevice", "Device not found");
  auto resumed = Send(loop::eventResumeDevice, 5);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().Text(), "Device not found");
  EXPECT_EQ(v2->Count(42), 0);
}

TEST_F(GlimSyncRunLoop, PlayClaimsEachAddedDeviceOnceAndStopReleasesIt) {
  AddThree();
  EXPECT_EQ(v2->Count(100), 0) << "added while stopped: not claimed";
  ASSERT_TRUE(Send(loop::eventPlay));
  EXPECT_EQ(v2->Count(100), 2) << "one claim per handle";
  EXPECT_EQ(v2->Count(200), 1);
  ASSERT_TRUE(Send(loop::eventPlay));
  EXPECT_EQ(v2->Count(100), 2) << "a second play claims nothing new";
  EXPECT_EQ(hub->States(), (std::vector<std::string>{"glimSyncV1 on", "glimSyncV1 on"}));
  EXPECT_EQ(events->Count(std::string(loop::kTriggerEvent)), 1) << "handlers registered once";
  // Added while playing: claimed at once.
  ASSERT_TRUE(Send(loop::eventAddDevice, 31, std::int64_t{300}));
  EXPECT_EQ(v2->Count(300), 1);
  ASSERT_TRUE(Send(loop::eventStop));
  EXPECT_EQ(v2->Count(100), 0);
  EXPECT_EQ(v2->Count(200), 0);
  EXPECT_EQ(v2->Count(300), 0);
  EXPECT_EQ(hub->States().back(), "glimSyncV1 off");
  EXPECT_EQ(events->Count(std::string(loop::kTriggerEvent)), 0);
  EXPECT_EQ(events->Count(std::string(loop::kResetIdleEvent)), 0);
  // The next play claims them again.
  ASSERT_TRUE(Send(loop::eventPlay));
  EXPECT_EQ(v2->Count(100), 2);
  EXPECT_EQ(v2->Count(300), 1);
}

TEST_F(GlimSyncRunLoop, AFailingPlayKeepsItsClaimsAndRegistersNothing) {
  AddThree();
  syncer->FailOn("Play", "Sync already running");
  auto st = Send(loop::eventPlay);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Sync already running");
  EXPECT_EQ(v2->Count(100), 2);
  EXPECT_TRUE(hub->States().empty());
  EXPECT_EQ(events->Count(std::string(loop::kTriggerEvent)), 0);
  // Stop releases the claims taken by the failed play.
  ASSERT_TRUE(Send(loop::eventStop));
  EXPECT_EQ(v2->Count(100), 0);
}

TEST_F(GlimSyncRunLoop, RemovingAClaimedHandleReleasesItButKeepsItsDeviceId) {
  AddThree();
  ASSERT_TRUE(Send(loop::eventPlay));
  ASSERT_TRUE(Send(loop::eventRemoveDevice, 21));
  EXPECT_EQ(v2->Count(200), 0);
  EXPECT_EQ(syncer->Calls().back(), "RemoveDevice 21");
  // Forgotten membership: stop does not release it twice (the fake would raise).
  ASSERT_TRUE(Send(loop::eventStop));
  // The id stays: a pause of the handle still reaches device 200 in V2.
  ASSERT_TRUE(Send(loop::eventPauseDevice, 21));
  EXPECT_EQ(v2->Count(200), 1);
  // A failing removal keeps the membership.
  ASSERT_TRUE(Send(loop::eventPlay));
  syncer->FailOn("RemoveDevice", "Bad data");
  EXPECT_FALSE(Send(loop::eventRemoveDevice, 11));
  EXPECT_EQ(v2->Count(100), 2);
}

TEST_F(GlimSyncRunLoop, UnpauseThatEndsADevicesCountClearsEveryHandleOfIt) {
  AddThree();
  ASSERT_TRUE(Send(loop::eventPlay));  // device 100 count 2 through handles 11 and 12
  ASSERT_TRUE(Send(loop::eventStop));  // back to 0
  ASSERT_TRUE(Send(loop::eventPauseDevice, 11));
  ASSERT_TRUE(Send(loop::eventPauseDevice, 12));
  EXPECT_EQ(v2->Count(100), 2);
  ASSERT_TRUE(Send(loop::eventResumeDevice, 11));
  EXPECT_EQ(v2->Count(100), 1);
  ASSERT_TRUE(Send(loop::eventResumeDevice, 12));
  EXPECT_EQ(v2->Count(100), 0);
  // Neither handle is V2-paused any more: a further resume touches only the syncer.
  ASSERT_TRUE(Send(loop::eventResumeDevice, 11));
  EXPECT_EQ(v2->Count(100), 0);
}

TEST_F(GlimSyncRunLoop, GlobalPauseEventsPauseAndUnpauseV2WhateverTheOutcome) {
  struct Case {
    bool enabled;
    bool stopFails;
    int playsAfter;
  };
  for (const Case c : {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 0}}) {
    SCOPED_TRACE(::testing::Message() << "enabled " << c.enabled << " stop fails " << c.stopFails);
    TearDown();
    syncer = std::make_shared<FakeSyncer>();
    if (c.stopFails) syncer->FailOn("Stop", "Sync not running");
    SetUp();
    enabled = c.enabled;
    auto stopped = Send(loop::eventStopAndPauseV2);
    EXPECT_EQ(bool(stopped), !c.stopFails);
    EXPECT_EQ(v2->Global(), 1);
    ASSERT_TRUE(Send(loop::eventPlayIfEnabledAndUnpauseV2));
    EXPECT_EQ(v2->Global(), 0);
    auto calls = syncer->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Play"), c.playsAfter);
  }
}

TEST_F(GlimSyncRunLoop, AFailureWhileHandlingBecomesTheReplyAndTheLoopGoesOn) {
  auto st = Send(loop::eventAddDevice, 7, std::string("not a number"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("Panic during glimSync run loop: ")) << st.error().Text();
  // Recorded id: the data is not looked at.
  ASSERT_TRUE(Send(loop::eventSetDeviceId, 8, std::int64_t{80}));
  EXPECT_TRUE(Send(loop::eventAddDevice, 8, std::string("ignored")));
  // A V2 unpause of a device that is not paused (another pause holder released it).
  ASSERT_TRUE(Send(loop::eventPauseDevice, 8));
  ASSERT_TRUE(v2->UnpauseDeviceId(80));
  st = Send(loop::eventResumeDevice, 8);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("tried to unlock device 80 that is not locked"), std::string::npos) << st.error().Text();
  // Still serving.
  EXPECT_TRUE(Send(loop::eventRewriteDevice, 8));
  EXPECT_EQ(syncer->Calls().back(), "MakeDeviceRewrite 8");
}

TEST_F(GlimSyncRunLoop, UnknownTypesAndMissingCollaboratorsAreAnsweredWithSuccess) {
  EXPECT_TRUE(Send(12, 3));
  EXPECT_TRUE(syncer->Calls().empty());
  loop::RunLoop bare(loop::LoopServices{.isEnabled = [] { return base::Result<bool>(true); }, .hub = hub, .events = {}});
  bare.SetSyncer(syncer);  // no V2 yet
  bare.Start();
  EXPECT_TRUE(bare.Send({loop::eventPlay, 0, {}}));
  EXPECT_TRUE(bare.Send({loop::eventAddDevice, 1, std::string("not looked at")}));
  EXPECT_TRUE(syncer->Calls().empty());
}

TEST_F(GlimSyncRunLoop, PlayIfEnabledReadsTheStoredFlag) {
  ASSERT_TRUE(Send(loop::eventPlayIfEnabled));
  EXPECT_TRUE(syncer->Calls().empty());
  enabled = true;
  ASSERT_TRUE(Send(loop::eventPlayIfEnabled));
  EXPECT_EQ(syncer->Calls(), std::vector<std::string>{"Play"});
  // The hub refusing the input events is the reply.
  hub->fail = true;
  EXPECT_FALSE(Send(loop::eventPlayIfEnabled));
}

TEST_F(GlimSyncRunLoop, InputEventsReachTheSyncerWhilePlaying) {
  ASSERT_TRUE(Send(loop::eventPlay));
  events->Emit(std::string(loop::kTriggerEvent), nlohmann::json{{"type", 1}, {"code", 30}});
  events->Emit(std::string(loop::kTriggerEvent), nlohmann::json{{"type", "mouse"}});
  events->Emit(std::string(loop::kTriggerEvent), nlohmann::json{{"type", 0}, {"code", 70000}});
  events->Emit(std::string(loop::kResetIdleEvent), nlohmann::json());
  EXPECT_EQ(syncer->Calls(), (std::vector<std::string>{"Play", "Trigger 1 0 0", "ResetIdleTimer"}));
}

TEST_F(GlimSyncRunLoop, AnEventFromTheLoopsOwnTaskIsRefused) {
  ASSERT_TRUE(Send(loop::eventPlay));
  base::Status inner;
  // The fake manager runs handlers on the emitting task; a handler that the loop would run is
  // modelled by sending from inside a syncer call made on the loop task.
  struct Reentrant : FakeSyncer {
    loop::RunLoop* l = nullptr;
    base::Status* out = nullptr;
    base::Status MakeDeviceRewrite(std::uint32_t) override {
      *out = l->Send({loop::eventStop, 0, {}});
      return {};
    }
  };
  auto reentrant = std::make_shared<Reentrant>();
  reentrant->l = loop_.get();
  reentrant->out = &inner;
  loop_->SetSyncer(reentrant);
  ASSERT_TRUE(Send(loop::eventRewriteDevice, 1));
  ASSERT_FALSE(inner);
  EXPECT_NE(inner.error().Text().find("own task"), std::string::npos);
}

}  // namespace glim_sync_start_stop_test
