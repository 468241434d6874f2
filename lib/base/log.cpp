// The levelled logger: levels, line formats, filters with their queues and tasks, and the
// process-wide logger. The writers live in log_writers.cpp.
#include "lib/base/log.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>

#include "lib/base/task.h"

namespace base {

namespace {
constexpr std::string_view kShort[] = {"FNST", "FINE", "DEBG", "TRAC", "INFO", "WARN", "EROR", "CRIT"};
constexpr std::string_view kNames[] = {"FINEST", "FINE", "DEBUG", "TRACE", "INFO", "WARNING", "ERROR", "CRITICAL"};
constexpr size_t kQueueCapacity = 32;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}
}  // namespace

std::string_view LogLevelShort(LogLevel level) {
  const auto i = static_cast<size_t>(level);
  return i < 8 ? kShort[i] : "????";
}

std::string_view LogLevelName(LogLevel level) {
  const auto i = static_cast<size_t>(level);
  return i < 8 ? kNames[i] : "UNKNOWN";
}

Result<LogLevel> ParseLogLevel(std::string_view text) {
  for (size_t i = 0; i < 8; ++i) {
    if (EqualFold(text, kShort[i]) || EqualFold(text, kNames[i])) return static_cast<LogLevel>(i);
  }
  return Fail("unknown log level " + QuoteTimeText(text));
}

LogLevels LogLevels::AtLeast(LogLevel min) {
  return LogLevels(static_cast<uint8_t>(0xFFu << static_cast<int>(min)));
}

LogLevels LogLevels::Of(std::initializer_list<LogLevel> levels) {
  uint8_t mask = 0;
  for (LogLevel l : levels) mask = static_cast<uint8_t>(mask | (1u << static_cast<int>(l)));
  return LogLevels(mask);
}

std::string FormatLogRecord(std::string_view format, const LogRecord& rec) {
  std::string out;
  out.reserve(format.size() + rec.message.size() + rec.source.size() + 16);
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char code = format[++i];
    switch (code) {
      case 'D':
        out += rec.created.Format("2006/01/02");
        break;
      case 'T':
        out += rec.created.Format("15:04:05");
        break;
      case 'd':
        out += rec.created.Format("01/02/06");
        break;
      case 't':
        out += rec.created.Format("15:04");
        break;
      case 'L':
        out += LogLevelShort(rec.level);
        break;
      case 'S':
        out += rec.source;
        break;
      case 'M':
        out += rec.message;
        break;
      case '%':
        out += '%';
        break;
      default:  // not a code: kept as written
        out += '%';
        out += code;
        break;
    }
  }
  return out;
}

std::string EscapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 || c == '\t') {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  return out;
}

std::string LogSource(const std::source_location& where) {
  // g++ names functions with their signature ("void core::logger::Init(int)"); keep the
  // qualified name: cut the parameter list at the first top-level "(" and the return type at
  // the last top-level blank before it.
  const std::string_view fn = where.function_name();
  int angle = 0;
  size_t open = fn.size();
  size_t start = 0;
  for (size_t i = 0; i < fn.size(); ++i) {
    const char c = fn[i];
    if (c == '<') ++angle;
    else if (c == '>' && angle > 0) --angle;
    else if (angle == 0 && c == ' ') start = i + 1;
    else if (angle == 0 && c == '(') {
      // "operator()" keeps its parentheses.
      if (fn.substr(0, i).ends_with("operator") && fn.substr(i, 2) == "()") {
        ++i;
        continue;
      }
      open = i;
      break;
    }
  }
  if (start > open) start = 0;
  std::string out(fn.substr(start, open - start));
  if (out.empty()) out = "?";
  out += ':';
  out += std::to_string(where.line());
  return out;
}

// ---- Filters ----

namespace {
thread_local const void* tlsCurrentFilter = nullptr;  // the filter whose task this thread runs
}

// One filter's queue and the task that drains it into the writer.
// Lock order: Logger::mu_ is never held while a Filter's mu_ is taken.
class Logger::Filter {
 public:
  Filter(std::string name, LogLevels levels, std::shared_ptr<LogWriter> writer)
      : name_(std::move(name)), levels_(levels), writer_(std::move(writer)) {
    task_ = StartTask("log " + name_, [this] { Run(); });
  }
  ~Filter() { Close(); }

