// The core's log set-up and the interpreter log.
#include "core/logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/time.h"
#include "parenth/eval.h"

namespace core::logger {

// The interpreter log file. The interpreter keeps its sinks for the whole process, so the sink
// holds this and writes nothing once it is closed.
struct Logging::ParenthLog {
  std::mutex mu;  // guards fd
  int fd = -1;

  void Write(const std::string& text) {
    std::string line = base::Time::Now().Format("2006/01/02 15:04:05") + " " + text;
    if (line.empty() || line.back() != '\n') line += '\n';
    std::lock_guard lock(mu);
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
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
  struct stat st {};
  if (!setup.logPath.empty() && ::stat(setup.logPath.c_str(), &st) != 0 && errno == ENOENT) {
    ::mkdir(setup.logPath.c_str(), 0755);
  }
  // 4. In our level order DEBUG, FINE and FINEST lie below TRACE: they never reach the console.
  base::LogLevel min = setup.debugLoggingEnabled ? base::LogLevel::kTrace : base::LogLevel::kError;
  log_.AddFilter("stdout", min, std::make_shared<base::ConsoleLogWriter>(setup.outFd, setup.errFd));
  // 5. The interpreter log.
  if (!parenthPath_.empty()) {
    TruncateLog(parenthPath_);
    int fd = ::open(parenthPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      std::string text = base::Sprintf("ERR CREATING PARENTH LOG: %#v\n", base::PathError("open", parenthPath_, errno));
      (void)!::write(setup.outFd, text.data(), text.size());
    } else {
      if (parenth_) parenth_->Close();
      parenth_ = std::make_shared<ParenthLog>();
      parenth_->fd = fd;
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
  buffer_logger::StreamOptions opts;
  opts.appName = buffer_logger::DisplayName(appName, kAppNameWidth);
  opts.consoleColor = std::move(consoleColor);
  opts.isErr = isErr;
  opts.isProd = isProd;
  opts.log = log;
  return std::make_unique<buffer_logger::Stream>(std::move(opts));
}

}  // namespace core::logger
