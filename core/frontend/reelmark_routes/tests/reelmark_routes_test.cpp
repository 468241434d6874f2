// The clip-service routes on the real UI API server with the clip gate open, over a recording
// fake of the clip service and a loopback stand-in for the promotional-content bucket.
#include "core/frontend/reelmark_routes/reelmark_routes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/frontend/communication/wrappers.h"
#include "core/frontend/tests/recording_reelmark_service.h"
#include "core/frontend/tests/route_server.h"
#include "core/reelmark/promos/promos.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"

namespace reelmark_routes_test {

namespace routes = core::frontend::reelmark_routes;
namespace rd = core::reelmark_domains;
using core::frontend::testing::RecordingReelmarkService;
using nlohmann::json;

// The body sent in place of an error's text. It says nothing about the status: a failed trim sends
// it with 500, a failed memory read with 200.
const std::string kHidden(core::frontend::communication::kHiddenErrorBody);

// The baseline against which edits and trims are judged. The cases below post these same numbers
// and this same effect to show that nothing changed, so a new value here has to be matched there.
rd::ReelmarkClip StoredClip() {
  rd::ReelmarkClip c;
  c.Id = "clip-1";
  c.Name = "Ace";
  c.Path = "/clips/ace.mp4";
  c.ClipStartPoint = 1.5;
  c.ClipEndPoint = 9;
  // The null data has to equal the "data":null of the posted effects, or the unchanged effect
  // would compare as a different one.
  c.Effects = std::vector<rd::Effect>{{.Id = "fx", .Start = 0, .End = 1, .Type = "zoom", .Data = nullptr}};
  // Made of hexadecimal digits and a hyphen so that it fits the pattern of the session route.
  c.SessionId = "ab-12";
  return c;
}

// Runs the real routes over a fake service that records its calls. A test sets the fake's results,
// sends requests and then checks both the answer and what reached the service.
class ReelmarkRoutes : public ::testing::Test {
 protected:
  // Fills the map that lookups by id use. The library list is separate and starts empty.
  void SetUp() override { service_->clips["clip-1"] = StoredClip(); }

  // Called by each test instead of from SetUp, because a test may first have to set the content
  // source or choose a shut gate.
  void Serve(bool gateOpen = true) {
    core::frontend::DrevonAPI api;
    // Copies both pointers. The service is shared, so its results can still be changed after this,
    // but a content source assigned later would not reach the routes.
    routes::ReelmarkHandler handler{service_, source_};
    auto track = [this](const std::string& event, const std::string& userId, std::map<std::string, json> props) {
      // The properties are kept as JSON text so that one event can be compared as a plain list of
      // three strings.
      tracked_.push_back({event, userId, json(props).dump()});
      return base::Status{};
    };
    // The routes are registered behind the clip gate, so it is the server, not the fixture, that
    // decides whether they exist.
    api.gated.push_back({core::frontend::RouteGate::kReelmark,
                         [handler, track](core::frontend::web::Server& s) { routes::RegisterRoutes(s, handler, track); }});
    // A failed assertion here returns from Serve alone. The test body that called it goes on, with
    // the failure recorded.
    ASSERT_TRUE(server_.Start(std::move(api), false, [gateOpen](core::config::FakeConfig& c) { c.Reelmark = gateOpen; }));
  }

  core::frontend::route_testing::RouteAnswer Call(const std::string& method, const std::string& path,
                                                  const std::string& body = "") {
    return server_.Call(method, path, body);
  }
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of a parse
  // error thrown in the middle of a test.
  json Body(const core::frontend::route_testing::RouteAnswer& a) { return json::parse(a.body, nullptr, false); }

