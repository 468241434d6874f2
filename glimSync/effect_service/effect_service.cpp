// The effect services' task: the standard loop (tickers, one capture in flight, requested
// against started) and the preview loop.
#include "glimSync/effect_service/effect_service.h"

#include <algorithm>

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace glimSync::effect_service {

base::Result<std::any> member::capture(const std::any&) { return base::Fail("no capture"); }
void member::takeCaptureResult(std::any) {}

service::service(member& m, std::shared_ptr<layers::ColorsLayers> layers, std::shared_ptr<eventsService> events,
                 Options options)
    : member_(m), eventsService_(std::move(events)), colorsLayers(std::move(layers)), options_(std::move(options)) {}

service::~service() {
  Shutdown();
  task_.Join();
}

void service::Initialize() {
  if (options_.mode != kModeStandard && options_.mode != kModePreview) return;
  if (initialized_.exchange(true)) return;
  shutdownWg.Add(1);
  if (options_.mode == kModeStandard) {
    task_ = base::StartTask(options_.taskName, [this] { standardServiceTask(); });
  } else {
    task_ = base::StartTask(options_.taskName, [this] { previewServiceTask(); });
  }
}

bool service::Post(eventPayload event) {
  // Without a task nobody would ever take it; after the task's end the queue is closed.
  if (!initialized_.load()) return false;
  return bool(events.Send(std::move(event)));
}

void service::Start() { (void)Post({options_.events.Start, {}}); }
void service::Stop() { (void)Post({options_.events.Stop, {}}); }
void service::UpdateZones(std::any payload) { (void)Post({options_.events.UpdateZones, std::move(payload)}); }

bool service::IsStarted() {
  if (!Post({options_.events.IsStarted, {}})) return false;
  auto answer = startedStatusCh.Receive();
  return answer.value_or(false);
}

void service::SynchronousRender(std::any payload) {
  if (!Post({options_.events.SynchronousRender, std::move(payload)})) return;
  (void)manualRenderCh.Receive();
}

void service::Shutdown() {
  (void)Post({options_.events.Shutdown, {}});
  if (taskExecuting.load()) shutdownWg.Wait();
}

void service::closeQueues() {
  // Later operations fail at once instead of waiting for a task that is gone.
  (void)events.Close();
  (void)manualRenderCh.Close();
  (void)startedStatusCh.Close();
}

void service::start() {
  if (started_) return;
  if (auto st = member_.osStart(); !st) {
    // A source that stays away is told once, not at every new try.
    if (!failing_) base::LogError(base::LogFormat(member_.StartFailureFormat()), st.error());
    else base::LogDebug(base::LogFormat(member_.StartFailureFormat()), st.error());
    sourceFailed();
    return;
  }
  failing_ = false;
  restartTicker_.reset();
  started_ = true;
  frameTicker_ = std::make_unique<base::Ticker>(options_.frameInterval, *options_.clock);
  if (options_.sampleInterval.count() > 0) {
    sampleTicker_ = std::make_unique<base::Ticker>(options_.sampleInterval, *options_.clock);
    // One capture task for the whole run: a thread per capture would cost more than many captures.
    // Capacity 1 each way: the task hands its result over and waits for the next input even when
    // nobody reads the result yet.
    captureRequests_ = std::make_shared<base::Channel<std::any>>(1);
    captureResults_ = std::make_shared<base::Channel<base::Result<std::any>>>(1);
    captureTask_ = base::StartTask(options_.taskName + " capture",
                                   [this, in = captureRequests_, out = captureResults_] {
                                     while (auto input = in->Receive()) (void)out->Send(member_.capture(*input));
                                   });
  }
}

void service::stop() {
  if (!started_) return;
  started_ = false;
  frameTicker_.reset();
  sampleTicker_.reset();
  dropCaptureInFlight();
  if (captureRequests_) {
    (void)captureRequests_->Close();
    captureTask_.Join();
    captureRequests_.reset();
    captureResults_.reset();
  }
  member_.osStop();
  member_.clearResults();
  colorsLayers->ClearLayer(member_.BaseLayer());
  colorsLayers->ClearLayer(member_.IdleLayer());
  if (eventsService_) {
    if (auto st = eventsService_->RequestRedeployConfigsOnAllDevices(); !st)
      base::LogError("Error requesting config redeployment: %s", st.error());
  }
}

void service::sourceFailed() {
  failing_ = true;
  if (restartTicker_ || options_.restartInterval.count() <= 0) return;
  if (restartDelay_.count() <= 0) restartDelay_ = options_.restartInterval;
  restartTicker_ = std::make_unique<base::Ticker>(restartDelay_, *options_.clock);
  // A source that fails again and again (one that starts but never captures) is tried less often.
  restartDelay_ = std::min(restartDelay_ * 2, std::max(options_.restartInterval, kLongestRestart));
}

void service::startCapture() {
  captureInFlight_ = true;
  (void)captureRequests_->Send(member_.captureInput());
}

void service::dropCaptureInFlight() {
  if (!captureInFlight_) return;
  (void)captureResults_->Receive();
  captureInFlight_ = false;
}

void service::standardServiceTask() {
  taskExecuting.store(true);
  startTime_ = options_.clock->Now();
  const EventNumbers& n = options_.events;
  for (bool running = true; running;) {
    enum { kNone, kResult, kSample, kFrame, kRestart, kEvent } what = kNone;
    std::optional<base::Result<std::any>> result;
    std::optional<eventPayload> event;
    base::Select sel;
    if (captureInFlight_) sel.Recv(*captureResults_, [&](auto r) {
        what = kResult;
        if (r) result = std::move(*r);
      });
    if (sampleTicker_) sel.Recv(sampleTicker_->C(), [&](auto) { what = kSample; });
    if (frameTicker_) sel.Recv(frameTicker_->C(), [&](auto) { what = kFrame; });
    if (restartTicker_) sel.Recv(restartTicker_->C(), [&](auto) { what = kRestart; });
    sel.Recv(events, [&](auto e) {
      what = kEvent;
      if (e) event = std::move(*e);
    });
    sel.Run();
    switch (what) {
      case kResult:
        captureInFlight_ = false;
        if (result && *result) {
          restartDelay_ = options_.restartInterval;
          member_.takeCaptureResult(std::move(**result));
        } else {
          stop();  // a failed capture stops the effect but leaves it requested
          sourceFailed();
        }
        break;
      case kSample:
        if (started_ && !captureInFlight_) startCapture();
        break;
      case kFrame:
        if (started_) member_.renderColors(options_.clock->Now() - startTime_);
        break;
      case kRestart:
        restartTicker_.reset();
        if (requested_ && !started_) start();
        break;
      case kEvent: {
        if (!event) {  // closed: nobody can post any more
          running = false;
          break;
        }
        const int64_t t = event->eventType;
        if (t == n.Start) {
          start();
          requested_ = true;
        } else if (t == n.Stop) {
          stop();
          requested_ = false;
          failing_ = false;
          restartTicker_.reset();
          restartDelay_ = options_.restartInterval;
        } else if (t == n.UpdateZones) {
          member_.updateZones(event->data);
          startTime_ = options_.clock->Now();  // the animation clock restarts
        } else if (t == n.Shutdown) {
          running = false;
        } else if (t == n.ErrorStop) {
          stop();
          if (requested_) sourceFailed();
        } else if (t == n.SynchronousRender) {
          (void)manualRenderCh.Send(true);  // answered at once, nothing rendered
        } else if (t == n.IsStarted) {
          (void)startedStatusCh.Send(requested_);
        }
        break;
      }
      case kNone:
        break;
    }
  }
  dropCaptureInFlight();
  stop();
  closeQueues();
  shutdownWg.Done();
}

void service::previewServiceTask() {
  taskExecuting.store(true);
  const EventNumbers& n = options_.events;
  for (;;) {
    auto event = events.Receive();
    if (!event || event->eventType == n.Shutdown) break;
    const int64_t t = event->eventType;
    if (t == n.UpdateZones) {
      member_.updateZones(event->data);
    } else if (t == n.SynchronousRender) {
      member_.synchronousRender(event->data);
      (void)manualRenderCh.Send(true);
    } else if (t == n.IsStarted) {
      // A preview is never started; answering keeps an asking caller from waiting for ever.
      (void)startedStatusCh.Send(false);
    }
  }
  closeQueues();
  shutdownWg.Done();
}

}  // namespace glimSync::effect_service
