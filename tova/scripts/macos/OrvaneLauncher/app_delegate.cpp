// The application delegate: start-up, termination, status item and notifications.
#include "tova/scripts/macos/OrvaneLauncher/app_delegate.h"

#include <unistd.h>

#include <cstring>

#include "lib/base/format.h"
#include "lib/base/utf8.h"
#include "platform/syslog/syslog.h"

namespace tova::scripts::macos::launcher {
namespace {

namespace un = ::platform::user_notifications;
namespace si = ::platform::status_item;

// The core's menus mark battery levels with bitmaps 1 (full) to 5 (almost empty).
std::string BatteryIcon(contextmenu::MenuBitmapId bitmap) {
  static const char* const kIcons[] = {"battery-full", "battery-good", "battery-medium", "battery-low", "battery-caution"};
  // Bitmap 1 is index 0, "battery-full", and 5 is index 4, "battery-caution"; a value outside 1 to
  // 5, such as an item without a bitmap, gives an empty name.
  return bitmap >= 1 && bitmap <= 5 ? kIcons[bitmap - 1] : "";
}

// Builds a row and, by recursion, its submenu; nested rows repeat the owner's key. No tag is set,
// because menuRowClicked tells the hub's rows by tag 0 and answers their clicks with the uuid.
si::MenuRow HubRow(const std::string& key, const contextmenu::MenuItem& item) {
  si::MenuRow row{.label = item.Text,
                  .enabled = !item.Style.GrayedOut,
                  .checked = item.Style.Checkmark,
                  .reportsClick = !item.Style.ClickDisabled,
                  .iconName = BatteryIcon(item.Style.MenuBitmap),
                  .key = key,
                  .uuid = item.UUID};
  if (item.Children) {
    for (const auto& child : *item.Children) row.children.push_back(HubRow(key, child));
  }
  return row;
}

// A field read to its first NUL, or whole when it has none.
std::string TextField(std::string_view field) {
  // Without a NUL, `nul` is npos and substr keeps the whole field, so a title that fills its 1024
  // bytes is not cut.
  const auto nul = field.find('\0');
  return base::utf8::ReplaceInvalid(field.substr(0, nul));
}

}  // namespace

AppDelegate::AppDelegate(LauncherEnvironment env) : env_(std::move(env)) {}

// Clearing the flag first turns messages still queued on the run loop into no-ops. The port task
// holds a raw pointer to the port, so it is joined before the members go.
AppDelegate::~AppDelegate() {
  *alive_ = false;
  if (appPort_) {
    portTask_.RequestStop();
    portTask_.Join();
  }
  // The center holds a plain pointer to this delegate and can outlive it, as it does in main.
  if (env_.center != nullptr) env_.center->SetDelegate(nullptr);
}

base::Status AppDelegate::claimAppPort(int* ownerPid) {
  // The callback runs on the port's task, so it captures the loop pointer and the shared flag by
  // value and leaves the members alone. `this` is used only on the run loop, after the flag has
  // been checked there; the destructor runs on that same thread, so a plain bool is enough.
  auto port = env_.ports->CreateLocal(kAppPortName, [this, loop = env_.loop, alive = alive_](std::uint32_t msgid,
                                                                                           std::string_view data) {
    // The port's task only copies; the delegate's work happens on the run loop.
    loop->Post([this, alive, msgid, copy = std::string(data)] {
      if (*alive) MessagePortCallback(msgid, copy);
    });
  });
  if (!port) {
    if (ownerPid != nullptr && base::Is(port.error(), ::platform::messageport::ErrNameInUse)) {
      // Connecting to the taken name is the way to learn its holder's process id. If that fails,
      // `ownerPid` keeps the caller's value, and main's 0 then means that no signal is sent.
      if (auto owner = env_.ports->CreateRemote(kAppPortName)) *ownerPid = owner->OwnerPid();
    }
    return base::Fail(port.error());
  }
  appPort_ = std::move(*port);
  return {};
}

void AppDelegate::awakeFromNib() {
  // 1. The square status item.
  statusItem_.squareLength = true;
  // 2. Its image.
  statusImage_.path = env_.bundle.pathForResource("taskbar", "png");
  statusImage_.loaded = ::access(statusImage_.path.c_str(), R_OK) == 0;
  // 3.-4. Titles from the string table; the launcher enables its own items.
  statusMenu_.autoenablesItems = false;
  // Without a string table the titles are the keys themselves. The items are found by tag, so the
  // menu must already hold 1 and -1.
  statusMenu_.itemWithTag(1)->title = env_.bundle.localizedStringForKey("LAUNCH_CLIENT");
  statusMenu_.itemWithTag(-1)->title = env_.bundle.localizedStringForKey("QUIT");
  // 5. Image and menu on the item.
  statusItem_.image = &statusImage_;
  statusItem_.menu = &statusMenu_;
  statusItem_.highlightMode = true;
  if (env_.tray != nullptr) {
    // The handlers reach launcher_, which is created further down. The watch dispatches tray
    // events from the run loop, and main starts that after this method has returned.
    env_.tray->SetHandlers({.activate = [this] { (void)applicationShouldHandleReopen(); },
                            .clicked = [this](const si::MenuRow& row) { menuRowClicked(row); }});
    if (env_.tray->Fd() >= 0) env_.loop->Watch(env_.tray->Fd(), [tray = env_.tray] { tray->Dispatch(); });
    drawMenu();
  }
  // 6. The launcher object.
  launcher_ = std::make_unique<DrevonLauncher>(env_.bundle, env_.arguments, *env_.exec, env_.makeNotifier);
  // 7. Tinted for light and dark bars.
  statusImage_.isTemplate = true;
  // 8. Started by the installer: to the front.
  if (launcher_->isArgPresent("launchFromInstaller")) activated_ = true;
  // 9. Core start script and notifier.
  launcher_->launch();
}

void AppDelegate::applicationDidFinishLaunching() {
  env_.center->SetDelegate(this);
  if (env_.center->Fd() >= 0) env_.loop->Watch(env_.center->Fd(), [center = env_.center] { center->Dispatch(); });
  // The name is held since claimAppPort, but messages are read only from here on, when menu and
  // launcher exist. Without a port the launcher still runs, just without the hub's messages.
  if (appPort_) {
    portTask_ = base::StartTask("app message port", [port = appPort_.get()](std::stop_token stop) { port->Run(stop); });
  }
  // A hub already running (the launcher restarted) sends its menus again.
  (void)sendToHub(::tova::taskbar::native::kLauncherStartedMessageId, "");
}

bool AppDelegate::applicationShouldHandleReopen() {
  launcher_->startFrontEnd();
  return false;
}

void AppDelegate::applicationWillTerminate() {
  if (terminated_) return;
  // Set before the work, so that a quit signal following the quit item does not stop the core a
  // second time.
  terminated_ = true;
  launcher_->disableLaunchApp();
  launcher_->stop();
}

void AppDelegate::menuItemSelected(int tag) {
  if (tag == 1) {
    launchFrontEnd();
  } else if (tag == -1) {
    // The core is stopped while the delegate is still whole; ending the loop lets main leave the
    // scope that destroys it.
    applicationWillTerminate();
    env_.loop->Stop();
  }
}

void AppDelegate::MessagePortCallback(std::uint32_t msgid, std::string_view data) {
  if (msgid == ::tova::taskbar::native::kTaskbarStateMessageId) {
    ::tova::taskbar::native::taskbarState state;
    // Decoded into a local, so an unreadable message leaves the menus on display as they were.
    if (auto st = base::JsonUnmarshal(data, state); !st) {
      ::platform::syslog::Write(base::Sprintf("Orvane MessagePortCallback: unreadable taskbar state: %v", st.error()));
      return;
    }
    // The new state replaces the old one entirely: a menu absent from this message disappears.
    hubState_ = std::move(state);
    drawMenu();
    return;
  }
  if (msgid != kUserNotificationMessageId) {
    ::platform::syslog::Write(base::Sprintf("Orvane MessagePortCallback: msgid %d", msgid));
    return;
  }
  // This check is what makes the fixed offsets in displayUserNotification valid: 1024 + 1024 + 4 =
  // 2052 bytes.
  if (data.size() != kUserNotificationMessageSize) {
    ::platform::syslog::Write(
        base::Sprintf("Orvane MessagePortCallback: dropped a notification of %d bytes", data.size()));
    return;
  }
  displayUserNotification(data);
}

void AppDelegate::displayUserNotification(std::string_view record) {
  std::int32_t mode = 0;
  // The mode starts at offset 2048 of a byte buffer with no promised alignment, hence memcpy and
  // not a cast.
  std::memcpy(&mode, record.data() + 2 * kTextFieldSize, sizeof mode);
  un::UserNotification notification;
  notification.title = TextField(record.substr(0, kTextFieldSize));
  notification.informativeText = TextField(record.substr(kTextFieldSize, kTextFieldSize));
  notification.defaultSound = true;
  // The mode travels with the notification, so didActivateNotification can return it to the hub
  // without a table of its own.
  notification.userInfo["onClickMode"] = mode;
  env_.center->deliverNotification(std::move(notification));
}

void AppDelegate::didActivateNotification(const un::UserNotification& notification, un::ActivationType type) {
  if (type != un::ActivationType::kContentsClicked) return;
  std::int32_t mode = 0;
  if (auto it = notification.userInfo.find("onClickMode"); it != notification.userInfo.end()) {
    mode = static_cast<std::int32_t>(it->second);
  }
  char bytes[sizeof mode];
  std::memcpy(bytes, &mode, sizeof mode);
  (void)sendToHub(kNotificationClickMessageId, std::string_view(bytes, sizeof bytes));
  // Removed even when no hub took the click.
  env_.center->removeDeliveredNotification(notification.identifier);
}

bool AppDelegate::sendToHub(std::uint32_t msgid, std::string_view data) {
  // The connection is kept between calls and renewed once it is no longer valid. True means that a
  // port was found; the outcome of the send itself is not reported.
  if (!replyPort_ || !replyPort_->IsValid()) {
    replyPort_ = env_.ports->CreateRemote(kCorePortName);
    if (!replyPort_) return false;
  }
  (void)replyPort_->Send(msgid, data, kClickSendTimeout);
  return true;
}

void AppDelegate::menuRowClicked(const si::MenuRow& row) {
  if (row.tag != 0) {
    menuItemSelected(row.tag);
    return;
  }
  if (!sendToHub(::tova::taskbar::native::kMenuItemClickMessageId, row.uuid)) {
    // The hub is gone and its menus with it.
    hubState_.Menus.clear();
    drawMenu();
  }
}

// Rebuilds the whole list on each call. Three hub menus give three rows, a separator and the
// launcher's items; with no hub menus the separator is left out too.
void AppDelegate::drawMenu() {
  if (env_.tray == nullptr) return;
  std::vector<si::MenuRow> rows;
  for (const auto& [key, item] : hubState_.Menus) rows.push_back(HubRow(key, item));
  if (!rows.empty()) rows.push_back({.separator = true});
  for (const auto& item : statusMenu_.items) rows.push_back({.label = item.title, .enabled = item.enabled, .tag = item.tag});
  env_.tray->SetMenu(std::move(rows));
  env_.tray->SetToolTip(hubState_.HoverText);
}

}  // namespace tova::scripts::macos::launcher