  std::shared_ptr<RecordingReelmarkService> service_ = std::make_shared<RecordingReelmarkService>();
  // Stays null unless a test sets it before Serve.
  std::shared_ptr<const core::reelmark::promos::ContentSource> source_;
  std::vector<std::vector<std::string>> tracked_;
  // Declared last and therefore destroyed first, while the event list that the tracking callback
  // writes to still exists.
  core::frontend::route_testing::RouteServer server_;
};

TEST_F(ReelmarkRoutes, SaveAppliesPresentKeysAndReportsEditsAndTrims) {
  Serve();
  struct Case {
    std::string body;
    bool trimChanged;
    bool edited;
    // The source expected in SaveClip: the id of the updated effect, or empty when the request has
    // none.
    std::string source;
  };
  // The cases come in contrasting pairs. Posting 1.5 and 9 again is no trim while 2.25 is; an
  // effect ending at 1 is unchanged while end 2 is an edit; null tags change nothing while an
  // empty list is an edit.
  const std::vector<Case> cases = {
      // Opening a clip only stamps its view time.
      {R"({"id":"clip-1","last_view_timestamp":"2026-12-17T10:00:00Z"})", false, false, ""},
      {R"({"id":"clip-1","effects_schema_version":2})", false, false, ""},
      {R"({"id":"clip-1","clip_start_point":1.5,"clip_end_point":9})", false, false, ""},
      {R"({"id":"clip-1","clip_start_point":2.25})", true, true, ""},
      {R"({"id":"clip-1","effects":[{"id":"fx","start":0,"end":1,"type":"zoom","data":null}]})", false, false, ""},
      {R"({"id":"clip-1","effects":[{"id":"fx","start":0,"end":2,"type":"zoom","data":null}]})", false, true, ""},
      {R"({"id":"clip-1","name":null,"description":null,"tags":null})", false, false, ""},
      {R"({"id":"clip-1","tags":[]})", false, true, ""},
      {R"({"id":"clip-1","crop_top_left":{"x":4,"y":8}})", false, true, ""},
      {R"({"id":"clip-1","updated_effect_id":"fx"})", false, true, "fx"},
  };
  for (const auto& c : cases) {
    // Cleared so that the first entry belongs to this case. The cases do not build on each other:
    // the start point 2.25 saved by one of them is not written back to the stored clip, as the 1.5
    // expected further down shows.
    service_->saves.clear();
    auto a = Call("POST", "/reelmark/clips/save", c.body);
    ASSERT_EQ(a.status, 200) << c.body << " " << a.body;
    ASSERT_EQ(service_->saves.size(), 1u) << c.body;
    const auto& save = service_->saves[0];
    EXPECT_EQ(save.manuallyTrimmed, c.trimChanged) << c.body;
    EXPECT_EQ(save.userEdit, c.edited) << c.body;
    EXPECT_EQ(save.source, c.source) << c.body;
    EXPECT_EQ(Body(a)["clip"]["id"], "clip-1") << c.body;
  }

  // What was applied reaches the service; absent and null keys keep the stored values.
  service_->saves.clear();
  // Mixes the three forms in one request: the name is null, the start point and effects are
  // absent, and the rest is present.
  auto a = Call("POST", "/reelmark/clips/save",
                R"({"id":"clip-1","name":null,"description":"gg","clip_end_point":7.5,"tags":[],)"
                R"("last_view_timestamp":"2026-12-17T10:00:00Z","effects_schema_version":2})");
  ASSERT_EQ(a.status, 200);
  const rd::ReelmarkClip& saved = service_->saves.at(0).clip;
  EXPECT_EQ(saved.Name, "Ace");
  EXPECT_EQ(saved.Description, "gg");
  EXPECT_EQ(saved.ClipStartPoint, 1.5);
  EXPECT_EQ(saved.ClipEndPoint, 7.5);
  // An empty list that was sent must arrive as a present, empty list, not as an unset field.
  ASSERT_TRUE(saved.Tags.has_value());
  EXPECT_TRUE(saved.Tags->empty());
  EXPECT_EQ(saved.LastViewTimestamp, "2026-12-17T10:00:00Z");
  EXPECT_EQ(saved.EffectsSchemaVersion, 2);
  EXPECT_EQ(saved.Effects, StoredClip().Effects);
  EXPECT_EQ(Body(a)["clip"]["description"], "gg");
}

TEST_F(ReelmarkRoutes, SaveAndExportShowTheServiceErrors) {
  Serve();
  // An unknown clip: nothing is saved or exported.
  for (const char* path : {"/reelmark/clips/save", "/reelmark/clips/export"}) {
    // One body serves both routes, since the save does not mind the extra session key.
    auto a = Call("POST", path, R"({"id":"nope","session":"s"})");
    EXPECT_EQ(a.status, 400) << path;
    // Compared as exact text, which also pins the space after the colon in the answers.
    EXPECT_EQ(a.body, R"({"error": "clip not found"})") << path;
  }
  EXPECT_TRUE(service_->saves.empty());
  EXPECT_TRUE(service_->exports.empty());

  // A failed save answers its error; the export does not run.
  service_->saveStatus = base::Fail("could not write the clip's information");
  auto a = Call("POST", "/reelmark/clips/save", R"({"id":"clip-1","name":"x"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error": "could not write the clip's information"})");
  a = Call("POST", "/reelmark/clips/export", R"({"id":"clip-1","session":"s"})");
  EXPECT_EQ(a.status, 400);
  // The save failed for this clip as well, so an empty list here proves that the export stops at
  // that error.
  EXPECT_TRUE(service_->exports.empty());

