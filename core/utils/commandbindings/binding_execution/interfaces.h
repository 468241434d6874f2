// The one-operation services the command-binding executor and its macro recorder call in other
// parts of the core: the clipboard, the two lighting syncs' switches, the companion
// applications and the foreground window's title.
//
// Each is a slot that the service owning the operation fills at start-up, from any task, once
// or again (a later binding replaces an earlier one). The executor reads a slot each time it
// needs the operation, so a service bound after the executor started is used from then on. An
// unbound slot whose operation can fail answers with the error "<name> is not bound", which the
// calling step logs with its own failure line and then stops, as for any other failure of that
// operation.
//
// Binding, e.g. at the start-up step that builds the clipboard:
//   binding_execution::Installed().setClipboardText.Bind(
//       [clipboard](const std::string& text) { return clipboard->SetClipboardText(text); });
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "lib/base/error.h"

namespace core::utils::commandbindings::binding_execution {

// Puts the text on the system clipboard.
using SetClipboardText = std::function<base::Status(const std::string& text)>;
// The older lighting sync's switches: play and store enabled, or stop and store disabled.
using EnableGlimSync = std::function<base::Status()>;
using DisableGlimSync = std::function<base::Status()>;
// Image sync's switches: store the flag and start or stop the animation.
using EnableImageSync = std::function<base::Status()>;
using DisableImageSync = std::function<base::Status()>;
// A companion application by its id: marked launched and started, or marked stopped and ended.
using LaunchDrevonApp = std::function<base::Status(const std::string& id)>;
using StopDrevonApp = std::function<base::Status(const std::string& id)>;
// The title of the foreground application, "Macro" when none is known. Unbound, the recorder
// names its macros as an unknown foreground would.
using CurrentWindowTitle = std::function<std::string()>;

// One operation, bound or not. Safe from any task; the operation runs outside the slot's lock.
template <class Fn>
class InterfaceSlot {
 public:
  explicit InterfaceSlot(std::string name) : name_(std::move(name)) {}

  void Bind(Fn fn) {
    std::lock_guard lock(mu_);
    fn_ = std::move(fn);
  }
  bool IsBound() const {
    std::lock_guard lock(mu_);
    return static_cast<bool>(fn_);
  }
  // The bound operation, or an empty one.
  Fn Get() const {
    std::lock_guard lock(mu_);
    return fn_;
  }
  // Runs an operation that returns a result; an unbound slot gives "<name> is not bound".
  template <class... A>
  auto operator()(A&&... args) const -> decltype(std::declval<Fn>()(std::forward<A>(args)...)) {
    Fn fn = Get();
    if (!fn) return base::Fail(name_ + " is not bound");
    return fn(std::forward<A>(args)...);
  }

 private:
  std::string name_;
  mutable std::mutex mu_;
  Fn fn_;
};

struct Interfaces {
  InterfaceSlot<SetClipboardText> setClipboardText{"SetClipboardText"};
  InterfaceSlot<EnableGlimSync> enableGlimSync{"EnableGlimSync"};
  InterfaceSlot<DisableGlimSync> disableGlimSync{"DisableGlimSync"};
  InterfaceSlot<EnableImageSync> enableImageSync{"EnableImageSync"};
  InterfaceSlot<DisableImageSync> disableImageSync{"DisableImageSync"};
  InterfaceSlot<LaunchDrevonApp> launchDrevonApp{"LaunchDrevonApp"};
  InterfaceSlot<StopDrevonApp> stopDrevonApp{"StopDrevonApp"};
  InterfaceSlot<CurrentWindowTitle> currentWindowTitle{"CurrentWindowTitle"};
};

// The process's slots, made on first use and never destroyed (tasks may still read them while
// the process ends). Tests give the executor an `Interfaces` of their own.
inline Interfaces& Installed() {
  static auto* interfaces = new Interfaces();
  return *interfaces;
}

}  // namespace core::utils::commandbindings::binding_execution
