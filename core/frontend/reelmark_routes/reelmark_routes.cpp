// The clip-service routes, their request records and the handlers that shape the clip service's
// answers.
#include "core/frontend/reelmark_routes/reelmark_routes.h"

#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/frontend/communication/wrappers.h"
#include "core/reelmark/promos/promos.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"

namespace core::frontend::reelmark_routes {

namespace rd = reelmark_domains;
namespace comm = communication;
using base::JsonField;
using comm::errorOf;
using comm::ForwardOutcome;
using comm::Outcome;
using comm::ShowOutcome;

// ---- Request records (keys as the client writes them) ----------------------------------------

struct ReelmarkSetCaptureEnabled {
  // The game whose stored record setCaptureEnabled reads before it changes anything.
  int64_t Id = 0;
  bool CaptureEnabled = false;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkSetCaptureEnabled;
    return {"ReelmarkSetCaptureEnabled", {JsonField<&T::Id>("id"), JsonField<&T::CaptureEnabled>("capture_enabled")}};
  }
};

// Every key but id may be absent or null, and then leaves the clip's field as it is.
struct ReelmarkUpdateClipRequest {
  // Names the stored clip that the other keys are merged into. An unknown id ends the request
  // before anything is saved.
  std::string Id;
  // Being optional keeps "not sent" apart from "sent empty": an empty string here replaces the
  // stored name and counts as an edit, while null leaves the name alone.
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  // The trim points are compared with the stored ones, so a client may post both back unchanged
  // without the clip counting as trimmed.
  std::optional<double> ClipStartPoint;
  std::optional<double> ClipEndPoint;
  // Tags are not compared with the stored list. Sending them at all, even as an empty list or with
  // the same values, makes the save a user edit.
  std::optional<std::vector<rd::ReelmarkClipTag>> Tags;
  std::optional<std::vector<rd::Effect>> Effects;
  // Stored when sent, but left out of the edit flag, as is the effects schema version below.
  std::optional<std::string> LastViewTimestamp;
  // This is not a field of the clip. It is handed to SaveClip as the source of the change, and its
  // presence alone marks the save as a user edit.
  std::optional<std::string> UpdatedEffectId;
  std::optional<int64_t> EffectsSchemaVersion;
  std::optional<std::vector<rd::ReelmarkAudioTrackProps>> AudioTracksProps;
  std::optional<rd::CropFormat> CropFormat;
  std::optional<rd::Point> CropTopLeft;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkUpdateClipRequest;
    return {"ReelmarkUpdateClipRequest",
            {JsonField<&T::Id>("id"), JsonField<&T::Name>("name"), JsonField<&T::Description>("description"),
             JsonField<&T::ClipStartPoint>("clip_start_point"), JsonField<&T::ClipEndPoint>("clip_end_point"),
             JsonField<&T::Tags>("tags"), JsonField<&T::Effects>("effects"),
             JsonField<&T::LastViewTimestamp>("last_view_timestamp"),
             JsonField<&T::UpdatedEffectId>("updated_effect_id"),
             JsonField<&T::EffectsSchemaVersion>("effects_schema_version"),
             JsonField<&T::AudioTracksProps>("audio_tracks_props"), JsonField<&T::CropFormat>("crop_format"),
             JsonField<&T::CropTopLeft>("crop_top_left")}};
  }
};

// An export first saves the clip, so the points and effects here follow the same rule as in a
// save: absent or null keeps the stored value. The session, encoding parameters, export path and
// text images go to the export call and are not merged into the clip.
struct ReelmarkExportClipRequest {
  std::string Session;
  std::string Id;
  std::optional<double> ClipStartPoint;
  std::optional<double> ClipEndPoint;
  std::optional<std::vector<rd::Effect>> Effects;
  std::string TargetClipPath;
  rd::ClipEncodingParams Params;
  std::string ExportPath;
  std::vector<rd::ReelmarkTextEffectBase64> TextBase64s;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkExportClipRequest;
    // The key textBase64s is camel case among snake case keys. Keys must match what the client
    // sends letter for letter, so this one cannot be brought into line on this side alone.
    return {"ReelmarkExportClipRequest",
            {JsonField<&T::Session>("session"), JsonField<&T::Id>("id"),
             JsonField<&T::ClipStartPoint>("clip_start_point"), JsonField<&T::ClipEndPoint>("clip_end_point"),
             JsonField<&T::Effects>("effects"), JsonField<&T::TargetClipPath>("target_clip_path"),
             JsonField<&T::Params>("params"), JsonField<&T::ExportPath>("export_path"),
             JsonField<&T::TextBase64s>("textBase64s")}};
  }
};

