// The core's start-up steps of the clip service record: built at every start, initialised only
// where the clip service is supported (the configuration's gate, shut on this platform).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/cmd/orvane/reelmark_services.h"
#include "core/config/config.h"

namespace core::models::reelmark {
class reelmarkService;
class IWinapiExtraService;
struct ReelmarkOptions;
struct ScreenNotices;
namespace reelmark_game_events {
class ScreenNotices;
}
namespace reelmark_capture {
class IReelmarkInteractor;
class ITaskbarStatus;
}
}  // namespace core::models::reelmark
namespace core::reelmark_ffmpeg {
class FfmpegService;
}
namespace core::utils::shortcut_execution {
class ShortcutRegistry;
}

namespace orvane {

// Step 39: the record, with nothing initialised; its screen-notice slots bound to the clip
// service's screen notices, and the shared-link check asking the configuration's video host.
std::shared_ptr<core::models::reelmark::reelmarkService> BuildClipService(const core::config::ConfigI& config);
// The same over `options` (tests hand their client pushes in).
std::shared_ptr<core::models::reelmark::reelmarkService> BuildClipService(const core::config::ConfigI& config,
                                                                          core::models::reelmark::ReelmarkOptions options);
std::shared_ptr<core::models::reelmark::reelmarkService> BuildClipService();
std::shared_ptr<core::models::reelmark::reelmarkService> BuildClipService(core::models::reelmark::ReelmarkOptions options);

// What the earlier steps built that the record takes.
struct ClipServiceParts {
  std::shared_ptr<core::utils::core_module_ipc::tova_api::ApiInstanceI> clipHub;
  ReelmarkLibraryServices library;
  ReelmarkDetection detection;
  std::shared_ptr<core::models::reelmark::reelmark_overlays::reelmarkOverlaysService> overlays;
  std::shared_ptr<core::utils::shortcut_execution::ShortcutRegistry> shortcuts;
  std::shared_ptr<core::reelmark_ffmpeg::FfmpegService> ffmpeg;
  std::shared_ptr<eventing::eventManager> socket;
  ReelmarkSocketServices socketServices;
  // The recorder interactor; null: the one over the ffmpeg recorder (BuildReelmarkInteractor).
  std::shared_ptr<core::models::reelmark::reelmark_capture::IReelmarkInteractor> interactor;
  // The status-bar wrapper; null: one over the clip service's hub instance.
  std::shared_ptr<core::models::reelmark::reelmark_capture::ITaskbarStatus> taskbar;
  // The platform extras (no operations on this platform); null: a new empty one.
  std::shared_ptr<core::models::reelmark::IWinapiExtraService> platformExtras;
};

// Step 34, in every configuration: the clip status-bar wrapper `TovaVersion`, which posts the
// recording icon through the clip service's hub instance.
std::shared_ptr<core::models::reelmark::reelmark_capture::ITaskbarStatus> BuildReelmarkTaskbar();
// Step 37, in every configuration: the recorder interactor over the ffmpeg recorder, its segments
// in the user's cache folder; it records once the clip service starts it.
std::shared_ptr<core::models::reelmark::reelmark_capture::IReelmarkInteractor> BuildReelmarkInteractor();

// Step 47, only where the clip service is supported and its socket was built: the GIF
// downloader, the collaborators, `Initialize`, and `Shutdown` pushed as "reelmark". False when
// nothing was initialised.
bool InitializeClipService(const core::config::ConfigI& config,
                           const std::shared_ptr<core::models::reelmark::reelmarkService>& record,
                           const ClipServiceParts& parts, const PushShutdown& push);

// Step 49, in every configuration: EVENT_SCREEN_RES_CHANGED on the core's event bus calls the
// record's OnScreenResChange (which sends nothing while the record is uninitialised).
void RegisterClipScreenResHandler(const std::shared_ptr<core::models::reelmark::reelmarkService>& record);

// The record's screen-notice slots bound to the clip service's screen notices (the game
// "REELMARK"), which the slots keep alive.
core::models::reelmark::ScreenNotices BindClipScreenNotices(
    std::shared_ptr<core::models::reelmark::reelmark_game_events::ScreenNotices> notices);
// The clip service's screen notices, reading the notice settings of the clip settings.
std::shared_ptr<core::models::reelmark::reelmark_game_events::ScreenNotices> NewClipScreenNotices();

// Step 67, only where the clip service is supported: the screen-notice bindings.
void InitializeClipVyrel(const core::config::ConfigI& config,
                         const std::shared_ptr<core::models::reelmark::reelmarkService>& record);

// Step 85, only where the clip service is supported and was initialised: the library refresh
// with the folder scan. False when it did not run.
bool RefreshClipLibrary(const core::config::ConfigI& config,
                        const std::shared_ptr<core::models::reelmark::reelmarkService>& record);

}  // namespace orvane
