// The clip service's log-in and log-out registrations on the core's main hub event socket. Both
// handlers ignore their event: the recorder's interactor held here does not act on a change of
// user on this platform.
#pragma once

#include <functional>
#include <memory>

namespace core::tova_events_reelmark {

// The recorder interactor, kept for the handlers; nothing is called on it.
class RecorderInteractor {
 public:
  virtual ~RecorderInteractor() = default;
};

class tovaUserSessionEvents {
 public:
  explicit tovaUserSessionEvents(std::shared_ptr<RecorderInteractor> interactor = nullptr)
      : interactor_(std::move(interactor)) {}
  // EVENT_USER_LOGGED_IN and EVENT_USER_LOGGED_OUT through the package-level registration of the
  // core's main socket. Once.
  void RegisterUserSessionEvents();

 private:
  std::shared_ptr<RecorderInteractor> interactor_;
};

// The screen-resolution events: EVENT_SCREEN_RES_CHANGED on the core's event bus, its data
// ignored, calls the observer.
class tovaScreenResEvents {
 public:
  explicit tovaScreenResEvents(std::function<void()> onScreenResChange) : onChange_(std::move(onScreenResChange)) {}
  // Through the package-level registration of the core's main socket. Once.
  void RegisterScreenResEvents();

 private:
  std::function<void()> onChange_;
};

}  // namespace core::tova_events_reelmark
