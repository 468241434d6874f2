// The notifier: message 1 out to the launcher app, message 2 in on the listener thread.
#include "tova/taskbar/native/notifier.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "lib/base/format.h"
#include "lib/base/utf8.h"
#include "platform/syslog/syslog.h"

namespace tova::taskbar::native {

namespace {

using namespace std::chrono_literals;

constexpr auto kSendTimeout = 5s;
constexpr std::size_t kModeOffset = 2 * kTextFieldSize;

// Set on a listener thread to its notifier: shutdown cannot wait for the thread it runs on.
thread_local const TaskBarNotifier* tListenerOf = nullptr;

}  // namespace

std::string UserNotificationMessage(std::string_view title, std::string_view text, std::int32_t mode) {
  std::string message(kUserNotificationMessageSize, '\0');
  // A character split at the cut would make the launcher app's text invalid UTF-8.
  const std::string_view fields[] = {base::utf8::CutAtRuneBoundary(title, kTextFieldSize - 1),
                                     base::utf8::CutAtRuneBoundary(text, kTextFieldSize - 1)};
  for (std::size_t i = 0; i < 2; ++i) std::memcpy(message.data() + i * kTextFieldSize, fields[i].data(), fields[i].size());
  const auto bits = static_cast<std::uint32_t>(mode);
  for (std::size_t i = 0; i < 4; ++i) message[kModeOffset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return message;
}

const base::Error ErrMessageTooLarge = base::Error::New("message above the ports' packet size");

TaskBarNotifier& TaskBarNotifier::instance() {
  static TaskBarNotifier notifier(platform::messageport::Default(),
                                  Handlers{.onClick = [](std::int32_t mode) { taskbarOnNotificationClick(mode); },
                                           .onMenuItemClick = [](const std::string& uuid) { taskbarOnMenuItemClick(uuid); },
                                           .onLauncherStarted = [] { taskbarOnLauncherStarted(); }});
  return notifier;
}

TaskBarNotifier::TaskBarNotifier(std::shared_ptr<platform::messageport::Ports> ports, ClickFn onClick)
    : TaskBarNotifier(std::move(ports), Handlers{.onClick = std::move(onClick)}) {}

TaskBarNotifier::TaskBarNotifier(std::shared_ptr<platform::messageport::Ports> ports, Handlers handlers)
    : ports_(std::move(ports)), handlers_(std::move(handlers)), sendPort_(ports_->CreateRemote(kAppPortName)) {}

TaskBarNotifier::~TaskBarNotifier() {
  shutdown();
  endedOnItself_.Join();
}

void TaskBarNotifier::runThread() {
  platform::syslog::Write("in runThread");
  std::lock_guard lock(threadMu_);
  if (listenerThread_.Joinable()) return;
  if (endedOnItself_.Joinable()) {
    if (tListenerOf == this) return;  // still inside the click of the listener that was ended
    endedOnItself_.Join();
  }
  listenerThread_ = base::StartTask("taskbar listener", [this](std::stop_token stop) { threadMain(std::move(stop)); });
}

void TaskBarNotifier::threadMain(std::stop_token stop) {
  tListenerOf = this;
  platform::syslog::Write("listener thread main...");
  auto port = ports_->CreateLocal(kCorePortName, [this](std::uint32_t msgid, std::string_view data) {
    CoreMessagePortCallback(msgid, data);
  });
  if (!port) {
    platform::syslog::Write("Could not create listening port (might already be in use).");
    return;
  }
  platform::syslog::Write("port loop starting...");
  (*port)->Run(std::move(stop));
  platform::syslog::Write("port loop exiting...");
}

void TaskBarNotifier::CoreMessagePortCallback(std::uint32_t msgid, std::string_view data) {
  if (msgid == kMenuItemClickMessageId) {
    if (handlers_.onMenuItemClick) handlers_.onMenuItemClick(std::string(data));
    return;
  }
  if (msgid == kLauncherStartedMessageId) {
    if (handlers_.onLauncherStarted) handlers_.onLauncherStarted();
    return;
  }
  if (msgid != kNotificationClickMessageId) {
    platform::syslog::Write(base::Sprintf("Core MessagePortCallback: msgid %d", msgid));
    return;
  }
  // The launcher app always sends the mode's 4 bytes; anything shorter carries no mode.
  if (data.size() < 4) return;
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  if (handlers_.onClick) handlers_.onClick(static_cast<std::int32_t>(bits));
}

void TaskBarNotifier::sendUserNotificationMessage(std::string_view message) {
  (void)SendMessage(kUserNotificationMessageId, message);
}

base::Status TaskBarNotifier::SendMessage(std::uint32_t msgid, std::string_view data) {
  if (data.size() > kMaxMessageData) return base::Fail(ErrMessageTooLarge);
  std::lock_guard lock(sendMu_);
  // The launcher app may have quit or restarted since the last message.
  if (!sendPort_ || !sendPort_->IsValid()) sendPort_ = ports_->CreateRemote(kAppPortName);
  if (!sendPort_) return {};
  (void)sendPort_->Send(msgid, data, kSendTimeout);
  return {};
}

void TaskBarNotifier::shutdown() {
  base::Task ended;
  {
    std::lock_guard lock(threadMu_);
    if (listenerThread_.Joinable()) {
      listenerThread_.RequestStop();
      if (tListenerOf == this) {
        endedOnItself_ = std::move(listenerThread_);
      } else {
        ended = std::move(listenerThread_);
      }
    }
  }
  ended.Join();
  std::lock_guard lock(sendMu_);
  sendPort_.reset();
}

int init_taskbar() {
  TaskBarNotifier::instance().runThread();
  return 1;
}

void displayNotification(const char* title, const char* text, std::int32_t mode) {
  TaskBarNotifier::instance().sendUserNotificationMessage(
      UserNotificationMessage(title != nullptr ? title : "", text != nullptr ? text : "", mode));
}

void clear() { TaskBarNotifier::instance().shutdown(); }


}  // namespace tova::taskbar::native
