/*
 * Drives loggers and writers end to end and compares the finished text: records go from a Logger
 * call through a queue to in-memory recorders, descriptors or real files in a temporary directory.
 * Logger calls can return before a writer has run, so a test must Flush or Close before it reads
 * the output. Writers that are called directly have no queue in between. A fixed clock lets whole
 * lines, time stamp included, be compared as strings.
 */
#include "lib/base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace log_test {

namespace fs = std::filesystem;

// 5 March 2024, 14:07:09 at UTC+1: every field has a distinct value.
Time FixedTime() { return Time::Date(2024, 3, 5, 14, 7, 9, 0, Location::Fixed(3600)); }

// A file that can't be opened reads as an empty string, the same as an empty file, so only a
// comparison with non-empty text shows that the file is there. Binary mode keeps line ends as they
// were written.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Owns one fresh directory and deletes it with its contents on destruction. Tests declare it
// first, so it is destroyed last, after the writers that have files in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer: a named string and
    // data(), not a literal.
    std::string tmpl = (fs::path(::testing::TempDir()) / "logtest.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test run.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order. Sorted, a live file comes before its numbered
    // ones, since "app.log" is a prefix of "app.log.001".
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path path_;
};

TEST(LogTest, LevelsInOrderWithShortForms) {
  struct Case {
    LogLevel level;
    const char* shortForm;
    const char* name;
  };
  // Listed from least to most severe; the loop below relies on this order.
  const Case cases[] = {
      {LogLevel::kFinest, "FNST", "FINEST"}, {LogLevel::kFine, "FINE", "FINE"},
      {LogLevel::kDebug, "DEBG", "DEBUG"},   {LogLevel::kTrace, "TRAC", "TRACE"},
      {LogLevel::kInfo, "INFO", "INFO"},     {LogLevel::kWarning, "WARN", "WARNING"},
      {LogLevel::kError, "EROR", "ERROR"},   {LogLevel::kCritical, "CRIT", "CRITICAL"},
  };
  int number = 0;
  for (const Case& c : cases) {
    // The numeric values must run from 0 to 7 without gaps, so a level inserted in the middle
    // fails here until the table is extended too.
    EXPECT_EQ(static_cast<int>(c.level), number++);
    EXPECT_EQ(LogLevelShort(c.level), c.shortForm);
    EXPECT_EQ(LogLevelName(c.level), c.name);
    EXPECT_EQ(ParseLogLevel(c.shortForm).value(), c.level);
    EXPECT_EQ(ParseLogLevel(c.name).value(), c.level);
  }
  // Lower case is accepted as well, while an unknown name comes back as an error that quotes the
  // input.
  EXPECT_EQ(ParseLogLevel("warning").value(), LogLevel::kWarning);
  EXPECT_EQ(ParseLogLevel("loud").error().Text(), "unknown log level \"loud\"");

  // TRACE and above leaves DEBUG out: DEBUG sits below TRACE.
  const LogLevels trace = LogLevels::AtLeast(LogLevel::kTrace);
  EXPECT_FALSE(trace.Passes(LogLevel::kDebug));
  EXPECT_FALSE(trace.Passes(LogLevel::kFinest));
  EXPECT_TRUE(trace.Passes(LogLevel::kTrace));
  EXPECT_TRUE(trace.Passes(LogLevel::kCritical));
  // A set made with Of is no threshold: ERROR is listed, yet the higher CRITICAL does not pass.
  const LogLevels some = LogLevels::Of({LogLevel::kDebug, LogLevel::kError});
  EXPECT_TRUE(some.Passes(LogLevel::kDebug));
  EXPECT_FALSE(some.Passes(LogLevel::kTrace));
  EXPECT_FALSE(some.Passes(LogLevel::kCritical));
}

