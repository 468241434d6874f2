// Image sync: an animated image (the frames of a GIF chosen in the client) played on the
// screens of the connected devices. Each frame becomes the game event "DIRECT_KEYBOARD_IMAGESYNC"
// of the built-in game "IMAGESYNC", dispatched like an event a game posts; the game's handlers
// decide which devices show it. A frame shown longer than a second is kept alive by "HEARTBEAT"
// events of the same game, one per further second, so no wait is longer than 1 s.
//
// State: `running` (an animation task plays) and `previewing` (the frames playing are an unsaved
// preview, during which no "Started"/"Stopped" analytics are sent). The frames and the enabled
// flag are stored in the core table image_sync.
//
// Threading: the routes, the command-binding executor, start-up and shutdown all call in, from
// their own tasks. One mutex (`opMu_`) serialises every operation, so two starts can never leave
// two animations and a stop always finds the task it has to end. The animation runs on its own
// task; a stop is seen only before a frame or a heartbeat, never during a wait, so Stop returns
// at most about a second (plus one dispatch and the game's deinitialisation) after it is asked,
// still holding `opMu_`.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/domains/glim_sync.h"
#include "core/utils/analytics/analytics.h"
#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/base/timer.h"

namespace parenth {
class Data;
}

namespace core::image_sync {

inline constexpr char kGame[] = "IMAGESYNC";
inline constexpr char kFrameEvent[] = "DIRECT_KEYBOARD_IMAGESYNC";
inline constexpr char kHeartbeatEvent[] = "HEARTBEAT";

// The stored frames and flag (core/db's image_sync operations by default).
class Store {
 public:
  virtual ~Store() = default;
  virtual base::Result<domains::ImageSync> GetImageSync() = 0;
  virtual base::Status UpdateGif(const std::vector<domains::ImageSyncFrame>& frames) = 0;
  virtual base::Status EnableImageSync() = 0;
  virtual base::Status DisableImageSync() = 0;
};
std::shared_ptr<Store> DatabaseStore();

// The game-event dispatcher (core/game_events by default): a locked dispatch with a new dispatch
// id, and the game's deinitialisation.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void Dispatch(const std::string& game, const std::string& event, parenth::Data* data) = 0;
  virtual base::Status DeinitializeGame(const std::string& game) = 0;
};
std::shared_ptr<Dispatcher> GameEventDispatcher();

struct Services {
  std::shared_ptr<Store> store;             // DatabaseStore() when empty
  std::shared_ptr<Dispatcher> dispatcher;   // GameEventDispatcher() when empty
  // Tells the client the enabled flag changed (ImageSyncEnabledChanged); none: not told.
  std::function<base::Status(bool enabled)> pushEnabledChanged;
  // The analytics sender; the package-level analytics::Track when empty. Its errors are ignored.
  std::function<base::Status(const std::string& event, const std::string& userId, utils::analytics::Properties)> track;
  base::Clock* clock = nullptr;  // base::SystemClock() when null
};

class service {
 public:
  explicit service(Services services);
  ~service();  // stops an animation still playing, without analytics
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // Plays the stored frames when enabled and nothing plays; "Drevon App Started" unless
  // previewing. The store's error is returned.
  base::Status Start(bool isStartup);
  // Ends the animation that plays; "Drevon App Stopped" ("shutdown" or "terminate") unless
  // previewing.
  void Stop(bool isShutdown);
  base::Status EnableImageSync();
  base::Status DisableImageSync();
  base::Status UpdateGif(const std::vector<domains::ImageSyncFrame>& frames);
  void PreviewGif(const std::vector<domains::ImageSyncFrame>& frames);
  base::Status StopPreviewGif();

  bool Running() const { return running_.load(); }
  bool Previewing() const { return previewing_.load(); }

 private:
  base::Status startLocked(bool isStartup);
  void stopLocked(bool isShutdown, bool track);
  void play(const std::vector<domains::ImageSyncFrame>& frames);
  void animate(std::vector<domains::ImageSyncFrame> frames, std::shared_ptr<std::atomic<bool>> stop);
  void track(const std::string& event, utils::analytics::Properties properties);

  const Services services_;
  base::Clock& clock_;
  std::mutex opMu_;  // every operation holds it; the animation task never takes it
  std::atomic<bool> running_{false};
  std::atomic<bool> previewing_{false};
  std::shared_ptr<std::atomic<bool>> stop_;  // the playing animation's stop flag; guarded by opMu_
  base::Task animation_;                     // guarded by opMu_
};

// The process's image sync, installed by start-up for the routes that come later (null until
// then).
std::shared_ptr<service> Instance();
void SetInstance(std::shared_ptr<service> instance);

}  // namespace core::image_sync
