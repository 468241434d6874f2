// The core's log set-up and the interpreter log.
#include "core/logger/logger.h"

#include <unistd.h>

#include <mutex>
#include <optional>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/time.h"
#include "parenth/eval.h"
#include "shared/buffer_logger/log_setup.h"
#include "shared/shutdown/shutdown.h"

namespace core::logger {

// The interpreter log file. The interpreter keeps its sinks for the whole process, so the sink
// holds this and writes nothing once it is closed.
struct Logging::ParenthLog {
  std::mutex mu;  // guards fd
  int fd = -1;
  // Handler code of any local game writes here: the file is kept within its rule as it grows.
  std::optional<buffer_logger::SizeBound> bound;

  void Write(const std::string& text) {
    std::string line = base::Time::Now().Format("2006/01/02 15:04:05") + " " + text;
    if (line.empty() || line.back() != '\n') line += '\n';
    std::lock_guard lock(mu);
    if (fd < 0) return;
    (void)base::WriteAll(fd, line);
    if (bound) bound->Wrote(static_cast<int64_t>(line.size()));
  }
  void Close() {
    std::lock_guard lock(mu);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
    fd = -1;
  }
};

void TruncateLog(const std::string& path) { buffer_logger::TruncateLog(path, kCoreRule); }

Setup SetupFrom(const core::config::ConfigI& config) {
  Setup s;
  s.logPath = config.LogPath();
  s.parenthLogFilePath = config.ParenthLogFilePath();
  s.debugLoggingEnabled = config.DebugLoggingEnabled();
  return s;
}

Logging::~Logging() {
  if (parenth_) parenth_->Close();
}

void Logging::Init(const Setup& setup) {
  // 1. The logger starts with a default console filter.
  log_.Close();
  // 2-3.
  parenthPath_ = setup.parenthLogFilePath;
  buffer_logger::MakeLogFolder(setup.logPath);
  // 4. With debug logging, the shutdown stack's own DEBUG lines too: the hub's debug log then
  // tells how the core ended.
  if (setup.debugLoggingEnabled) {
    log_.AddFilter("stdout", base::LogLevel::kDebug,
                   std::make_shared<shutdown::StackLinesWriter>(
                       std::make_shared<base::ConsoleLogWriter>(setup.outFd, setup.errFd), base::LogLevel::kTrace));
  } else {
    buffer_logger::AddConsoleFilter(log_, false, setup.outFd, setup.errFd);
  }
  // 5. The interpreter log.
  if (!parenthPath_.empty()) {
    TruncateLog(parenthPath_);
    auto fd = buffer_logger::OpenForAppend(parenthPath_);
    if (!fd) {
      (void)base::WriteAll(setup.outFd, base::Sprintf("ERR CREATING PARENTH LOG: %#v\n", fd.error()));
    } else {
      if (parenth_) parenth_->Close();
      parenth_ = std::make_shared<ParenthLog>();
      parenth_->fd = *fd;
      parenth_->bound.emplace(parenthPath_, kCoreRule);
      std::weak_ptr<ParenthLog> weak = parenth_;
      parenth::AddLog([weak](const std::string& text) {
        if (auto file = weak.lock()) file->Write(text);
      });
    }
  }
  // 6.
  log_.Debug("Logging initialized\r\n");
}

void Logging::Shutdown() {
  log_.Debug("Executing logging shutdown actions");
  if (parenth_) {
    parenth_->Close();
    parenth_.reset();
  }
  if (!parenthPath_.empty()) TruncateLog(parenthPath_);
  log_.Close();
}

namespace {
Logging& ProcessLogging() {
  // Never destroyed: interpreter lines may still arrive from tasks that outlive main.
  static Logging* logging = new Logging(base::DefaultLogger());
  return *logging;
}
}  // namespace

void Init(const core::config::ConfigI& config) { ProcessLogging().Init(SetupFrom(config)); }
void Shutdown() { ProcessLogging().Shutdown(); }

std::unique_ptr<buffer_logger::Stream> NewStream(std::string_view appName, std::string consoleColor, bool isErr,
                                                 bool isProd, base::Logger* log) {
  return buffer_logger::NewStream(appName, kAppNameWidth, std::move(consoleColor), isErr, isProd, log);
}

}  // namespace core::logger