TEST(LogTest, LineFormatsForEveryLevel) {
  const LogLevel all[] = {LogLevel::kFinest, LogLevel::kFine,    LogLevel::kDebug, LogLevel::kTrace,
                          LogLevel::kInfo,   LogLevel::kWarning, LogLevel::kError, LogLevel::kCritical};
  for (LogLevel level : all) {
    LogRecord rec{level, FixedTime(), "core::logger::Init:42", "Logging initialized"};
    const std::string lv(LogLevelShort(level));
    // The file format has a four-digit year first and names the source; the console line has
    // month, day and two-digit year, omits the source and brings its own newline.
    EXPECT_EQ(FormatLogRecord(kFileLogFormat, rec),
              "[2024/03/05 14:07:09] [" + lv + "] (core::logger::Init:42) Logging initialized");
    EXPECT_EQ(ConsoleLogWriter::FormatLine(rec), "[03/05/24 14:07:09] [" + lv + "] Logging initialized\n");
  }
  LogRecord rec{LogLevel::kInfo, FixedTime(), "src", "m"};
  // %d and %t are the short date and the time without seconds, %% yields one percent sign, and an
  // unknown %x or a lone % at the end stays as typed.
  EXPECT_EQ(FormatLogRecord("%d %t|%%|%x|%", rec), "03/05/24 14:07|%|%x|%");
}

TEST(LogTest, LoggerStampsFormatsAndFilters) {
  Logger logger;
  logger.SetClock(FixedTime);
  auto all = std::make_shared<RecordingLogWriter>();
  auto errors = std::make_shared<RecordingLogWriter>();
  // Each record goes to every filter whose levels let it through, so "e=boom" and "f" must turn up
  // in both recorders.
  logger.AddFilter("all", LogLevel::kFinest, all);
  logger.AddFilter("errors", LogLevel::kError, errors);
  EXPECT_TRUE(logger.Enabled(LogLevel::kFinest));

  logger.Finest("a");
  logger.Fine("b");
  logger.Debug("c");
  logger.Trace("d");
  logger.Info("%d items in %s", 3, std::string("cart"));
  logger.Warn("100%");  // no arguments: the text as it stands
  logger.Error("e=%v", Error("boom"));
  // Must stay directly above the Critical call: the record carries the line of the call itself,
  // and anything put in between makes the expected number wrong.
  const int line = __LINE__ + 1;
  logger.Critical("f");
  logger.Flush();

  EXPECT_EQ(all->Messages(), (std::vector<std::string>{"a", "b", "c", "d", "3 items in cart", "100%", "e=boom", "f"}));
  EXPECT_EQ(errors->Messages(), (std::vector<std::string>{"e=boom", "f"}));
  const LogRecord last = all->Records().back();
  EXPECT_EQ(last.level, LogLevel::kCritical);
  EXPECT_EQ(last.created, FixedTime());
  EXPECT_EQ(last.source, "base::log_test::LogTest_LoggerStampsFormatsAndFilters_Test::TestBody:" +
                             std::to_string(line));

  // Without filters for a level nothing is built or queued.
  Logger quiet;
  auto rec = std::make_shared<RecordingLogWriter>();
  quiet.AddFilter("warn", LogLevel::kWarning, rec);
  EXPECT_FALSE(quiet.Enabled(LogLevel::kInfo));
  quiet.Info("skipped");
  quiet.Warn("kept");
  quiet.Flush();
  EXPECT_EQ(rec->Messages(), (std::vector<std::string>{"kept"}));
}