  const std::string& Name() const { return name_; }
  const LogLevels& Levels() const { return levels_; }

  void Push(const LogRecord& rec) {
    std::unique_lock lock(mu_);
    if (closing_) return;  // logged while the filter was being closed
    if (queue_.size() >= kQueueCapacity) {
      // The writer itself logging into its full queue would wait for itself forever.
      if (tlsCurrentFilter == this) return;
      notFull_.wait(lock, [&] { return queue_.size() < kQueueCapacity || closing_; });
      if (closing_) return;
    }
    queue_.push_back(rec);
    ++pushed_;
    notEmpty_.notify_one();
  }

  // Waits until every record queued before the call is written (or the timeout passes).
  void Flush(std::chrono::milliseconds timeout) {
    if (tlsCurrentFilter == this) return;
    std::unique_lock lock(mu_);
    const uint64_t target = pushed_;
    drained_.wait_for(lock, timeout, [&] { return written_ >= target || finished_; });
  }

  // Writes out the queue, stops the task and closes the writer. Idempotent.
  void Close() {
    {
      std::lock_guard lock(mu_);
      if (closing_ && !task_.Joinable()) return;
      closing_ = true;
      notEmpty_.notify_all();
      notFull_.notify_all();
    }
    task_.Join();
    std::lock_guard lock(mu_);
    if (!writerClosed_ && tlsCurrentFilter != this) {
      writerClosed_ = true;
      CallSafely([&] { writer_->Close(); });
    }
  }

 private:
  template <class F>
  static void CallSafely(F&& f) {
    // A failing writer loses its record, never the logger's task.
    try {
      f();
    } catch (...) {
    }
  }

  void Run() {
    tlsCurrentFilter = this;
    std::unique_lock lock(mu_);
    for (;;) {
      notEmpty_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) break;  // closing and drained
      LogRecord rec = std::move(queue_.front());
      queue_.pop_front();
      notFull_.notify_one();
      lock.unlock();
      CallSafely([&] { writer_->LogWrite(rec); });
      lock.lock();
      ++written_;
      drained_.notify_all();
    }
    finished_ = true;
    drained_.notify_all();
  }

  const std::string name_;
  const LogLevels levels_;
  std::shared_ptr<LogWriter> writer_;

  std::mutex mu_;  // guards everything below
  std::condition_variable notEmpty_, notFull_, drained_;
  std::deque<LogRecord> queue_;
  uint64_t pushed_ = 0;
  uint64_t written_ = 0;
  bool closing_ = false;
  bool finished_ = false;
  bool writerClosed_ = false;
  Task task_;  // last: started after the fields it uses exist, joined before they go
};

struct Logger::State {
  std::vector<std::shared_ptr<Filter>> filters;
  Clock clock;
  std::shared_ptr<LineLimiter> lines;  // null: every line is written
};

namespace {

constexpr double kDefaultLineBurst = 20;
constexpr std::chrono::seconds kDefaultLinePeriod = std::chrono::minutes(1);
// How much of a message names its kind.
constexpr size_t kKindLength = 160;

// The kind of a paced line: level, source and the message's start without its digits.
std::string LineKind(LogLevel level, std::string_view source, std::string_view message) {
  std::string kind(LogLevelShort(level));
  kind += '\x1f';
  kind += source;
  kind += '\x1f';
  for (char c : message.substr(0, kKindLength)) {
    if (c < '0' || c > '9') kind += c;
  }
  return kind;
}

}  // namespace

Logger::Logger() {
  auto state = std::make_shared<State>();
  state->lines = std::make_shared<LineLimiter>(kDefaultLineBurst, kDefaultLinePeriod);
  state_ = std::move(state);
}

Logger::~Logger() { Close(); }

std::shared_ptr<const Logger::State> Logger::Snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

