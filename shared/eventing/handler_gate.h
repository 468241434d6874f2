// A gate for the handlers an object registers on an event manager. The manager runs handlers on
// tasks of its own, which may outlive the object that registered them: a handler passed through
// Wrap runs only while the gate is open, and Close (in the owner's destructor, before any member
// the handlers use is gone) waits for one under way, after which none runs.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace eventing {

class HandlerGate {
 public:
  HandlerGate() = default;
  HandlerGate(const HandlerGate&) = delete;
  HandlerGate& operator=(const HandlerGate&) = delete;
  ~HandlerGate() { Close(); }

  // Waits for the handlers under way; none runs afterwards. Calling it again changes nothing.
  void Close() {
    std::unique_lock g(state_->mu);
    state_->open = false;
  }

  // `handler`, run only while the gate is open (handlers under way hold it open).
  template <class Handler>
  auto Wrap(Handler handler) const {
    return [state = state_, handler = std::move(handler)](const auto&... args) {
      std::shared_lock g(state->mu);
      if (state->open) handler(args...);
    };
  }

 private:
  struct State {
    std::shared_mutex mu;
    bool open = true;  // guarded by mu
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace eventing
