// Computer-vision game events: while a game for which clip capture is enabled is in the
// foreground, the hub runs its vision companion for that game. The service follows the clip
// game detector and asks the hub to start the companion ("cvVyrel/start") for each new
// capture-enabled game and to stop it ("cvVyrel/stop") when that game closes, loses capture, the
// clip configuration is disabled, or the core shuts down. A new game's start replaces the
// previous one without a stop in between. The hub's answers and errors are ignored.
//
// Lock: `mtx` serialises the detector's calls (made on its task with its own lock held, so the
// order is the detector's lock, then `mtx`) with Shutdown, and is held across the hub requests,
// so a start and a stop never cross on the way to the hub. The hub client bounds each request
// with its own time-out.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/models/reelmark/reelmark_game_detector/reelmark_game_detector.h"
#include "lib/base/json.h"

namespace core::utils::core_module_ipc::tova_api {
class ApiInstanceI;
}

namespace core::models::cv_vyrel {

namespace gd = reelmark::reelmark_game_detector;

// The clip game detector, as far as this service uses it.
class GameDetector {
 public:
  virtual ~GameDetector() = default;
  virtual void RegisterForGameDetection(std::shared_ptr<gd::GameDetectorObserver> observer) = 0;
};

// The clip configuration, as far as this service uses it.
class ReelmarkConfig {
 public:
  virtual ~ReelmarkConfig() = default;
  virtual bool Enabled() = 0;
};

struct cvVyrelPayload {
  std::string GameName;
  static base::JsonFields JsonDecl() {
    return {"cvVyrelPayload", {base::JsonField<&cvVyrelPayload::GameName>("gameName")}};
  }
};

class cvvyrel final : public gd::GameDetectorObserver, public std::enable_shared_from_this<cvvyrel> {
 public:
  cvvyrel(std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> tovaApi, std::shared_ptr<GameDetector> gameDetector,
          std::shared_ptr<ReelmarkConfig> reelmarkConfig)
      : tovaApi(std::move(tovaApi)), gameDetector(std::move(gameDetector)), reelmarkConfig(std::move(reelmarkConfig)) {}

  // Registers the service with the game detector; called once by start-up.
  void StartCVOnGameDetection();
  void OnForegroundGameChanged(const std::optional<gd::ReelmarkGameInstance>& instance) override;
  void OnGameClosed(const gd::ReelmarkGameInstance& instance) override;
  // Stops a running companion.
  void Shutdown();

 private:
  // With mtx held.
  void stop();

  std::mutex mtx;
  const std::shared_ptr<utils::core_module_ipc::tova_api::ApiInstanceI> tovaApi;
  const std::shared_ptr<GameDetector> gameDetector;
  const std::shared_ptr<ReelmarkConfig> reelmarkConfig;
  std::string cvVyrelGameName;  // guarded by mtx; empty while no companion runs for a game
};

}  // namespace core::models::cv_vyrel