// A flood of one error (the same call, with ever other numbers in it) gives the burst and then a
// line a minute that counts what was held back; another error, a lower level and another call
// site are paced apart.
TEST(LogTest, AFloodOfOneWarningOrErrorIsPacedPerKind) {
  Logger logger;
  // Captured by reference in the clock below, so the test moves time by changing this variable and
  // never has to sleep.
  auto now = std::chrono::steady_clock::time_point{};
  logger.LimitLines(3, std::chrono::minutes(1), [&] { return now; });
  auto rec = std::make_shared<RecordingLogWriter>();
  logger.AddFilter("all", LogLevel::kDebug, rec);
  // All these errors come from one call site with one format text, so they count as one kind
  // although each message has other numbers.
  auto flood = [&](int n) {
    for (int i = 0; i < n; ++i) logger.Error("request %d to port %d failed", i, 40000 + i);
  };
  // The burst of 3 is written and the other 9997 are held back, which is the count the last
  // expected line reports.
  flood(10000);
  logger.Error("another error");
  logger.Info("info %d", 1);
  // Five lines exceed the burst of 3, so all five arriving shows that DEBUG is exempt.
  for (int i = 0; i < 5; ++i) logger.Debug("debug lines are never paced");
  logger.Warn("request %d to port %d failed", 1, 2);  // the same text at another level and place
  // With the minute over, the next error of the flooded kind is written again and carries the
  // count. The flood restarts at i = 0, hence "request 0 to port 40000" in that line.
  now += std::chrono::minutes(1);
  flood(1);
  logger.Flush();
  const std::vector<std::string> expected = {
      "request 0 to port 40000 failed", "request 1 to port 40001 failed", "request 2 to port 40002 failed",
      "another error", "info 1", "debug lines are never paced", "debug lines are never paced",
      "debug lines are never paced", "debug lines are never paced", "debug lines are never paced",
      "request 1 to port 2 failed", "request 0 to port 40000 failed (9997 more like it since the last)"};
  EXPECT_EQ(rec->Messages(), expected);

  // A burst of 0 writes every line.
  Logger open;
  open.LimitLines(0, std::chrono::minutes(1));
  auto all = std::make_shared<RecordingLogWriter>();
  open.AddFilter("all", LogLevel::kError, all);
  for (int i = 0; i < 100; ++i) open.Error("same");
  open.Flush();
  EXPECT_EQ(all->Messages().size(), 100u);
}

TEST(LogTest, SourceNamesTheFunction) {
  struct Probe {
    // A default argument is evaluated where the call is made, so the location is that of the test
    // body and not of Here.
    static std::source_location Here(std::source_location l = std::source_location::current()) { return l; }
  };
  const std::string s = LogSource(Probe::Here());
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the line
  // number after the colon open.
  EXPECT_EQ(s.rfind("base::log_test::LogTest_SourceNamesTheFunction_Test::TestBody:", 0), 0u) << s;
}

TEST(LogTest, ConsoleSendsErrorsToTheErrorStream) {
  TempDir dir;
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  {
    Logger logger;
    logger.SetClock(FixedTime);
    logger.AddFilter("stdout", LogLevel::kTrace, std::make_shared<ConsoleLogWriter>(out, err));
    logger.Debug("not shown");
    logger.Trace("tracing");
    logger.Warn("careful");
    logger.Error("broken");
    logger.Critical("dead");
    // Writes out what is queued while both descriptors are still open; closing them first would
    // lose lines.
    logger.Close();
  }
  ::close(out);
  ::close(err);
  // WARNING still belongs to the normal stream; only ERROR and CRITICAL go to the other one.
  EXPECT_EQ(ReadFile(dir / "out"), "[03/05/24 14:07:09] [TRAC] tracing\n[03/05/24 14:07:09] [WARN] careful\n");
  EXPECT_EQ(ReadFile(dir / "err"), "[03/05/24 14:07:09] [EROR] broken\n[03/05/24 14:07:09] [CRIT] dead\n");
}