// Source is passed on with the deletion as the client gave it. The reason "user_action" is fixed
// by the route and cannot be set from the body.
struct ReelmarkDeleteClipRequest {
  std::string Id;
  std::string Source;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkDeleteClipRequest;
    return {"ReelmarkDeleteClipRequest", {JsonField<&T::Id>("id"), JsonField<&T::Source>("source")}};
  }
};

// The body of copyURL and cacheEffect.
struct ReelmarkURLRequest {
  std::string Url;
  static base::JsonFields JsonDecl() { return {"ReelmarkURLRequest", {JsonField<&ReelmarkURLRequest::Url>("url")}}; }
};

// The request names a clip and the tracks wanted. The media file's path is taken from the stored
// clip, not from the body.
struct ReelmarkExtractAudioTracksRequest {
  std::string Id;
  std::vector<rd::ReelmarkAudioTrackIndexes> Indexes;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkExtractAudioTracksRequest;
    return {"ReelmarkExtractAudioTracksRequest", {JsonField<&T::Id>("id"), JsonField<&T::Indexes>("indexes")}};
  }
};

// Effects is a plain list here, not an optional one: the picture is made with the effects sent in
// this request, and none sent means an empty list is passed, not the clip's stored effects.
struct ReelmarkScreenShotRequest {
  std::string Id;
  double Timestamp = 0;
  std::vector<rd::Effect> Effects;
  std::vector<rd::ReelmarkTextEffectBase64> TextBase64s;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkScreenShotRequest;
    return {"ReelmarkScreenShotRequest",
            {JsonField<&T::Id>("id"), JsonField<&T::Timestamp>("timestamp"), JsonField<&T::Effects>("effects"),
             JsonField<&T::TextBase64s>("textBase64s")}};
  }
};

// There are no trim points in this request. The trim works from the stored clip, so new points
// have to be saved through the save route first.
struct ReelmarkTrimRequest {
  std::string Id;
  static base::JsonFields JsonDecl() { return {"ReelmarkTrimRequest", {JsonField<&ReelmarkTrimRequest::Id>("id")}}; }
};

// The volume is passed to the clip service as posted, with no range applied by the route.
struct ReelmarkPlayClipSaveSoundRequest {
  int64_t Volume = 0;
  static base::JsonFields JsonDecl() {
    return {"ReelmarkPlayClipSaveSoundRequest", {JsonField<&ReelmarkPlayClipSaveSoundRequest::Volume>("volume")}};
  }
};

struct ReelmarkClearLocalDataRequest {
  std::string Id;  // the upload service's key
  static base::JsonFields JsonDecl() {
    return {"ReelmarkClearLocalDataRequest", {JsonField<&ReelmarkClearLocalDataRequest::Id>("id")}};
  }
};

// These two keys start with a capital, unlike the keys of the other requests. The property values
// may be of any JSON type and are handed on without being looked at.
struct ReelmarkAnalyticsTrackRequest {
  std::string Event;
  std::map<std::string, nlohmann::json> Properties;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkAnalyticsTrackRequest;
    return {"ReelmarkAnalyticsTrackRequest", {JsonField<&T::Event>("Event"), JsonField<&T::Properties>("Properties")}};
  }
};

// Enabled is text, not a boolean: the client sends "true" in quotes, and that string is what the
// settings call receives.
struct ReelmarkDesktopModeSettingRequest {
  std::string SettingId;
  std::string Enabled;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkDesktopModeSettingRequest;
    return {"ReelmarkDesktopModeSettingRequest",
            {JsonField<&T::SettingId>("settingId"), JsonField<&T::Enabled>("enabled")}};
  }
};

