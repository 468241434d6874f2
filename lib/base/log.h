// The levelled logger every program logs through.
//
// A Logger holds named filters; each filter is a level rule and one writer. A record passes to
// every filter whose rule admits its level. Each filter has a bounded queue (32 records) and a
// task of its own that calls the writer, so logging never waits for a disk, a terminal or a
// network writer unless that filter's queue is full (then the caller waits: records are never
// dropped, except that a writer logging into its own full queue loses that record rather than
// waiting on itself).
//
// Levels, lowest first: FINEST FINE DEBUG TRACE INFO WARNING ERROR CRITICAL (0-7), printed as
// FNST FINE DEBG TRAC INFO WARN EROR CRIT.
//
// Lines:
//   console  "[01/02/06 15:04:05] [INFO] message"    (the record's time, month/day/two-digit year)
//   file     "[%D %T] [%L] (%S) %M"                    %D 2006/01/02, %T 15:04:05, %d 01/02/06,
//                                                      %t 15:04, %L level, %S source, %M message
// The source is the function that logged and its line, "core::logger::Init:42".
//
//   base::Logger& log = base::DefaultLogger();
//   log.Info("listening on %s:%d", host, port);
//   base::LogError("could not open %s: %v", path, err);   // same logger
//
// Warnings and errors of one kind are paced (LimitLines): a flood of one error gives a bounded
// number of lines, each later one saying how many like it were held back.
//
// Formats follow base::Sprintf; a call without arguments logs its text as it stands (a "%" in it
// stays). Close() writes out what is queued, closes the writers and drops the filters; Flush()
// waits until everything logged so far is written. All members are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/ratelimit.h"
#include "lib/base/time.h"

namespace base {

enum class LogLevel : uint8_t { kFinest, kFine, kDebug, kTrace, kInfo, kWarning, kError, kCritical };

// "FNST" ... "CRIT"; "FINEST" ... "CRITICAL".
std::string_view LogLevelShort(LogLevel level);
std::string_view LogLevelName(LogLevel level);
// Reads a level by its name or short form, in any case ("warning", "WARN").
Result<LogLevel> ParseLogLevel(std::string_view text);

// Which levels a filter passes: at or above one level, or an explicit set (for programs whose
// own level order differs).
class LogLevels {
 public:
  static LogLevels AtLeast(LogLevel min);
  static LogLevels Of(std::initializer_list<LogLevel> levels);
  bool Passes(LogLevel level) const { return (mask_ >> static_cast<int>(level)) & 1u; }
  uint8_t Mask() const { return mask_; }

 private:
  explicit LogLevels(uint8_t mask) : mask_(mask) {}
  uint8_t mask_;
};

struct LogRecord {
  LogLevel level = LogLevel::kInfo;
  Time created;
  std::string source;
  std::string message;
};

// A destination. LogWrite is called on the filter's own task, one record at a time, never
// concurrently for one filter; Close is called once, after the last LogWrite.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void LogWrite(const LogRecord& record) = 0;
  virtual void Close() {}
};

// Expands the codes %D %T %d %t %L %S %M (and %% for a percent sign) of a line format; other
// text is copied. No line feed is added.
std::string FormatLogRecord(std::string_view format, const LogRecord& record);

inline constexpr std::string_view kFileLogFormat = "[%D %T] [%L] (%S) %M";

// "[01/02/06 15:04:05] [LEVL] message\n" to a file descriptor, one write per line. With an
// error descriptor, ERROR and CRITICAL records go there instead. The descriptors are not closed.
class ConsoleLogWriter final : public LogWriter {
 public:
  explicit ConsoleLogWriter(int outFd = 1, int errFd = -1) : outFd_(outFd), errFd_(errFd) {}
  // A writer on copies of the descriptors as they are now, closed with the writer: console lines
  // keep going to the terminal after the program redirects its own standard output elsewhere.
  static std::shared_ptr<ConsoleLogWriter> OnCopies(int outFd = 1, int errFd = -1);
  ~ConsoleLogWriter() override;
  void LogWrite(const LogRecord& record) override;
  static std::string FormatLine(const LogRecord& record);