  // The save has to succeed again, or the request would not get as far as the failing export.
  service_->saveStatus = {};
  service_->exportResult = base::Fail("export failed");
  a = Call("POST", "/reelmark/clips/export", R"({"id":"clip-1","session":"s"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error": "export failed"})");
}

TEST_F(ReelmarkRoutes, ExportAppliesPointsAndEffectsButNotTheTargetPath) {
  Serve();
  // The fake returns this clip from the export. Its trimmed path appears nowhere in the request,
  // so finding it in the answer shows that the answer comes from the export's result.
  rd::ReelmarkClip exported = StoredClip();
  exported.TrimmedClipPath = "/clips/exports/ace.mp4";
  service_->exportResult = exported;
  // The start moves from 1.5 to 2 and the effects are emptied in the same request. This catches a
  // handler that stops looking at the effects once it knows the trim has changed.
  auto a = Call("POST", "/reelmark/clips/export",
                R"({"session":"exp-1","id":"clip-1","clip_start_point":2,"effects":[],)"
                R"("target_clip_path":"/etc/passwd","params":{"target_width":1280,"is_shared":true},)"
                R"("export_path":"/home/u/Videos/ace.mp4","textBase64s":[{"effectId":"t1","base64":"AAAA"}]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(Body(a)["clip"]["trimmed_clip_path"], "/clips/exports/ace.mp4");
  ASSERT_EQ(service_->saves.size(), 1u);
  EXPECT_TRUE(service_->saves[0].manuallyTrimmed);
  EXPECT_TRUE(service_->saves[0].userEdit);
  EXPECT_EQ(service_->saves[0].source, "");
  ASSERT_EQ(service_->exports.size(), 1u);
  const auto& e = service_->exports[0];
  EXPECT_EQ(e.session, "exp-1");
  EXPECT_EQ(e.clip.ClipStartPoint, 2);
  ASSERT_TRUE(e.clip.Effects.has_value());
  // The stored clip has one effect, so an empty list here shows that the posted one replaced it
  // before the export.
  EXPECT_TRUE(e.clip.Effects->empty());
  EXPECT_EQ(e.params.TargetWidth, 1280);
  EXPECT_TRUE(e.params.IsShared);
  EXPECT_EQ(e.outputPath, "/home/u/Videos/ace.mp4");
  ASSERT_EQ(e.textEffects.size(), 1u);
  EXPECT_EQ(e.textEffects[0].EffectId, "t1");
  // The target path from the request was not copied into the clip given to the export.
  EXPECT_EQ(e.clip.TrimmedClipPath, "");
}

TEST_F(ReelmarkRoutes, TrimAndMontageFailuresAreHidden) {
  Serve();
  auto a = Call("POST", "/reelmark/clips/trim", R"({"id":"nope"})");
  EXPECT_EQ(a.status, 500);
  // The lookup error has a text that the save route would show. Here it must stay hidden.
  EXPECT_EQ(a.body, kHidden);
  service_->trimResult = base::Fail("ffmpeg failed");
  a = Call("POST", "/reelmark/clips/trim", R"({"id":"clip-1"})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, kHidden);
  service_->trimResult = StoredClip();
  a = Call("POST", "/reelmark/clips/trim", R"({"id":"clip-1"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(Body(a)["clip"]["id"], "clip-1");

  // The clips are read in order and the first one missing stops the montage.
  rd::ReelmarkClip second = StoredClip();
  // A different id on otherwise equal clips, so that the order in the montage can be checked.
  second.Id = "clip-2";
  service_->clips["clip-2"] = second;
  // The missing id stands in the middle: the one before it is read, and the one after it must not
  // be.
  a = Call("POST", "/reelmark/createMontage", R"({"idSession":"m1","clipIds":["clip-2","nope","clip-1"]})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, kHidden);
  EXPECT_TRUE(service_->montages.empty());
  const auto calls = service_->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetClipById clip-1"), 2);  // only the two trims
  rd::ReelmarkClip montage;
  montage.Id = "montage-1";
  service_->montageResult = montage;
  // Sent in the reverse of sorted order, so a montage built in the order of the ids' names would
  // fail the checks below.
  a = Call("POST", "/reelmark/createMontage", R"({"idSession":"m1","clipIds":["clip-2","clip-1"]})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(Body(a)["createMontage"]["id"], "montage-1");
  ASSERT_EQ(service_->montages.size(), 1u);
  ASSERT_EQ(service_->montages[0].size(), 2u);
  EXPECT_EQ(service_->montages[0][0].Id, "clip-2");
  EXPECT_EQ(service_->montages[0][1].Id, "clip-1");
}

TEST_F(ReelmarkRoutes, UploadAndEffectDownloadForwardStatusAndReason) {
  Serve();
  struct Case {
    base::Result<rd::UploadResponse> result;
    long status;
    std::string body;
  };
  // The three results in turn: an upload that worked, one refused with a reason and a status of
  // its own, and a service that gave no response, which becomes a 500 with an empty reason.
  const std::vector<Case> cases = {
      {rd::UploadResponse{"https://video.test/v/1", "", 200}, 200, R"({"uploadClip": {"url":"https://video.test/v/1"}})"},
      {rd::UploadResponse{"", "quota exceeded", 403}, 403,
       R"({"error": "Failed to upload for reason: quota exceeded", "reasonForError": "quota exceeded"})"},
      {base::Fail("hub unreachable"), 500, R"({"error": "hub unreachable", "reasonForError": ""})"},
  };
  for (const auto& c : cases) {
    service_->uploadResult = c.result;
    auto a = Call("POST", "/reelmark/upload", R"({"session":"s","clip_id":"clip-1","upload_service":"video"})");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
  }

  service_->gifResult = std::string("/cache/effects/party.gif");
  auto a = Call("POST", "/reelmark/clips/cacheEffect", R"({"url":"https://cdn.test/party.gif"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"path": "/cache/effects/party.gif"})");
  // The error's text is shown, with the same two fields as a failed upload.
  service_->gifResult = base::Fail("download failed");
  a = Call("POST", "/reelmark/clips/cacheEffect", R"({"url":"https://cdn.test/party.gif"})");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error": "download failed", "reasonForError": ""})");
}

TEST_F(ReelmarkRoutes, ShownErrorRoutesRefuseOtherContentTypesBeforeTheService) {
  Serve();
  // The body carries both a url and an id, so it would suit these routes if its content type were
  // accepted.
  for (const char* path : {"/reelmark/clips/copyURL", "/reelmark/upload/clearLocalData", "/reelmark/clips/save"}) {
    auto a = server_.Call("POST", path, R"({"url":"https://video.test/v/1","id":"video"})", "text/plain");
    EXPECT_EQ(a.status, 400) << path;
    EXPECT_EQ(a.body, R"({"error": "Invalid content-type header, should be application/json"})") << path;
  }
  // Not even a lookup was made: the wrapper refused the requests before the handlers ran.
  EXPECT_TRUE(service_->Calls().empty());

  auto a = Call("POST", "/reelmark/clips/copyURL", R"({"url":"https://video.test/v/1"})");
  EXPECT_EQ(a.status, 200);
  // A success without a value is an empty object. The key copyURL does not appear.
  EXPECT_EQ(a.body, "{}");
  service_->statusResult = base::Fail("no such upload service");
  a = Call("POST", "/reelmark/upload/clearLocalData", R"({"id":"video"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error": "no such upload service"})");
  // The failed clear is listed because it did reach the service, while the three refused requests
  // left no trace.
  EXPECT_EQ(service_->Calls(), (std::vector<std::string>{"CopyURL https://video.test/v/1", "ClearLocalData video"}));
}

TEST_F(ReelmarkRoutes, LibraryAndStateReads) {
  Serve();
  // An empty library is an empty list, never null.
  auto a = Call("GET", "/reelmark/clips");
  EXPECT_EQ(a.body, R"({"ReelmarkClips": []})");
  service_->library = {StoredClip()};
  EXPECT_EQ(Body(Call("GET", "/reelmark/clips/session/ab-12"))["ReelmarkClipsSession"].size(), 1u);
  // A session that no clip belongs to is an empty list, not an error.
  EXPECT_EQ(Body(Call("GET", "/reelmark/clips/session/ff"))["ReelmarkClipsSession"], json::array());
  EXPECT_EQ(Call("GET", "/reelmark/clips/currentSchemaVersion").body, R"({"effectsSchemaVersion": 1})");
  EXPECT_EQ(Call("GET", "/reelmark/games").body, R"({"ReelmarkGames": []})");
  service_->games = base::Fail("database closed");
  EXPECT_EQ(Call("GET", "/reelmark/games").body, kHidden);

  // As this platform's clip service answers: no memory figures, the recorder's empty version.
  service_->memoryInfo = base::Fail("Not implemented on this platform");
  a = Call("GET", "/reelmark/memoryInfo");
  // The status stays 200 although the read failed. With this wrapper the failure shows in the body
  // alone.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kHidden);
  EXPECT_EQ(Call("GET", "/reelmark/rsdkLongVersion").body, R"({"rsdkVersion": "0.0.0.0"})");
  EXPECT_EQ(Call("GET", "/reelmark/storage").body,
            R"({"storageInfo": {"folder_size":"1024","drive_available":"2048","total_drive_capacity":"4096"}})");

  // The desktop-mode settings read drops its error; the monitors never fail.
  service_->desktopSettings = base::Fail("no settings table");
  EXPECT_EQ(Call("GET", "/reelmark/desktopMode/settings").body, R"({"get_desktopmode_settings": []})");
  service_->monitors = base::Fail("no display");
  EXPECT_EQ(Call("GET", "/reelmark/settings/getAvailableMonitors").body, R"({"availableMonitors": []})");
  // The contrast to the two reads above: a device error is reported, not turned into an empty
  // list.
  service_->multimediaDevices = base::Fail("no audio");
  EXPECT_EQ(Call("GET", "/reelmark/multimediadevices").body, kHidden);
}

TEST_F(ReelmarkRoutes, SettingsAnswerThePostedRecord) {
  Serve();
  // Fails first, to show that the posted record is not echoed when it was not stored.
  service_->statusResult = base::Fail("not stored");
  EXPECT_EQ(Call("POST", "/reelmark/settings", R"({"capture_directory":"/clips"})").body, kHidden);
  service_->statusResult = {};
  auto a = Call("POST", "/reelmark/settings", R"({"capture_directory":"/clips","clip_length":30})");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(Body(a)["updateReelmarkSettings"]["capture_directory"], "/clips");
  EXPECT_EQ(Body(a)["updateReelmarkSettings"]["clip_length"], 30);
  // The last call is checked because the failed attempt before it was recorded too.
  EXPECT_EQ(service_->Calls().back(), "UpdateSettings /clips");
}

// A switch the service refused is an error answer (500 with the hidden body), not a success.
TEST_F(ReelmarkRoutes, ARefusedSwitchIsAnErrorAnswer) {
  Serve();
  service_->statusResult = base::Fail("reelmark service not initialized");
  for (const char* path : {"/reelmark/enable", "/reelmark/disable"}) {
    auto a = Call("POST", path);
    EXPECT_EQ(a.status, 500) << path;
    EXPECT_EQ(a.body, kHidden) << path;
  }
}

TEST_F(ReelmarkRoutes, CommandsReachTheServiceWithTheirArguments) {
  Serve();
  rd::ReelmarkGame g;
  // The request below sends no name, so finding this one in the updated record shows that the
  // stored game was changed and not rebuilt from the body.
  g.Id = 7;
  g.Name = "Portal";
  service_->game = g;
  EXPECT_EQ(Call("POST", "/reelmark/setCaptureEnabled", R"({"id":7,"capture_enabled":true})").body, "{}");
  ASSERT_EQ(service_->capturedGames.size(), 1u);
  EXPECT_TRUE(service_->capturedGames[0].CaptureEnabled);
  EXPECT_EQ(service_->capturedGames[0].Name, "Portal");

  EXPECT_EQ(Call("POST", "/reelmark/clips/delete", R"({"id":"clip-1","source":"library"})").body, "{}");
  // Compared as parsed JSON, so spacing and key order do not matter. The path starts with the
  // stored clip's path, which the request did not contain.
  EXPECT_EQ(Body(Call("POST", "/reelmark/clips/extractAudioTracks", R"({"id":"clip-1","indexes":[{"index":1}]})")),
            json::parse(R"({"clipAudioTracks":[{"path":"/clips/ace.mp4.1","index":1,"waveFormPath":"wave.png"}]})"));
  service_->screenshotResult = std::string("/shots/1.png");
  // No effects or text images are sent; the request is still accepted.
  EXPECT_EQ(Call("POST", "/reelmark/clips/screenshot", R"({"id":"clip-1","timestamp":2.5})").body,
            R"({"screenShotPath": "/shots/1.png"})");
  EXPECT_EQ(Call("POST", "/reelmark/settings/playClipSaveSound", R"({"volume":40})").body, "{}");
  EXPECT_EQ(Call("POST", "/reelmark/desktopMode/settings", R"({"settingId":"capture_audio","enabled":"true"})").body, "{}");
  EXPECT_EQ(Call("POST", "/reelmark/enable").body, "{}");
  EXPECT_EQ(Call("POST", "/reelmark/desktopMode/stop").body, "{}");
  // One path, two methods; any other method is an unknown route.
  EXPECT_EQ(Call("POST", "/reelmark/contentViewHistory/promo_1").body, "{}");
  service_->contentViewed = true;
  EXPECT_EQ(Call("GET", "/reelmark/contentViewHistory/promo_1").body, R"({"hasContentBeenViewed": true})");
  // The path is known but the method is not, and the answer is the same as for an unknown path.
  auto a = Call("DELETE", "/reelmark/contentViewHistory/promo_1");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "Page not found");

  // The full list in order, so an extra or missing call fails too. Extraction is preceded by a
  // lookup of the clip and the screenshot is not, because that route passes the id on. The refused
  // DELETE left no entry.
  EXPECT_EQ(service_->Calls(),
            (std::vector<std::string>{"GetReelmarkGame 7", "UpdateReelmarkCaptureEnabled 7",
                                      "DeleteClip clip-1 true user_action library", "GetClipById clip-1",
                                      "ExtractAudioTracks /clips/ace.mp4 clip-1", "TakeScreenShot clip-1 2.500000",
                                      "PlayClipSaveSound 40", "SetDesktopModeSetting capture_audio=true",
                                      "SetEnabled true", "StopDesktopModeFromFrontEnd", "SetContentViewed promo_1",
                                      "HasContentBeenViewed promo_1"}));

  EXPECT_EQ(Call("POST", "/reelmark/analytics/track", R"({"Event":"clip_shared","Properties":{"service":"video"}})").body,
            "{}");
  // Events go to the tracking callback, not to the clip service, so they are checked in a list of
  // their own.
  ASSERT_EQ(tracked_.size(), 1u);
  EXPECT_EQ(tracked_[0], (std::vector<std::string>{"clip_shared", "", R"({"service":"video"})"}));
}

TEST_F(ReelmarkRoutes, PromotionalContentComesFromTheBucket) {
  auto bucket = web::testing::TestServer::Start();
  ASSERT_TRUE(bucket);
  // The client is given the test server's own certificate, which lets it connect to the loopback
  // server over TLS.
  auto pinned = web::HttpClient::New({.pinnedPem = (*bucket)->CertificatePem()});
  ASSERT_TRUE(pinned);
  // Has to be set before Serve, which copies the pointer. The function returning false makes the
  // source read from the production address, where both answers are queued.
  source_ = std::make_shared<const core::reelmark::promos::ContentSource>(core::reelmark::promos::ContentSource{
      *pinned, {[] { return false; }, (*bucket)->Url("/staging/v1/"), (*bucket)->Url("/production/v1/")}});
  Serve();
  (*bucket)->Enqueue("/production/v1/reelmark.json", {.status = 200, .body = R"({"content":[{"title":"Win"}]})"});
  EXPECT_EQ(Call("GET", "/reelmark/promos/bucketContent/content").body, R"({"promosContent": [{"title":"Win"}]})");
  (*bucket)->Enqueue("/production/v1/reelmark.json", {.status = 200, .body = R"({})"});
  auto a = Call("GET", "/reelmark/promos/bucketContent/content");
  // An answer without "content" counts as a failure even though the bucket sent status 200, and
  // its text is shown.
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error": "invalid data returned from S3 bucket"})");
}

TEST_F(ReelmarkRoutes, TheShutGateLeavesEveryClipPathUnknown) {
  // Starts the same server with the clip feature off in its configuration.
  Serve(false);
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/reelmark/clips"}, {"GET", "/reelmark/settings"}, {"POST", "/reelmark/clips/save"}}) {
    auto a = Call(method, path, method == "POST" ? R"({"id":"clip-1"})" : "");
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "Page not found") << path;
  }
  // The service was not asked anything, so the requests ended at the router and not in a handler.
  EXPECT_TRUE(service_->Calls().empty());
}

}  // namespace reelmark_routes_test