// The order of clipIds is the order in which the clips are handed to the montage. An id given
// twice is looked up twice and appears twice.
struct ReelmarkCreateMontageRequest {
  std::string IdSession;
  std::vector<std::string> ClipIds;
  static base::JsonFields JsonDecl() {
    using T = ReelmarkCreateMontageRequest;
    return {"ReelmarkCreateMontageRequest", {JsonField<&T::IdSession>("idSession"), JsonField<&T::ClipIds>("clipIds")}};
  }
};

namespace {

using Service = std::shared_ptr<reelmarkService>;

// The transport does not tell a handler that its client went away, so the work a request starts
// is never cancelled from here.
std::stop_token requestToken(web::Context&) { return {}; }

// The start and end points, when present and different from the stored ones; true when either
// changed (the trim changed).
bool applyPoints(rd::ReelmarkClip& clip, const std::optional<double>& start, const std::optional<double>& end) {
  bool changed = false;
  // The comparison is exact. With 1.5 stored, posting 1.5 changes nothing, while 2.25 is stored
  // and reported as a trim. The two points are judged separately, so sending one leaves the other
  // as it was.
  if (start && *start != clip.ClipStartPoint) {
    clip.ClipStartPoint = *start;
    changed = true;
  }
  if (end && *end != clip.ClipEndPoint) {
    clip.ClipEndPoint = *end;
    changed = true;
  }
  return changed;
}

// The effects, when present and different from the stored ones in any element (no stored list
// counts as an empty one); true when they were replaced.
bool applyEffects(rd::ReelmarkClip& clip, const std::optional<std::vector<rd::Effect>>& effects) {
  if (!effects) return false;
  // Stands in for a clip that has no effects list. Posting an empty list to such a clip then
  // compares equal, so it is no edit and the clip's field stays unset.
  static const std::vector<rd::Effect> kNone;
  // Vector equality goes element by element in order, so the same effects in a different order
  // count as replaced. With an effect ending at 1 stored, posting it with end 2 replaces the whole
  // list.
  if (*effects == clip.Effects.value_or(kNone)) return false;
  clip.Effects = *effects;
  return true;
}

// Reads the stored clip, lays the keys that were sent over it, and saves the result with two
// flags: whether the trim changed and whether the user edited the clip. The answer carries the
// clip as SaveClip returned it.
ShowOutcome saveReelmarkClip(reelmarkService& service, const ReelmarkUpdateClipRequest& r) {
  auto stored = service.GetClipById(r.Id);
  // The third value picks how an error is answered. True sends its text to the client with status
  // 400; false hides the text and answers 500.
  if (!stored) return {"clip", rd::ReelmarkClip{}, true, stored.error()};
  // The merge works on this local clip, and nothing goes back to the service until the single
  // SaveClip call below.
  rd::ReelmarkClip clip = std::move(*stored);
  if (r.Name) clip.Name = *r.Name;
  if (r.Description) clip.Description = *r.Description;
  if (r.Tags) clip.Tags = *r.Tags;
  // Both apply calls run as statements of their own because they change the clip as well as report
  // on it. Placed inside the chain of || below, they would be skipped as soon as an earlier key
  // was present, and a request with a name and a new start point would lose the point.
  const bool trimChanged = applyPoints(clip, r.ClipStartPoint, r.ClipEndPoint);
  const bool effectsChanged = applyEffects(clip, r.Effects);
  if (r.LastViewTimestamp) clip.LastViewTimestamp = *r.LastViewTimestamp;
  if (r.EffectsSchemaVersion) clip.EffectsSchemaVersion = *r.EffectsSchemaVersion;
  if (r.AudioTracksProps) clip.AudioTracksProps = *r.AudioTracksProps;
  if (r.CropFormat) clip.CropFormat = *r.CropFormat;
  if (r.CropTopLeft) clip.CropTopLeft = *r.CropTopLeft;
  // Opening a clip stamps its view time and a client may bring old effects up to date: neither
  // is an edit by the user.
  const bool edited = r.Name || r.Description || r.Tags || r.UpdatedEffectId || r.AudioTracksProps || r.CropFormat ||
                      r.CropTopLeft || trimChanged || effectsChanged;
  // The trim flag and the edit flag are separate: a new start point sets both, a new name sets the
  // edit flag alone, and a view timestamp sets neither. Without an updated effect the source is an
  // empty string.
  auto [saved, st] = service.SaveClip(clip, trimChanged, edited, r.UpdatedEffectId.value_or(""));
  if (!st) base::LogError("%s", st.error().Text());
  return {"clip", saved, true, errorOf(st)};
}

// Saves the posted points and effects first and exports after that, so an export is not made from
// changes the service failed to store.
ShowOutcome saveAndExportReelmarkClip(reelmarkService& service, web::Context& c, const ReelmarkExportClipRequest& r) {
  auto stored = service.GetClipById(r.Id);
  if (!stored) return {"clip", rd::ReelmarkClip{}, true, stored.error()};
  rd::ReelmarkClip clip = std::move(*stored);
  const bool trimChanged = applyPoints(clip, r.ClipStartPoint, r.ClipEndPoint);
  // applyEffects has to stand on the left of ||. With the operands swapped, a changed trim would
  // skip the call and the posted effects would be dropped: a start moved from 1.5 to 2 together
  // with an empty effects list would still export the old effects.
  const bool edited = applyEffects(clip, r.Effects) || trimChanged;
  // The saved clip is used just for the failure answer. The export below works from the merged
  // clip, and a successful answer carries what the export returned.
  auto [saved, st] = service.SaveClip(clip, trimChanged, edited, "");
  // A failed save ends the request here, before the export starts.
  if (!st) {
    base::LogError("%s", st.error().Text());
    return {"clip", saved, true, st.error()};
  }
  // The client's target_clip_path is not taken: the clip service chooses where the export goes.
  auto exported = service.ExportClipAndSavePath(requestToken(c), r.Session, clip, r.Params, r.ExportPath, r.TextBase64s);
  if (!exported) {
    base::LogError("%s", exported.error().Text());
    return {"clip", {}, true, exported.error()};
  }
  // This is the clip as the export returned it, which is how the client learns the path of the
  // trimmed file.
  return {"clip", *exported, true, std::nullopt};
}

// Tells three results apart: the service gave no response, it gave one with a reason for failure,
// or it gave one without. The last two keep the status code the upload service reported.
ForwardOutcome handleUploadClip(reelmarkService& service, const rd::ReelmarkUpload& upload) {
  auto response = service.UploadClip(upload);
  // With no response there is no upstream status to forward, so the answer is 500 with the error's
  // text and an empty reason.
  if (!response) return {"", {}, 500, "", response.error()};
  ForwardOutcome o{"uploadClip", rd::ReelmarkUploadReturn{response->Url}, static_cast<int>(response->StatusCode),
                   response->ReasonForError, std::nullopt};
  // The reason text decides whether this is an error, not the status code. A 403 with the reason
  // "quota exceeded" is answered as 403, with the reason both inside the error message and in a
  // field of its own.
  if (!response->ReasonForError.empty())
    o.err = base::Error::New(base::Sprintf("Failed to upload for reason: %s", response->ReasonForError));
  return o;
}

// Looks up every clip before the montage starts, in the order of the ids. The errors here are
// hidden from the client, unlike those of a save or an export.
ShowOutcome handleCreateMontage(reelmarkService& service, web::Context& c, const ReelmarkCreateMontageRequest& r) {
  std::vector<rd::ReelmarkClip> clips;
  clips.reserve(r.ClipIds.size());
  for (const std::string& id : r.ClipIds) {
    auto clip = service.GetClipById(id);
    // The first id that cannot be read ends the request. Later ids are not looked up and
    // CreateMontage is not called.
    if (!clip) return {"createMontage", {}, false, clip.error()};
    clips.push_back(std::move(*clip));
  }
  auto montage = service.CreateMontage(requestToken(c), clips, r.IdSession);
  if (!montage) return {"createMontage", {}, false, montage.error()};
  return {"createMontage", *montage, false, std::nullopt};
}

// Fetches the content anew for each request. Both failures, no source configured and a failed
// fetch, show their text to the client.
ShowOutcome handlePromosContent(const std::shared_ptr<const reelmark::promos::ContentSource>& source) {
  if (!source) return {"promosContent", {}, true, base::Error::New("no promotions content source")};
  auto content = source->Fetch();
  if (!content) return {"promosContent", {}, true, content.error()};
  return {"promosContent", *content, false, std::nullopt};
}

// Games, capture and the library.
void registerLibrary(web::Server& server, const Service& s) {
  // The lambda copies the shared pointer instead of capturing the reference. The reference points
  // into a parameter of RegisterRoutes, which is gone by the time a request arrives. The other
  // handlers that use the service do the same.
  server.addRoute("/reelmark/games", "GET", comm::noParamsHandler([s]() -> Outcome {
                    auto games = s->GetReelmarkGames();
                    // When an error is set, the client gets the hidden error body. The empty list
                    // beside it is not what is sent.
                    if (!games) return {"ReelmarkGames", std::vector<rd::ReelmarkGame>{}, games.error()};
                    return {"ReelmarkGames", *games, std::nullopt};
                  }));
  server.addRoute("/reelmark/setCaptureEnabled", "POST",
                  comm::domainHandler<ReelmarkSetCaptureEnabled>([s](ReelmarkSetCaptureEnabled& r) -> Outcome {
                    // The whole stored record is read, one flag is changed and the record is
                    // handed back, so the name and the other fields survive a request that carries
                    // just an id and a switch.
                    auto game = s->GetReelmarkGame(r.Id);
                    if (!game) return {"setCaptureEnabled", {}, game.error()};
                    game->CaptureEnabled = r.CaptureEnabled;
                    return {"setCaptureEnabled", {}, errorOf(s->UpdateReelmarkCaptureEnabled(*game))};
                  }));
  server.addRoute("/reelmark/autoclipNames", "GET", comm::noParamsHandler([s]() -> Outcome {
                    auto names = s->GetReelmarkVyrelGameNames();
                    if (!names)
                      return {"ReelmarkVyrelGameNames", std::vector<rd::ReelmarkLibraryIDToVyrelGameNameMap>{},
                              names.error()};
                    return {"ReelmarkVyrelGameNames", *names, std::nullopt};
                  }));
  server.addRoute("/reelmark/getDisabledGameRecordingModes", "GET", comm::noParamsHandler([s] {
                    return comm::keyed("ReelmarkDisabledGameRecordingModes", s->GetReelmarkDisabledGameRecordingModes());
                  }));
  server.addRoute("/reelmark/clips/currentSchemaVersion", "GET", comm::noParamsHandler([]() -> Outcome {
                    // A fixed value, answered without asking the clip service. The save route does
                    // not compare a posted version with it.
                    return {"effectsSchemaVersion", 1, std::nullopt};
                  }));
  server.addRoute("/reelmark/clips", "GET",
                  comm::noParamsHandler([s] { return comm::keyed("ReelmarkClips", s->GetClips()); }));
  // The pattern takes hexadecimal digits and hyphens. A session id such as ab-12 fits, while one
  // with a letter beyond f does not reach this handler. A session without clips gives an empty
  // list.
  server.addRoute("/reelmark/clips/session/([0-9A-Fa-f\\-]+)", "GET", comm::stringidHandler([s](const std::string& id) {
                    return comm::keyed("ReelmarkClipsSession", s->GetClipsBySessionId(id));
                  }));
}

// Editing and export.
void registerEditing(web::Server& server, const Service& s) {
  server.addRoute("/reelmark/clips/save", "POST",
                  comm::domainHandlerShowError<ReelmarkUpdateClipRequest>(
                      [s](ReelmarkUpdateClipRequest& r) { return saveReelmarkClip(*s, r); }));
  // This route needs the wrapper that passes the request's context, because the export takes a
  // stop token made from it.
  server.addRoute("/reelmark/clips/export", "POST",
                  comm::domainHandlerShowErrorPassContext<ReelmarkExportClipRequest>(
                      [s](web::Context& c, ReelmarkExportClipRequest& r) { return saveAndExportReelmarkClip(*s, c, r); }));
  server.addRoute("/reelmark/clips/delete", "POST",
                  comm::domainHandler<ReelmarkDeleteClipRequest>([s](ReelmarkDeleteClipRequest& r) -> Outcome {
                    return {"deleteClip", {}, errorOf(s->DeleteClip(r.Id, true, "user_action", r.Source))};
                  }));
  server.addRoute("/reelmark/clips/copyURL", "POST",
                  comm::domainHandlerShowError<ReelmarkURLRequest>([s](ReelmarkURLRequest& r) -> ShowOutcome {
                    return {"copyURL", {}, true, errorOf(s->CopyURL(r.Url))};
                  }));
  server.addRoute("/reelmark/clips/cacheEffect", "POST",
                  comm::domainHandlerForwardErrorAndStatusCode<ReelmarkURLRequest>(
                      [s](ReelmarkURLRequest& r) -> ForwardOutcome {
                        auto path = s->DownloadGifEffect(r.Url);
                        // A failed download has no upstream status, so it is answered as 500 with
                        // the error's text and an empty reason, in the same form as a failed
                        // upload.
                        if (!path) return {"", {}, 500, "", path.error()};
                        return {"path", *path, 200, "", std::nullopt};
                      }));
  server.addRoute("/reelmark/clips/extractAudioTracks", "POST",
                  comm::domainHandler<ReelmarkExtractAudioTracksRequest>(
                      [s](ReelmarkExtractAudioTracksRequest& r) -> Outcome {
                        // The clip is read first because the extraction needs its stored path,
                        // which the client does not send.
                        auto clip = s->GetClipById(r.Id);
                        if (!clip) return {"clipAudioTracks", {}, clip.error()};
                        return comm::keyed("clipAudioTracks", s->ExtractAudioTracks(clip->Path, clip->Id, r.Indexes));
                      }));
  server.addRoute("/reelmark/clips/screenshot", "POST",
                  comm::domainHandlerShowErrorPassContext<ReelmarkScreenShotRequest>(
                      [s](web::Context& c, ReelmarkScreenShotRequest& r) -> ShowOutcome {
                        // Unlike the trim below, this hands over the id and leaves the lookup of
                        // the clip to the service.
                        auto path = s->TakeScreenShot(requestToken(c), r.Id, r.Timestamp, r.Effects, r.TextBase64s);
                        if (!path) return {"screenShotPath", {}, true, path.error()};
                        return {"screenShotPath", *path, true, std::nullopt};
                      }));
  server.addRoute("/reelmark/clips/trim", "POST",
                  comm::domainHandlerShowErrorPassContext<ReelmarkTrimRequest>(
                      [s](web::Context& c, ReelmarkTrimRequest& r) -> ShowOutcome {
                        auto clip = s->GetClipById(r.Id);
                        // False hides the error, so an unknown clip and a failed trim both answer
                        // 500 with the same body and the client cannot tell them apart.
                        if (!clip) return {"clip", {}, false, clip.error()};
                        auto trimmed = s->TrimReelmarkClip(requestToken(c), *clip);
                        if (!trimmed) return {"clip", {}, false, trimmed.error()};
                        return {"clip", *trimmed, true, std::nullopt};
                      }));
}

// Service state, settings and uploads.
void registerSettings(web::Server& server, const Service& s,
                      std::shared_ptr<const reelmark::promos::ContentSource> source, ClipTrack track) {
  // A switch that did not take (a clip service that could not start) is an error answer, never a
  // success the client would show as on.
  server.addRoute("/reelmark/enable", "POST", comm::noParamsHandlerShowError([s]() -> ShowOutcome {
                    // The wrapper matters here. A failure under noParamsHandler can be answered
                    // with status 200 and the hidden body; this one turns the false flag into a
                    // 500, so the status alone tells the client.
                    return {"enableReelmark", {}, false, errorOf(s->SetEnabled(true))};
                  }));
  server.addRoute("/reelmark/disable", "POST", comm::noParamsHandlerShowError([s]() -> ShowOutcome {
                    return {"disableReelmark", {}, false, errorOf(s->SetEnabled(false))};
                  }));
  server.addRoute("/reelmark/settings", "GET", comm::noParamsHandler([s]() -> Outcome {
                    return {"reelmarkSettings", s->GetAllSettings(), std::nullopt};
                  }));
  // Uses the same key as the current settings above, so a client can read both answers in the same
  // way.
  server.addRoute("/reelmark/settings/defaults", "GET", comm::noParamsHandler([s]() -> Outcome {
                    return {"reelmarkSettings", s->GetDefaultSettings(), std::nullopt};
                  }));
  // The client reads back what it posted, not what the service made of it.
  server.addRoute("/reelmark/settings", "POST",
                  comm::domainHandler<rd::ReelmarkSettings>([s](rd::ReelmarkSettings& posted) -> Outcome {
                    return {"updateReelmarkSettings", posted, errorOf(s->UpdateSettings(posted))};
                  }));
  server.addRoute("/reelmark/status", "GET", comm::noParamsHandler([s]() -> Outcome {
                    return {"ReelmarkStatus", s->GetLastStatus(), std::nullopt};
                  }));
  server.addRoute("/reelmark/promos/bucketContent/content", "GET",
                  comm::noParamsHandlerShowError([source = std::move(source)]() {
                    return handlePromosContent(source);
                  }));
  server.addRoute("/reelmark/settings/playClipSaveSound", "POST",
                  comm::domainHandler<ReelmarkPlayClipSaveSoundRequest>([s](ReelmarkPlayClipSaveSoundRequest& r) -> Outcome {
                    // The call gives no result to check, so the answer is an empty object whether
                    // or not a sound was heard.
                    s->PlayClipSaveSound(r.Volume);
                    return {"playClipSaveSound", {}, std::nullopt};
                  }));
  // The monitor list never fails the request: no monitors is an empty list.
  server.addRoute("/reelmark/settings/getAvailableMonitors", "GET", comm::noParamsHandler([s]() -> Outcome {
                    auto monitors = s->GetAvailableMonitors();
                    return {"availableMonitors", monitors ? *monitors : std::vector<rd::Monitor>{}, std::nullopt};
                  }));
  server.addRoute("/reelmark/upload", "POST",
                  comm::domainHandlerForwardErrorAndStatusCode<rd::ReelmarkUpload>(
                      [s](rd::ReelmarkUpload& upload) { return handleUploadClip(*s, upload); }));
  server.addRoute("/reelmark/upload/clearLocalData", "POST",
                  comm::domainHandlerShowError<ReelmarkClearLocalDataRequest>(
                      [s](ReelmarkClearLocalDataRequest& r) -> ShowOutcome {
                        return {"clearLocalData", {}, true, errorOf(s->ClearLocalData(r.Id))};
                      }));
  server.addRoute("/reelmark/cancelUpload", "POST",
                  comm::domainHandler<rd::ReelmarkUpload>([s](rd::ReelmarkUpload& upload) -> Outcome {
                    // Takes the same record as the upload route, but its errors are hidden, while
                    // those of the upload are shown with their reason.
                    return {"cancelUpload", {}, errorOf(s->CancelUpload(upload))};
                  }));
  server.addRoute("/reelmark/storage", "GET",
                  comm::noParamsHandler([s] { return comm::keyed("storageInfo", s->GetStorageInfo()); }));
  server.addRoute("/reelmark/memoryInfo", "GET",
                  comm::noParamsHandler([s] { return comm::keyed("memoryInfo", s->GetMemoryInfo()); }));
  server.addRoute("/reelmark/analytics/track", "POST",
                  comm::domainHandler<ReelmarkAnalyticsTrackRequest>(
                      [track = std::move(track)](ReelmarkAnalyticsTrackRequest& r) -> Outcome {
                        // The user id is passed as an empty string, since the request carries
                        // none. The properties can be moved out because the request is not read
                        // again after this.
                        return {"track", {}, errorOf(track(r.Event, "", std::move(r.Properties)))};
                      }));
  server.addRoute("/reelmark/rsdkLongVersion", "GET",
                  comm::noParamsHandler([s] { return comm::keyed("rsdkVersion", s->GetRsdkLongVersion()); }));
}

// Desktop capture, audio devices, content notices and montages.
void registerDesktopAndContent(web::Server& server, const Service& s) {
  server.addRoute("/reelmark/desktopMode/start", "POST", comm::noParamsHandler([s]() -> Outcome {
                    // Nothing comes back from this call, nor from the one that stops it, so
                    // success means that the command was passed on, not that capture is running.
                    s->StartDesktopModeFromFrontEnd();
                    return {"startReelmarkDesktopMode", {}, std::nullopt};
                  }));
  server.addRoute("/reelmark/desktopMode/stop", "POST", comm::noParamsHandler([s]() -> Outcome {
                    s->StopDesktopModeFromFrontEnd();
                    return {"stopReelmarkDesktopMode", {}, std::nullopt};
                  }));
  // A failed read is not reported: the client shows no settings.
  server.addRoute("/reelmark/desktopMode/settings", "GET", comm::noParamsHandler([s]() -> Outcome {
                    auto settings = s->GetAllDesktopModeSettings();
                    return {"get_desktopmode_settings", settings ? *settings : std::vector<rd::DesktopModeSettings>{},
                            std::nullopt};
                  }));
  server.addRoute("/reelmark/desktopMode/settings", "POST",
                  comm::domainHandler<ReelmarkDesktopModeSettingRequest>(
                      [s](ReelmarkDesktopModeSettingRequest& r) -> Outcome {
                        return {"DesktopModeSetting", {}, errorOf(s->SetDesktopModeSetting(r.SettingId, r.Enabled))};
                      }));
  server.addRoute("/reelmark/multimediadevices", "GET", comm::noParamsHandler([s]() -> Outcome {
                    auto devices = s->GetAllMultimediaDevices();
                    // Device errors are reported, unlike those of the monitor list and the desktop
                    // settings. The key may stay empty because the hidden error body is sent in
                    // its place.
                    if (!devices) return {"", {}, devices.error()};
                    return {"multimedia_devices", *devices, std::nullopt};
                  }));
  // The same path serves two methods: POST marks the content as viewed and GET asks whether it
  // was. The key may hold letters, digits and underscores, so promo_1 fits and a hyphen does not.
  server.addRoute("/reelmark/contentViewHistory/([a-zA-Z0-9_]+)", "POST",
                  comm::stringidHandler([s](const std::string& key) -> Outcome {
                    return {"setContentViewed", {}, errorOf(s->SetContentViewed(key))};
                  }));
  server.addRoute("/reelmark/contentViewHistory/([a-zA-Z0-9_]+)", "GET", comm::stringidHandler([s](const std::string& key) {
                    return comm::keyed("hasContentBeenViewed", s->HasContentBeenViewed(key));
                  }));
  server.addRoute("/reelmark/contentfulPreview", "GET", comm::noParamsHandler([s]() -> Outcome {
                    return {"contentfulPreview", s->IsContentfulPreview(), std::nullopt};
                  }));
  server.addRoute("/reelmark/createMontage", "POST",
                  comm::domainHandlerShowErrorPassContext<ReelmarkCreateMontageRequest>(
                      [s](web::Context& c, ReelmarkCreateMontageRequest& r) { return handleCreateMontage(*s, c, r); }));
}

}  // namespace

void RegisterRoutes(web::Server& server, ReelmarkHandler handler, ClipTrack track) {
  // A reference into the handler parameter, valid until this function returns. The move further
  // down takes just the content source out of the handler, so the service can still be used for
  // the last group.
  const Service& s = handler.ReelmarkService;
  registerLibrary(server, s);
  registerEditing(server, s);
  registerSettings(server, s, std::move(handler.ContentSource), std::move(track));
  registerDesktopAndContent(server, s);
}

}  // namespace core::frontend::reelmark_routes