 private:
  int outFd_;
  int errFd_;
  bool owned_ = false;
};

// A log file, one formatted record a line, opened for appending. With rotation, the file is
// moved to the first free "<path>.001" ... "<path>.999" before a record that would exceed the
// line count or the size, or that falls on another day than the file was opened; a file that
// already holds lines when opened is moved away first, so each file's counts are exact.
class FileLogWriter final : public LogWriter {
 public:
  struct Options {
    std::string format = std::string(kFileLogFormat);
    int64_t maxLines = 0;  // 0: no limit
    int64_t maxSize = 0;   // bytes; 0: no limit
    bool daily = false;
    // Permissions of a new file. Logs quote what callers sent: by default they are the user's
    // alone, and a file found wider than a private mode is narrowed when opened.
    unsigned mode = 0600;
  };

  // Opens (creating) the file; a failure to open is returned.
  static Result<std::shared_ptr<FileLogWriter>> Open(std::string path, Options options);
  static Result<std::shared_ptr<FileLogWriter>> Open(std::string path) { return Open(std::move(path), Options{}); }
  ~FileLogWriter() override;

  void LogWrite(const LogRecord& record) override;
  void Close() override;
  const std::string& Path() const { return path_; }

 private:
  FileLogWriter(std::string path, Options options) : path_(std::move(path)), options_(std::move(options)) {}
  Status OpenFile();
  Status Rotate();
  bool RotationOn() const { return options_.maxLines > 0 || options_.maxSize > 0 || options_.daily; }
  void Report(const std::string& what);

  std::string path_;
  Options options_;
  int fd_ = -1;
  int64_t lines_ = 0;
  int64_t size_ = 0;
  int64_t openDay_ = 0;  // the day the file was opened, as year*10000 + month*100 + day
  bool reported_ = false;
};

// Keeps every record in memory: a fake for tests of code that logs.
class RecordingLogWriter final : public LogWriter {
 public:
  void LogWrite(const LogRecord& record) override;
  void Close() override;
  std::vector<LogRecord> Records() const;
  // The messages only, in order.
  std::vector<std::string> Messages() const;
  bool Closed() const;

 private:
  mutable std::mutex mu_;
  std::vector<LogRecord> records_;
  bool closed_ = false;
};

// A format text and the place of the call that passes it.
struct LogFormat {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  LogFormat(const S& text, std::source_location where = std::source_location::current())  // NOLINT: implicit by design
      : text(text), where(where) {}
  std::string_view text;
  std::source_location where;
};

// "ns::Class::Method:42" for a call site.
std::string LogSource(const std::source_location& where);

// Text written to a log on behalf of someone else (a game's code, a request) with its control
// characters escaped, so it can neither end the line nor forge the next: CR and LF as \r and \n,
// the others below 0x20 as \xNN; tab and every other byte stay as they are.
std::string EscapeLogText(std::string_view text);

class Logger {
 public:
  using Clock = std::function<Time()>;

  // A logger without filters.
  Logger();
  ~Logger();  // Close()
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Adds a filter, replacing (and closing) one of the same name.
  void AddFilter(std::string name, LogLevel min, std::shared_ptr<LogWriter> writer);
  void AddFilter(std::string name, LogLevels levels, std::shared_ptr<LogWriter> writer);
  // Closes and drops one filter; false when there is none of that name.
  bool RemoveFilter(std::string_view name);
  std::vector<std::string> FilterNames() const;
  void Close();
  // Waits until every record logged before the call is written, at most `timeout`.
  void Flush(std::chrono::milliseconds timeout = std::chrono::hours(24));

