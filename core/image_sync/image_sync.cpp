// Image sync's operations and its animation task.
#include "core/image_sync/image_sync.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db/glim_sync.h"
#include "core/game_events/dispatch.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "parenth/data.h"
#include "parenth/json.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::image_sync {

namespace {

constexpr std::chrono::nanoseconds kLongestWait = std::chrono::seconds(1);
constexpr char kAppName[] = "imageSync";

class DbStore final : public Store {
 public:
  base::Result<domains::ImageSync> GetImageSync() override { return db::GetImageSync(); }
  base::Status UpdateGif(const std::vector<domains::ImageSyncFrame>& frames) override { return db::UpdateGif(frames); }
  base::Status EnableImageSync() override { return db::EnableImageSync(); }
  base::Status DisableImageSync() override { return db::DisableImageSync(); }
};

class GameEvents final : public Dispatcher {
 public:
  void Dispatch(const std::string& game, const std::string& event, parenth::Data* data) override {
    game_events::dispatch(game, event, data, true, true, nullptr);
  }
  base::Status DeinitializeGame(const std::string& game) override { return game_events::DeinitializeGame(game); }
};

// A frame's event data: {values: ((b0 b1 ...) ...)}, one list of byte values per image buffer.
parenth::DataPtr FrameData(const domains::ImageSyncFrame& frame) {
  nlohmann::json values = nlohmann::json::array();
  for (const auto& buffer : frame.Image) values.push_back(buffer);
  auto data = parenth::JsonStringToLispWithFrames(base::NlohmannDump(nlohmann::json{{"values", std::move(values)}}));
  if (!data) throw std::runtime_error(data.error().Text());
  return *data;
}

parenth::DataPtr EmptyFrame() {
  auto data = parenth::JsonStringToLispWithFrames("{}");
  if (!data) throw std::runtime_error(data.error().Text());
  return *data;
}

std::mutex instanceMu;
std::shared_ptr<service>& TheInstance() {
  static auto* instance = new std::shared_ptr<service>();
  return *instance;
}

}  // namespace

std::shared_ptr<Store> DatabaseStore() { return std::make_shared<DbStore>(); }
std::shared_ptr<Dispatcher> GameEventDispatcher() { return std::make_shared<GameEvents>(); }

std::shared_ptr<service> Instance() {
  std::lock_guard lock(instanceMu);
  return TheInstance();
}
void SetInstance(std::shared_ptr<service> instance) {
  std::lock_guard lock(instanceMu);
  TheInstance() = std::move(instance);
}

service::service(Services services)
    : services_([&] {
        if (!services.store) services.store = DatabaseStore();
        if (!services.dispatcher) services.dispatcher = GameEventDispatcher();
        if (!services.track) services.track = utils::analytics::Track;
        return std::move(services);
      }()),
      clock_(services_.clock ? *services_.clock : base::SystemClock()) {}

service::~service() {
  std::lock_guard lock(opMu_);
  stopLocked(false, false);
}

void service::track(const std::string& event, utils::analytics::Properties properties) {
  (void)services_.track(event, "", std::move(properties));
}

base::Status service::Start(bool isStartup) {
  std::lock_guard lock(opMu_);
  return startLocked(isStartup);
}

base::Status service::startLocked(bool isStartup) {
  if (running_) return {};
  auto stored = services_.store->GetImageSync();
  if (!stored) return std::unexpected(stored.error());
  if (!stored->Enabled) return {};
  play(stored->Gif.Frames);
  if (!previewing_) track("Drevon App Started", {{"drevon_app", kAppName}, {"is_startup", isStartup}});
  return {};
}

void service::Stop(bool isShutdown) {
  std::lock_guard lock(opMu_);
  stopLocked(isShutdown, true);
}

void service::stopLocked(bool isShutdown, bool withAnalytics) {
  if (running_) {
    stop_->store(true);
    running_ = false;
  }
  // Also reaps a task that ended by itself (no frames).
  if (animation_.Joinable()) animation_.Join();
  if (withAnalytics && !previewing_) {
    track("Drevon App Stopped", {{"drevon_app", kAppName}, {"reason", isShutdown ? "shutdown" : "terminate"}});
  }
}