TEST(LogTest, ConsoleCopiesSurviveARedirect) {
  TempDir dir;
  const int console = ::open((dir / "terminal").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int file = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(console, 0);
  ASSERT_GE(file, 0);
  // The writer holds a duplicate of the descriptor, which keeps pointing at the "terminal" file
  // when the original number is redirected below.
  auto w = ConsoleLogWriter::OnCopies(console);
  ASSERT_EQ(::dup2(file, console), console);  // what redirecting standard output does
  w->LogWrite(LogRecord{LogLevel::kInfo, FixedTime(), "src", "to the terminal"});
  // A direct write through the old number lands in the other file, which proves that the redirect
  // took effect.
  ASSERT_EQ(::write(console, "direct\n", 7), 7);
  w.reset();
  ::close(console);
  ::close(file);
  EXPECT_EQ(ReadFile(dir / "terminal"), "[03/05/24 14:07:09] [INFO] to the terminal\n");
  EXPECT_EQ(ReadFile(dir / "stdout.txt"), "direct\n");
}

// Level and source are fixed, as the file tests vary only the message and, for daily rotation, the
// time.
LogRecord Rec(std::string msg, Time t = FixedTime()) { return LogRecord{LogLevel::kInfo, t, "src", std::move(msg)}; }

// Log lines quote names and paths games sent: the files are the user's alone, whatever the
// umask, and one an older version left readable by all is narrowed when opened again.
TEST(LogTest, FilesAreTheUsersAlone) {
  TempDir dir;
  // With a mask of 0 nothing is stripped from the mode a file is created with, so 0600 can only
  // come from the writer. The mask applies to the whole process, hence it is put back at the end.
  const mode_t oldMask = ::umask(0);
  auto mode = [](const fs::path& p) {
    struct stat st {};
    // The & 0777 drops the file type bits; -1 for a failed stat equals no real mode, so a missing
    // file can't pass.
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  auto fresh = FileLogWriter::Open((dir / "new.log").string());
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(mode(dir / "new.log"), 0600);
  std::ofstream(dir / "old.log");
  ASSERT_EQ(::chmod((dir / "old.log").c_str(), 0644), 0);
  auto old = FileLogWriter::Open((dir / "old.log").string());
  ASSERT_TRUE(old) << old.error().Text();
  EXPECT_EQ(mode(dir / "old.log"), 0600);
  // A caller that asks for a shared file gets it.
  FileLogWriter::Options shared;
  shared.mode = 0644;
  auto wide = FileLogWriter::Open((dir / "shared.log").string(), shared);
  ASSERT_TRUE(wide) << wide.error().Text();
  EXPECT_EQ(mode(dir / "shared.log"), 0644);
  ::umask(oldMask);
}

TEST(LogTest, FileRotatesByLines) {
  TempDir dir;
  FileLogWriter::Options opt;
  // Five lines at two per file: 1 and 2 end up in .001, 3 and 4 in .002, and 5 stays in the live
  // file. The lowest number is the oldest.
  opt.maxLines = 2;
  auto w = FileLogWriter::Open((dir / "app.log").string(), opt);
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  for (int i = 1; i <= 5; ++i) (*w)->LogWrite(Rec("line " + std::to_string(i)));
  (*w)->Close();
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"app.log", "app.log.001", "app.log.002"}));
  const std::string prefix = "[2024/03/05 14:07:09] [INFO] (src) ";
  EXPECT_EQ(ReadFile(dir / "app.log.001"), prefix + "line 1\n" + prefix + "line 2\n");
  EXPECT_EQ(ReadFile(dir / "app.log.002"), prefix + "line 3\n" + prefix + "line 4\n");
  EXPECT_EQ(ReadFile(dir / "app.log"), prefix + "line 5\n");
}