  // The clock that stamps records; local time by default.
  void SetClock(Clock clock);
  // Lines at WARNING and above are paced per kind (their source and their message with its
  // digits left out, so a flood of one error is one kind whatever ids, ports or times it names):
  // `burst` of a kind are written, then one a `period`, which ends with how many were held back
  // since the last one (LineLimiter). A burst of 0 writes every line. By default 20, then one a
  // minute.
  void LimitLines(double burst, std::chrono::seconds period, TokenBucket::Clock clock = {});
  // True when some filter passes the level: callers may skip building costly messages.
  bool Enabled(LogLevel level) const { return (mask_.load(std::memory_order_relaxed) >> static_cast<int>(level)) & 1u; }

  void Log(LogLevel level, std::string source, std::string message);

  template <class... A>
  void Logf(LogLevel level, const LogFormat& fmt, const A&... args) {
    if (!Enabled(level)) return;
    if constexpr (sizeof...(A) == 0) {
      Log(level, LogSource(fmt.where), std::string(fmt.text));
    } else {
      Log(level, LogSource(fmt.where), Sprintf(fmt.text, args...));
    }
  }

  template <class... A>
  void Finest(const LogFormat& fmt, const A&... args) { Logf(LogLevel::kFinest, fmt, args...); }
  template <class... A>
  void Fine(const LogFormat& fmt, const A&... args) { Logf(LogLevel::kFine, fmt, args...); }
  template <class... A>
  void Debug(const LogFormat& fmt, const A&... args) { Logf(LogLevel::kDebug, fmt, args...); }
  template <class... A>
  void Trace(const LogFormat& fmt, const A&... args) { Logf(LogLevel::kTrace, fmt, args...); }
  template <class... A>
  void Info(const LogFormat& fmt, const A&... args) { Logf(LogLevel::kInfo, fmt, args...); }
  template <class... A>
  void Warn(const LogFormat& fmt, const A&... args) { Logf(LogLevel::kWarning, fmt, args...); }
  template <class... A>
  void Error(const LogFormat& fmt, const A&... args) { Logf(LogLevel::kError, fmt, args...); }
  template <class... A>
  void Critical(const LogFormat& fmt, const A&... args) { Logf(LogLevel::kCritical, fmt, args...); }

 private:
  class Filter;
  struct State;
  std::shared_ptr<const State> Snapshot() const;
  void Publish(std::shared_ptr<const State> next);

  mutable std::mutex mu_;  // guards state_ (the pointer only; a State never changes)
  std::shared_ptr<const State> state_;
  std::atomic<uint8_t> mask_{0};
};

// The process-wide logger. It starts with the filter "stdout": a console writer on standard
// output passing TRACE and above. At exit it writes out what is queued.
Logger& DefaultLogger();

template <class... A>
void LogFinest(const LogFormat& fmt, const A&... args) { DefaultLogger().Logf(LogLevel::kFinest, fmt, args...); }
template <class... A>
void LogFine(const LogFormat& fmt, const A&... args) { DefaultLogger().Logf(LogLevel::kFine, fmt, args...); }
template <class... A>
void LogDebug(const LogFormat& fmt, const A&... args) { DefaultLogger().Logf(LogLevel::kDebug, fmt, args...); }
template <class... A>
void LogTrace(const LogFormat& fmt, const A&... args) { DefaultLogger().Logf(LogLevel::kTrace, fmt, args...); }
template <class... A>
void LogInfo(const LogFormat& fmt, const A&... args) { DefaultLogger().Logf(LogLevel::kInfo, fmt, args...); }
template <class... A>
void LogWarn(const LogFormat& fmt, const A&... args) { DefaultLogger().Logf(LogLevel::kWarning, fmt, args...); }
template <class... A>
void LogError(const LogFormat& fmt, const A&... args) { DefaultLogger().Logf(LogLevel::kError, fmt, args...); }
template <class... A>
void LogCritical(const LogFormat& fmt, const A&... args) { DefaultLogger().Logf(LogLevel::kCritical, fmt, args...); }

}  // namespace base