base::Status service::EnableImageSync() {
  std::lock_guard lock(opMu_);
  if (auto st = services_.store->EnableImageSync(); !st) return st;
  if (services_.pushEnabledChanged) (void)services_.pushEnabledChanged(true);
  track("Drevon App Enabled", {{"drevon_app", kAppName}});
  return startLocked(false);
}

base::Status service::DisableImageSync() {
  std::lock_guard lock(opMu_);
  // A preview keeps playing; only the stored flag changes.
  if (!previewing_) stopLocked(false, true);
  if (auto st = services_.store->DisableImageSync(); !st) return st;
  if (services_.pushEnabledChanged) (void)services_.pushEnabledChanged(false);
  track("Drevon App Disabled", {{"drevon_app", kAppName}});
  return {};
}

base::Status service::UpdateGif(const std::vector<domains::ImageSyncFrame>& frames) {
  std::lock_guard lock(opMu_);
  stopLocked(false, true);
  if (auto st = services_.store->UpdateGif(frames); !st) return st;
  return startLocked(false);
}

void service::PreviewGif(const std::vector<domains::ImageSyncFrame>& frames) {
  std::lock_guard lock(opMu_);
  previewing_ = true;
  stopLocked(false, true);
  play(frames);
}

base::Status service::StopPreviewGif() {
  std::lock_guard lock(opMu_);
  if (!previewing_) return {};
  stopLocked(false, true);
  auto st = startLocked(false);
  previewing_ = false;
  return st;
}

void service::play(const std::vector<domains::ImageSyncFrame>& frames) {
  if (animation_.Joinable()) animation_.Join();  // a task that ended by itself
  stop_ = std::make_shared<std::atomic<bool>>(false);
  running_ = true;
  animation_ = panicprotection::CallWithPanicProtectionInNewTask(
      [this, frames, stop = stop_] { animate(frames, stop); }, "image sync", false);
}

void service::animate(std::vector<domains::ImageSyncFrame> frames, std::shared_ptr<std::atomic<bool>> stop) {
  if (frames.empty()) {
    running_ = false;
    return;
  }
  struct Converted {
    std::chrono::nanoseconds delay;
    parenth::DataPtr data;
  };
  std::vector<Converted> converted;
  converted.reserve(frames.size());
  for (const auto& f : frames) {
    converted.push_back({std::chrono::milliseconds(f.Delay), FrameData(f)});
  }
  frames.clear();
  Dispatcher& dispatcher = *services_.dispatcher;

  // The only places a stop is seen: before a frame and before a heartbeat.
  auto waitStep = [&](std::chrono::nanoseconds step, const char* name, const std::function<void()>& dispatch) {
    const base::Clock::TimePoint deadline = clock_.Now() + step;
    panicprotection::CallWithPanicProtection(dispatch, name, false);
    clock_.SleepUntil(deadline);
  };
  for (bool stopped = false; !stopped;) {
    for (const Converted& frame : converted) {
      if (stop->load()) {
        stopped = true;
        break;
      }
      const auto first = std::min(frame.delay, kLongestWait);
      waitStep(first, "image sync frame", [&] { dispatcher.Dispatch(kGame, kFrameEvent, frame.data.get()); });
      for (auto rest = frame.delay - first; rest > std::chrono::nanoseconds::zero() && !stopped;) {
        if (stop->load()) {
          stopped = true;
          break;
        }
        const auto step = std::min(rest, kLongestWait);
        waitStep(step, "image sync heartbeat", [&] {
          parenth::DataPtr empty = EmptyFrame();
          dispatcher.Dispatch(kGame, kHeartbeatEvent, empty.get());
        });
        rest -= step;
      }
      if (stopped) break;
    }
  }
  base::LogInfo("Received Message to stop");
  panicprotection::CallWithPanicProtection(
      [&] {
        if (auto st = dispatcher.DeinitializeGame(kGame); !st) base::LogError("Error deinitializing Image Sync: %s", st.error());
      },
      "image sync shutdown", false);
}

}  // namespace core::image_sync
