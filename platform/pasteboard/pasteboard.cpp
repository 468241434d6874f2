// The clipboard back ends: a clipboard program as a child, or memory.
#include "platform/pasteboard/pasteboard.h"

#include <cstdlib>
#include <stop_token>

#include "lib/base/process.h"
#include "lib/base/timer.h"

namespace platform::pasteboard {

int CommandPasteboard::AddTextToPasteboard(const char* text) {
  if (text == nullptr) return 0;
  auto cmd = base::Command(program_, args_);
  cmd->StdinText = std::string(text);
  // The clipboard programs fork a server for the selection and return at once; one that hangs
  // (a display that does not answer) must not hold the caller forever.
  std::stop_source deadline;
  base::Timer timer(std::chrono::duration_cast<base::Timer::Duration>(timeout_), [&deadline] { deadline.request_stop(); });
  cmd->SetContext(deadline.get_token(), "context deadline exceeded");
  const bool ok = cmd->Run().has_value();
  timer.Stop();
  return ok ? 1 : 0;
}

int MemoryPasteboard::AddTextToPasteboard(const char* text) {
  if (text == nullptr) return 0;
  std::lock_guard g(mu_);
  text_ = text;
  return 1;
}

std::string MemoryPasteboard::Text() const {
  std::lock_guard g(mu_);
  return text_;
}

std::shared_ptr<Pasteboard> FromEnvironment() {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (set("WAYLAND_DISPLAY")) return std::make_shared<CommandPasteboard>("wl-copy", std::vector<std::string>{});
  if (set("DISPLAY")) {
    return std::make_shared<CommandPasteboard>("xclip", std::vector<std::string>{"-selection", "clipboard"});
  }
  return std::make_shared<MemoryPasteboard>();
}

}  // namespace platform::pasteboard