void Logger::Publish(std::shared_ptr<const State> next) {
  uint8_t mask = 0;
  for (const auto& f : next->filters) mask = static_cast<uint8_t>(mask | f->Levels().Mask());
  state_ = std::move(next);
  mask_.store(mask, std::memory_order_relaxed);
}

void Logger::AddFilter(std::string name, LogLevel min, std::shared_ptr<LogWriter> writer) {
  AddFilter(std::move(name), LogLevels::AtLeast(min), std::move(writer));
}

void Logger::AddFilter(std::string name, LogLevels levels, std::shared_ptr<LogWriter> writer) {
  auto filter = std::make_shared<Filter>(name, levels, std::move(writer));
  std::shared_ptr<Filter> replaced;
  {
    std::lock_guard lock(mu_);
    auto next = std::make_shared<State>(*state_);
    bool found = false;
    for (auto& f : next->filters) {
      if (f->Name() == name) {
        replaced = f;
        f = filter;
        found = true;
      }
    }
    if (!found) next->filters.push_back(filter);
    Publish(std::move(next));
  }
  if (replaced) replaced->Close();
}

bool Logger::RemoveFilter(std::string_view name) {
  std::shared_ptr<Filter> removed;
  {
    std::lock_guard lock(mu_);
    auto next = std::make_shared<State>(*state_);
    for (auto it = next->filters.begin(); it != next->filters.end(); ++it) {
      if ((*it)->Name() == name) {
        removed = *it;
        next->filters.erase(it);
        break;
      }
    }
    if (!removed) return false;
    Publish(std::move(next));
  }
  removed->Close();
  return true;
}

std::vector<std::string> Logger::FilterNames() const {
  std::vector<std::string> names;
  // The snapshot is held while its filters are read: a Close or AddFilter meanwhile may drop the
  // logger's own reference to it.
  const auto state = Snapshot();
  for (const auto& f : state->filters) names.push_back(f->Name());
  return names;
}

void Logger::Close() {
  std::vector<std::shared_ptr<Filter>> old;
  {
    std::lock_guard lock(mu_);
    auto next = std::make_shared<State>();
    next->clock = state_->clock;
    next->lines = state_->lines;
    old = state_->filters;
    Publish(std::move(next));
  }
  for (auto& f : old) f->Close();
}

void Logger::Flush(std::chrono::milliseconds timeout) {
  const auto state = Snapshot();
  for (const auto& f : state->filters) f->Flush(timeout);
}

void Logger::SetClock(Clock clock) {
  std::lock_guard lock(mu_);
  auto next = std::make_shared<State>(*state_);
  next->clock = std::move(clock);
  Publish(std::move(next));
}

void Logger::LimitLines(double burst, std::chrono::seconds period, TokenBucket::Clock clock) {
  std::lock_guard lock(mu_);
  auto next = std::make_shared<State>(*state_);
  next->lines = burst > 0 ? std::make_shared<LineLimiter>(burst, period, std::move(clock)) : nullptr;
  Publish(std::move(next));
}

void Logger::Log(LogLevel level, std::string source, std::string message) {
  if (!Enabled(level)) return;
  const auto state = Snapshot();
  if (level >= LogLevel::kWarning && state->lines) {
    uint64_t held = 0;
    if (!state->lines->Allow(LineKind(level, source, message), held)) return;
    message += LineLimiter::Held(held);
  }
  LogRecord rec;
  rec.level = level;
  rec.created = state->clock ? state->clock() : Time::Now();
  rec.source = std::move(source);
  rec.message = std::move(message);
  for (const auto& f : state->filters) {
    if (f->Levels().Passes(level)) f->Push(rec);
  }
}

Logger& DefaultLogger() {
  // Never destroyed: code that runs during static destruction may still log.
  static Logger* logger = [] {
    auto* l = new Logger();
    l->AddFilter("stdout", LogLevel::kTrace, std::make_shared<ConsoleLogWriter>(1));
    // Queued lines reach the terminal even when the program ends with exit(); bounded so that a
    // forked child, whose writer tasks did not survive the fork, still exits.
    std::atexit([] { DefaultLogger().Flush(std::chrono::seconds(2)); });
    return l;
  }();
  return *logger;
}

}  // namespace base