TEST(LogTest, FileRotatesBySizeAndDay) {
  TempDir dir;
  FileLogWriter::Options bySize;
  // With the message alone as the line, sizes are easy to count: "aaa" and its newline are 4
  // bytes.
  bySize.format = "%M";
  bySize.maxSize = 10;  // two 4-byte lines fit, a third does not
  auto s = FileLogWriter::Open((dir / "size.log").string(), bySize);
  ASSERT_TRUE(s.has_value());
  // The third line would make 12 bytes, over the limit of 10, so the file is moved away before it
  // is written. The last line exceeds the limit by itself and still goes whole into a fresh file.
  for (const char* m : {"aaa", "bbb", "ccc", "a-line-longer-than-the-limit"}) (*s)->LogWrite(Rec(m));
  (*s)->Close();
  EXPECT_EQ(ReadFile(dir / "size.log.001"), "aaa\nbbb\n");
  EXPECT_EQ(ReadFile(dir / "size.log.002"), "ccc\n");
  EXPECT_EQ(ReadFile(dir / "size.log"), "a-line-longer-than-the-limit\n");

  FileLogWriter::Options daily;
  daily.format = "%D %M";
  daily.daily = true;
  auto d = FileLogWriter::Open((dir / "day.log").string(), daily);
  ASSERT_TRUE(d.has_value());
  // The day is taken from the records, not from the wall clock: 23:59:00 and 23:59:30 share a
  // file, and two minutes after the first it is 00:01 on 5 March.
  const Time monday = Time::Date(2024, 3, 4, 23, 59, 0, 0);
  (*d)->LogWrite(Rec("late", monday));
  (*d)->LogWrite(Rec("later", monday.Add(30 * kSecond)));
  (*d)->LogWrite(Rec("next day", monday.Add(2 * kMinute)));
  (*d)->Close();
  EXPECT_EQ(ReadFile(dir / "day.log.001"), "2024/03/04 late\n2024/03/04 later\n");
  EXPECT_EQ(ReadFile(dir / "day.log"), "2024/03/05 next day\n");
}

TEST(LogTest, FileOpenKeepsOrMovesWhatIsThere) {
  TempDir dir;
  std::ofstream(dir / "keep.log") << "old\n";
  std::ofstream(dir / "move.log") << "old\n";
  // Number 001 is taken, so the moved file must get 002 and leave this one untouched.
  std::ofstream(dir / "move.log.001") << "older\n";

  FileLogWriter::Options plain;
  plain.format = "%M";
  auto k = FileLogWriter::Open((dir / "keep.log").string(), plain);
  ASSERT_TRUE(k.has_value());
  (*k)->LogWrite(Rec("new"));
  (*k)->Close();
  EXPECT_EQ(ReadFile(dir / "keep.log"), "old\nnew\n");  // no rotation: appended

  FileLogWriter::Options rotating = plain;
  // One line is far below this limit, so the move seen below comes from opening with rotation on,
  // not from a full file.
  rotating.maxLines = 100;
  auto m = FileLogWriter::Open((dir / "move.log").string(), rotating);
  ASSERT_TRUE(m.has_value());
  (*m)->LogWrite(Rec("new"));
  (*m)->Close();
  EXPECT_EQ(ReadFile(dir / "move.log.001"), "older\n");
  EXPECT_EQ(ReadFile(dir / "move.log.002"), "old\n");
  EXPECT_EQ(ReadFile(dir / "move.log"), "new\n");

  // The parent directory is not created; Open returns the system's error text instead.
  auto bad = FileLogWriter::Open((dir / "missing" / "x.log").string());
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().Text().find("No such file or directory"), std::string::npos);
}

