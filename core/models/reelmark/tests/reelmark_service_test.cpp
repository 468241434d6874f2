// The clip service record initialised with the gate open: assembly, creation and saving.
#include "core/models/reelmark/tests/gate_open_fixture.h"

namespace core_models_reelmark_service_test {

// The shared folder gets a nested folder and a file before Start(), so the final emptiness check
// proves that both were removed and not merely that a new folder was made.
TEST_F(ReelmarkServiceGateOpen, InitializeStartsBothClipKindsRegistersTheShortcutsAndEmptiesTheSharedFolder) {
  auto shared = dir / "Videos" / "Kelvara Reelmark" / "Shared Clips";
  fs::create_directories(shared / "old");
  std::ofstream(shared / "old.mp4") << "x";
  Start();
  EXPECT_TRUE(record->Initialized());
  EXPECT_EQ(record->ClipKinds(), (std::vector<clip::ClipType>{clip::ClipType::kAutomatic, clip::ClipType::kManual}));
  // The list is the order of registration, not a sorted one. The tests below press shortcut 3
  // through shortcuts->actions.
  EXPECT_EQ(shortcuts->order, (std::vector<int64_t>{2, 0, 1, 3, 58}));
  EXPECT_EQ(record->RsdkVersion(), "0.0.0.0");
  EXPECT_EQ(record->StartupResolution(), (std::pair<uintptr_t, uintptr_t>{1920, 1080}));
  auto settings = clip::reelmark_config::Config();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(fs::path(settings->SharedClipDirectory()), shared);
  EXPECT_TRUE(fs::is_directory(shared));
  EXPECT_TRUE(fs::is_empty(shared));
  // Initialising leaves the audio tracks folder uncreated, unlike the shared folder, which must
  // exist afterwards.
  EXPECT_FALSE(fs::exists(settings->AudioTracksDirectory()));
  // The game-event rules listen on the clip socket.
  auto registered = socket->fake.Registered();
  EXPECT_NE(std::find(registered.begin(), registered.end(), "EVENT_GAME_AUTOCLIP_DISPATCHED"), registered.end());
}

TEST_F(ReelmarkServiceGateOpen, TheOnOffShortcutSwitchesEnabledAndTellsAnalyticsEachTime) {
  Start();
  auto settings = clip::reelmark_config::Config();
  // The starting value is read, not assumed, so the test holds whether the setting begins on or
  // off.
  const bool before = settings->Enabled();
  shortcuts->actions.at(3)();
  EXPECT_EQ(settings->Enabled(), !before);
  shortcuts->actions.at(3)();
  EXPECT_EQ(settings->Enabled(), before);
  std::vector<std::string> onOff;
  for (const auto& line : hub->Analytics()) {
    // rfind() with position 0 matches only at the start of the line, so other analytics lines
    // don't disturb the count.
    if (line.rfind("Reelmark on/off hot key triggered", 0) == 0) onOff.push_back(line);
  }
  // Analytics carries the state after the switch: starting from true, the two presses report
  // "false" and then "true".
  const std::string first = before ? "false" : "true", second = before ? "true" : "false";
  EXPECT_EQ(onOff, (std::vector<std::string>{"Reelmark on/off hot key triggered " + first,
                                             "Reelmark on/off hot key triggered " + second}));
}

// Switching the clip service on and off is seen by the status loop once, 2 s after the last
// switch, when the capture has followed the switch.
TEST_F(ReelmarkServiceGateOpen, ABurstOfOnOffSwitchesRefreshesTheStatusOnceAfterTheQuietTime) {
  std::mutex mu;
  std::vector<std::string> statuses;
  // The callback may run on another thread than the test, so the list is filled and copied under
  // the mutex. It is set before Start() so that no early status is missed.
  notices.statusCallback = [&](const rd::ReelmarkStatus& s) {
    std::lock_guard lock(mu);
    statuses.push_back(s.Status);
  };
  Start();
  auto computed = [&] {
    std::lock_guard lock(mu);
    return statuses;
  };
  shortcuts->actions.at(3)();
  clock.Advance(std::chrono::seconds(1));
  // The second press at 1 s restarts the 2 s quiet time, which now ends at 3 s. The next advance
  // reaches 2.9 s, where nothing may have been computed, and the last 100 ms reach 3 s.
  shortcuts->actions.at(3)();
  clock.Advance(std::chrono::milliseconds(1900));
  // This sleep is real time: it gives a wrongly early refresh the chance to show itself before the
  // check.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(computed().empty()) << "a refresh before the quiet time after the second switch";
  clock.Advance(std::chrono::milliseconds(100));
  // Polls for up to 2 s of real time, then waits a little longer so that a second refresh would
  // also be caught by the exact comparison below.
  for (int i = 0; i < 100 && computed().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool on = clip::reelmark_config::Config()->Enabled();
  EXPECT_EQ(computed(), std::vector<std::string>{on ? "running" : "disabled"});
}

TEST_F(ReelmarkServiceGateOpen, ACreatedClipNeedsASessionAndItsDelayIsRestartedByEachRequestUpToTheCap) {
  Start();
  auto kind = Kind(clip::ClipType::kAutomatic, 5);
  // Without a session the call fails at once, so it can run on the test's own thread; the later
  // calls block on the fake clock and need threads of their own.
  auto noSession = record->createClip(kind, "CSGO", "KILL");
  ASSERT_FALSE(noSession);
  EXPECT_EQ(noSession.error().Text(), "Could not create clip without game session");

  record->GameSessionStarted(TestGame());
  ASSERT_TRUE(record->CurrentGameSession());

  // A second request 3 s into the 5 s delay: the wait ends 8 s after the first.
  const size_t idle = clock.Waiters();
  // The result starts as a failure, so it can't pass for a clip by default. The thread writes it,
  // and the test reads it only after join(); the atomic flag is what may be polled meanwhile.
  base::Result<rd::ReelmarkClip> made = base::Fail(base::Errorf("not yet"));
  std::atomic<bool> done{false};
  std::thread creator([&] {
    made = record->createClip(kind, "CSGO", "KILL");
    done = true;
  });
  // The clock may move only once the creating task waits on it. An earlier advance would be lost
  // to the delay, which would then start from the later time.
  ASSERT_TRUE(clock.WaitForWaiters(idle + 1));
  clock.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(kind.c->Send({"CSGO", "HEADSHOT"}));
  // The taken request restarts the delay from the fake clock's now, on the creating task.
  SettleAfterRequest();
  // 3 s and 4.9 s make 7.9 s, just short of the restarted end at 8 s; the next 100 ms reach it.
  clock.Advance(std::chrono::milliseconds(4900));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  clock.Advance(std::chrono::milliseconds(100));
  creator.join();
  ASSERT_TRUE(made) << made.error().Text();
  // The clip takes its trigger from the request that came last, not from the "KILL" that opened
  // the wait.
  EXPECT_EQ(made->TriggerName, "HEADSHOT");
  ASSERT_TRUE(recorder->WaitCalls(1));
  // The start is the end of the wait less the clip length and one second.
  const int64_t endNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               (std::chrono::hours(24 * 365 * 54) + (clock.Now() - clockStart)))
                               .count();
  // 61 s is a 60 s clip length plus the extra second. The int64_t keeps the product, 61000000000,
  // from overflowing 32 bits.
  EXPECT_EQ(recorder->calls[0].start, endNanos - int64_t{61} * 1000000000);
  EXPECT_EQ(recorder->calls[0].id, made->Id);
  EXPECT_TRUE(record->PendingClip(made->Id));

  // Requests every 4 s never let the 5 s delay run out: the cap ends the wait at 30 s.
  auto started = clock.Now();
  // Cleared only after the first thread has been joined and before the next one starts, so the old
  // result can't end the loop below.
  done = false;
  std::thread capped([&] {
    made = record->createClip(kind, "CSGO", "KILL");
    done = true;
  });
  ASSERT_TRUE(clock.WaitForWaiters(idle + 1));
  // The clock goes 4, 8, up to 28 s with a request after each step. The one at 28 s would extend
  // the wait to 33 s, but the step to 32 s passes the 30 s cap, which gives the bounds checked
  // after the join.
  while (!done) {
    clock.Advance(std::chrono::seconds(4));
    // Past the cap the wait is over: give the creating task time to see it (a loaded machine
    // may take long) before the fake clock moves on.
    if (clock.Now() - started >= std::chrono::seconds(30)) {
      for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done) break;
    // The send is limited to 200 ms, so the loop goes on if the creating task doesn't take the
    // request. Only a taken request restarts the delay and needs settling.
    if (kind.c->SendFor({"CSGO", "KILL"}, std::chrono::milliseconds(200))) SettleAfterRequest();
    ASSERT_LE(clock.Now() - started, std::chrono::seconds(40));
  }
  capped.join();
  EXPECT_GE(clock.Now() - started, std::chrono::seconds(30));
  EXPECT_LE(clock.Now() - started, std::chrono::seconds(32));
}

TEST_F(ReelmarkServiceGateOpen, ARecordedClipIsSavedWithItsThumbnailAndItsRecordInsideTheFile) {
  auto ffmpeg = base::LookPath("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  core::reelmark_ffmpeg::SetFfmpegPath(*ffmpeg);
  recorder->writeClips = true;
  recorder->ffmpeg = *ffmpeg;
  Start();
  auto settings = clip::reelmark_config::Config();
  // The test makes the thumbnail folder itself before any clip is saved.
  fs::create_directories(settings->ThumbsDirectory());
  record->GameSessionStarted(TestGame());
  // With a delay of 0 the clip can be created on the test's thread without moving the fake clock.
  auto kind = Kind(clip::ClipType::kManual, 0);
  auto made = record->createClip(kind, "", "");
  ASSERT_TRUE(made) << made.error().Text();
  // Saving goes on after createClip() returns. The clip leaves the pending list when it ends, so
  // the stored record is read only then; the polling gives up after 20 s.
  for (int i = 0; i < 400 && record->PendingClip(made->Id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(record->PendingClip(made->Id));
  auto stored = core::db_reelmark::reelmarkDB().GetReelmarkClipById(made->Id);
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_FALSE(stored->IsProcessing);
  // The manual clip was created with an empty trigger, and is stored as coming from a shortcut.
  EXPECT_EQ(stored->TriggerType, "shortcut");
  EXPECT_DOUBLE_EQ(stored->FullLength, 2);
  EXPECT_EQ(stored->FileResolutionWidth, 320);
  EXPECT_TRUE(fs::exists(stored->ThumbnailPath)) << stored->ThumbnailPath;
  ASSERT_TRUE(stored->AudioTracksProps);
  EXPECT_EQ(stored->AudioTracksProps->size(), 1u);
  auto meta = core::reelmark_ffmpeg::ReadMetadataJSONFromFile(stored->Path);
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_TRUE(meta->found);
  // The record embedded in the file must name the same session as the database row.
  EXPECT_NE(meta->json.find("\"game_session_id\":\"" + stored->SessionId + "\""), std::string::npos) << meta->json;
  // Both pushes belong to the successful save: the recorder error test below creates a clip too
  // and counts none.
  EXPECT_EQ(pushes->Count("newClipCreated"), 2);
  EXPECT_EQ(record->CurrentGameSession()->ClipCapturedCount, 1u);
}

TEST_F(ReelmarkServiceGateOpen, ARecorderErrorDropsThePendingClipAndStoresNothing) {
  Start();
  record->GameSessionStarted(TestGame());
  auto kind = Kind(clip::ClipType::kManual, 0);
  auto made = record->createClip(kind, "", "");
  ASSERT_TRUE(made);
  // The clip must be pending first, or its absence after the callback would prove nothing.
  ASSERT_TRUE(record->PendingClip(made->Id));
  // The test plays the recorder's part and reports the failure itself, using the id that
  // createClip() returned.
  record->reelmarkClipSaveCallback(made->Id, std::chrono::seconds(2), std::chrono::system_clock::now(), {}, {}, {}, 0,
                                   base::Errorf("encoder failed"));
  EXPECT_FALSE(record->PendingClip(made->Id));
  EXPECT_FALSE(core::db_reelmark::reelmarkDB().GetReelmarkClipById(made->Id));
  EXPECT_EQ(pushes->Count("newClipCreated"), 0);
}

}  // namespace core_models_reelmark_service_test
