// The status item, its platform back end and the entry points the native notifier calls.
#include "tova/taskbar/taskbar.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "shared/eventing/message.h"
#include "tova/taskbar/native/notifier.h"

namespace tova::taskbar {

namespace {

// Guards the three below. Initialize holds it throughout, so two callers cannot both get in.
std::mutex gMu;
// Set before the native side starts and left set if that start fails, so a non-null record does
// not mean that a status item exists.
std::shared_ptr<callbacks> gCallbacks;
linuxTaskbar* gBackend = nullptr;  // the installed back end, owned by the taskbar (which lives on)
// Becomes true after init_taskbar has succeeded, so a failed Initialize may be called again
// without ending the process.
bool gInitialized = false;

// Hands out a counted copy, so the record stays alive while a click is handled and gMu is free
// again before the caller takes the record's own lock. A click that arrives during Initialize
// waits here until it returns.
std::shared_ptr<callbacks> ProcessCallbacks() {
  std::lock_guard lock(gMu);
  return gCallbacks;
}

}  // namespace

// These names and their order are what receivers see: mode 3 without a game becomes
// {"onClickMode":3,"gameName":""}.
base::JsonFields notificationClickEvent::JsonDecl() {
  using T = notificationClickEvent;
  return {"notificationClickEvent", {base::JsonField<&T::OnClickMode>("onClickMode"), base::JsonField<&T::GameName>("gameName")}};
}

void macTaskbar::Clear() { native::clear(); }

// Reports success though nothing happens, so callers need not know that this back end has no
// menus.
base::Status macTaskbar::ClearContextMenu(std::string_view) { return {}; }

base::Status macTaskbar::DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                             std::string_view) {
  // The views need not end in a zero, which the C strings below must. A zero byte inside the text
  // ends it there.
  const std::string titleText(title), bodyText(text);
  native::displayNotification(titleText.c_str(), bodyText.c_str(), mode);
  return {};
}

base::Status macTaskbar::SetContextMenu(std::string_view, const contextmenu::MenuItem&) { return {}; }

void macTaskbar::SetTaskBarStatus(TaskBarStatus, std::string_view) {}

// Keeps a reference, so the notifier has to outlive this object.
linuxTaskbar::linuxTaskbar(native::TaskBarNotifier& notifier) : notifier_(notifier) {}

// Packs the whole state into one message. A failure is logged and not returned, so the setters
// report success even for a state that never left. The change stays in state_: after an oversized
// menu, later states carry it too until its owner replaces or clears it.
void linuxTaskbar::Send() {
  auto text = base::JsonMarshal(state_);
  base::Status st = text ? notifier_.SendMessage(native::kTaskbarStateMessageId, *text) : base::Status(base::Fail(text.error()));
  if (!st) base::LogError("Taskbar state of %d bytes not sent to the launcher: %v", text ? text->size() : 0, st.error());
}

void linuxTaskbar::Clear() {
  {
    // The launcher's menu must not keep items of a hub that is gone.
    std::lock_guard lock(mu_);
    state_ = {};
    Send();
  }
  // Comes after the empty state, which still needs the connection, and outside mu_: the listener
  // thread may be in LauncherStarted waiting for that lock, and a shutdown waiting for the thread
  // while holding it would never end.
  notifier_.shutdown();
}

base::Status linuxTaskbar::ClearContextMenu(std::string_view key) {
  std::lock_guard lock(mu_);
  // An unknown key erases nothing, yet the unchanged state is sent again. Menus of other owners
  // stay.
  state_.Menus.erase(std::string(key));
  Send();
  return {};
}

base::Status linuxTaskbar::DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                               std::string_view) {
  // Takes no lock, as state_ is not involved. Title and text are cut to their fixed fields, and
  // success is returned whether or not a launcher was there to receive it.
  notifier_.sendUserNotificationMessage(native::UserNotificationMessage(title, text, mode));
  return {};
}

base::Status linuxTaskbar::SetContextMenu(std::string_view key, const contextmenu::MenuItem& item) {
  std::lock_guard lock(mu_);
  // Replaces this owner's menu as a whole; items of its previous menu are not merged in.
  state_.Menus[std::string(key)] = item;
  Send();
  return {};
}

void linuxTaskbar::SetTaskBarStatus(TaskBarStatus status, std::string_view text) {
  std::lock_guard lock(mu_);
  state_.Status = status;
  state_.HoverText = std::string(text);
  Send();
}

// Runs on a message from the launcher and changes nothing: a restarted launcher gets the same
// menus, status and hover text again.
void linuxTaskbar::LauncherStarted() {
  std::lock_guard lock(mu_);
  Send();
}

taskbar::taskbar(std::unique_ptr<osBackend> backend, std::shared_ptr<callbacks> cb)
    : backend_(std::move(backend)), cb_(std::move(cb)) {}

void taskbar::SetTaskBarStatus(TaskBarStatus status, std::string_view text) { backend_->SetTaskBarStatus(status, text); }