TEST(LogTest, CloseWritesOutQueueAndClosesWriters) {
  // A slow writer: records pile up in the queue while the loggers return at once.
  class SlowWriter final : public LogWriter {
   public:
    // The delay of 1 ms per record lets the queue fill faster than it empties, so Close meets a
    // real backlog.
    void LogWrite(const LogRecord& r) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rec.LogWrite(r);
    }
    void Close() override { rec.Close(); }
    RecordingLogWriter rec;
  };
  Logger logger;
  auto slow = std::make_shared<SlowWriter>();
  logger.AddFilter("slow", LogLevel::kFinest, slow);
  for (int i = 0; i < 100; ++i) logger.Info("%d", i);
  // No Flush comes before it: Close alone must deliver all 100 records, then close the writer and
  // drop the filters.
  logger.Close();
  EXPECT_EQ(slow->rec.Messages().size(), 100u);
  EXPECT_EQ(slow->rec.Messages().back(), "99");
  EXPECT_TRUE(slow->rec.Closed());
  EXPECT_TRUE(logger.FilterNames().empty());
  logger.Info("after close");  // goes nowhere, and does not fail
  EXPECT_EQ(slow->rec.Messages().size(), 100u);

  // A filter added under a taken name replaces the old one, which is closed.
  auto first = std::make_shared<RecordingLogWriter>();
  auto second = std::make_shared<RecordingLogWriter>();
  // A closed logger takes new filters and works again.
  logger.AddFilter("x", LogLevel::kInfo, first);
  logger.Info("one");
  // "one" may still be queued at this point; it has to reach the first writer before that is
  // closed, and must not go to the second.
  logger.AddFilter("x", LogLevel::kInfo, second);
  logger.Info("two");
  logger.Flush();
  EXPECT_TRUE(first->Closed());
  EXPECT_EQ(first->Messages(), (std::vector<std::string>{"one"}));
  EXPECT_EQ(second->Messages(), (std::vector<std::string>{"two"}));
  EXPECT_TRUE(logger.RemoveFilter("x"));
  EXPECT_FALSE(logger.RemoveFilter("x"));
  EXPECT_TRUE(second->Closed());
}

TEST(LogTest, ManyThreadsKeepEveryRecordInOrder) {
  Logger logger;
  auto rec = std::make_shared<RecordingLogWriter>();
  logger.AddFilter("all", LogLevel::kFinest, rec);
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The message carries the thread and its own counter, from which the check below rebuilds
      // the order.
      for (int i = 0; i < kEach; ++i) logger.Info("%d %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  logger.Flush();
  const auto msgs = rec->Messages();
  ASSERT_EQ(msgs.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& m : msgs) {
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(m.c_str(), "%d %d", &t, &i), 2);
    // Threads may interleave freely; next[t] only demands that each thread's own numbers arrive as
    // 0, 1, 2 and so on.
    EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
  }
}

TEST(LogTest, WriterThatLogsDoesNotHang) {
  // Reporting writers may log about their own failures; with the queue full that must not wait
  // on itself.
  Logger logger;
  class Echo final : public LogWriter {
   public:
    explicit Echo(Logger& l) : logger(l) {}
    void LogWrite(const LogRecord& r) override {
      ++seen;
      // Echoes are not echoed again; without this test every record would breed 40 more and the
      // queue would never run dry.
      if (r.message.rfind("echo", 0) != 0) {
        // Ten messages with 40 echoes each try to add 400 records from inside the writer, so the
        // queue is put under pressure by the very code that has to empty it.
        for (int i = 0; i < 40; ++i) logger.Info("echo %s", r.message);
      }
    }
    Logger& logger;
    std::atomic<int> seen{0};
  };
  auto echo = std::make_shared<Echo>(logger);
  logger.AddFilter("echo", LogLevel::kInfo, echo);
  for (int i = 0; i < 10; ++i) logger.Info("m%d", i);
  logger.Close();
  // Only the ten outer messages are sure to be seen; how many echoes get through is left open.
  EXPECT_GE(echo->seen.load(), 10);
}

TEST(LogTest, DefaultLoggerStartsWithConsoleAtTrace) {
  // This logger is shared by the whole process. The other tests build their own Logger, and one
  // that changed the filters here could break these expectations, depending on the order of the
  // tests.
  Logger& log = DefaultLogger();
  EXPECT_EQ(&log, &DefaultLogger());
  EXPECT_EQ(log.FilterNames(), (std::vector<std::string>{"stdout"}));
  EXPECT_TRUE(log.Enabled(LogLevel::kTrace));
  EXPECT_TRUE(log.Enabled(LogLevel::kCritical));
  EXPECT_FALSE(log.Enabled(LogLevel::kDebug));
  EXPECT_FALSE(log.Enabled(LogLevel::kFine));
}

}  // namespace log_test
}  // namespace base