base::Status taskbar::DisplayNotification(std::string_view title, std::string_view text, TaskBarOnClickMode mode,
                                          std::string_view gameName) {
  return backend_->DisplayNotification(title, text, mode, gameName);
}

void taskbar::Clear() { backend_->Clear(); }

base::Status taskbar::SetContextMenu(std::string_view key, const contextmenu::MenuItem& item) {
  return backend_->SetContextMenu(key, item);
}

base::Status taskbar::ClearContextMenu(std::string_view key) { return backend_->ClearContextMenu(key); }

void taskbar::SetOpenFn(std::function<void()> fn) {
  std::unique_lock lock(cb_->mu);
  cb_->open = std::move(fn);
}

void taskbar::SetQuitFn(std::function<void()> fn) {
  std::unique_lock lock(cb_->mu);
  cb_->quit = std::move(fn);
}

// Taking the lock for writing means that once this returns the old callback is no longer running,
// so what it captured may go. For the same reason none of the three setters may be called from
// inside the click callback, whose thread holds the lock for reading. A null function removes the
// callback.
void taskbar::SetNotificationClickCb(std::function<void(TaskBarOnClickMode, const std::string&)> fn) {
  std::unique_lock lock(cb_->mu);
  cb_->notificationClickCb = std::move(fn);
}

base::Result<std::shared_ptr<taskbar>> Initialize(std::shared_ptr<event_distribution::IEventDistributor> distributor,
                                                   std::shared_ptr<localization::ILocaleUtils>) {
  std::lock_guard lock(gMu);
  if (gInitialized) {
    base::LogCritical("%s", kTaskBarInstanceExists);
    // abort runs no destructors or exit handlers, so queued log records have to be written out
    // first, for two seconds at most.
    base::DefaultLogger().Flush(std::chrono::seconds(2));
    std::fprintf(stderr, "%s\n", std::string(kTaskBarInstanceExists).c_str());
    std::abort();
  }
  auto cb = std::make_shared<callbacks>();
  cb->broadcaster = std::move(distributor);
  gCallbacks = cb;
  // gMu is still held while the listener starts, so an early click or launcher request waits and
  // then finds everything in place.
  if (native::init_taskbar() == 0) return base::Fail("Taskbar init failed");
  gInitialized = true;
  auto backend = std::make_unique<linuxTaskbar>(native::TaskBarNotifier::instance());
  // The raw pointer is taken before the move; moving the unique_ptr hands over ownership but
  // leaves the object where it is.
  gBackend = backend.get();
  return std::make_shared<taskbar>(std::move(backend), std::move(cb));
}

void onNotificationClick(TaskBarOnClickMode mode, const std::string& gameName) {
  std::shared_ptr<callbacks> cb = ProcessCallbacks();
  if (!cb) return;
  // Held through the broadcast and the callback: a setter waits for the click in progress.
  std::shared_lock lock(cb->mu);
  if (cb->broadcaster) {
    cb->broadcaster->BroadcastToAllGroups(eventing::EVENT_TASKBAR_NOTIFICATION_CLICK,
                                          notificationClickEvent{mode, gameName});
  }
  // Called after the broadcast, so a callback can count on the event having been handed to the
  // distributor.
  if (cb->notificationClickCb) cb->notificationClickCb(mode, gameName);
}

base::JsonFields menuItemClickEvent::JsonDecl() {
  using T = menuItemClickEvent;
  return {"menuItemClickEvent", {base::JsonField<&T::UUID>("uuid")}};
}

void onMenuItemClick(const std::string& uuid) {
  std::shared_ptr<callbacks> cb = ProcessCallbacks();
  if (!cb) return;
  std::shared_lock lock(cb->mu);
  if (cb->broadcaster) cb->broadcaster->BroadcastToAllGroups(eventing::EVENT_TASKBAR_MENU_ITEM_CLICK, menuItemClickEvent{uuid});
}

void taskbarOnNotificationClick(std::int32_t mode) { onNotificationClick(mode, ""); }

void taskbarOnMenuItemClick(const std::string& uuid) { onMenuItemClick(uuid); }

void taskbarOnLauncherStarted() {
  // Copied under gMu and used after its release, because LauncherStarted takes another lock and
  // sends a message. It is null as long as no Initialize has succeeded, and the request is then
  // dropped.
  linuxTaskbar* backend = nullptr;
  {
    std::lock_guard lock(gMu);
    backend = gBackend;
  }
  if (backend != nullptr) backend->LauncherStarted();
}

void taskbarLog(int level, const char* message, int code) {
  // A null message is logged as empty text. Levels 1 and 2 add the code in hexadecimal, so 13
  // appears as "d"; the other levels leave it out.
  const char* text = message != nullptr ? message : "";
  switch (level) {
    case 0:
      base::LogInfo("%s\n", text);
      break;
    case 1:
      base::LogError("%s. Err: %x\n", text, code);
      break;
    case 2:
      base::LogDebug("%s. Err: %x\n", text, code);
      break;
    default:
      base::LogDebug("%s\n", text);
      break;
  }
}

}  // namespace tova::taskbar
