/*
 * Runs the clip guard and its TaskSet while two observers watch: a clip hook that copies each
 * report into `reports_`, and a process-wide reporter whose count the tests expect to stay at
 * zero. A recording log writer catches the lines the guard writes, so a test can compare the log
 * with the reports. The hooks, the re-raise delay and the log filter are process-wide state, which
 * is why the fixture installs them before each test and puts them back after it. The last test
 * checks the arithmetic of the stack window on made-up stacks and raises no failure.
 */
#include "core/models/reelmark/reelmark_panic/reelmark_panic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "lib/base/log.h"

namespace reelmark_panic_test {

namespace rp = core::models::reelmark::reelmark_panic;
using namespace std::chrono_literals;

// One hook call copied into plain values, so a test can read it after the failure object is gone.
// Of the flags only the count is kept, which is enough to check that they are empty.
struct Report {
  std::string text;
  std::string error;
  size_t flags;
};

// Counts what reaches the process-wide reporter: the clip protection must not use it.
class CoreReporter final : public panicprotection::IPanicReporter {
 public:
  // The count is atomic because a failure is reported from the task it happened on, which need not
  // be the test's own.
  void CapturePanic(const std::string&, const base::Error&, const panicprotection::Flags*) override { ++reports; }
  std::atomic<int> reports{0};
};

class ReelmarkPanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = std::make_shared<CoreReporter>();
    panicprotection::SetReportHook(core_);
    // A short delay keeps the re-raise test quick and is also the lower bound that test measures.
    panicprotection::SetReraiseDelay(50ms);
    // The hook captures `this`, so it must be taken out before the fixture is destroyed; TearDown
    // does that. It locks because work started in a TaskSet fails on another task than the one
    // reading `reports_`.
    rp::SetReportHookForTesting([this](const std::string& text, const base::Error& err, const panicprotection::Flags& f) {
      std::lock_guard lock(mu_);
      reports_.push_back({text, err.Text(), f.size()});
    });
    log_ = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("reelmark-panic-test", base::LogLevel::kFinest, log_);
  }
  // Undoes each process-wide setting of SetUp, so the next test starts from the defaults and no
  // hook keeps pointing at a destroyed fixture.
  void TearDown() override {
    base::DefaultLogger().RemoveFilter("reelmark-panic-test");
    rp::SetReportHookForTesting(nullptr);
    panicprotection::SetReportHook(nullptr);
    panicprotection::SetReraiseDelay(3s);
  }
  // Flushes before reading, so lines logged just before the call are counted. The result holds
  // everything since SetUp, not only what is new since the last call.
  std::vector<base::LogRecord> Lines() {
    base::DefaultLogger().Flush();
    return log_->Records();
  }
  std::vector<Report> Reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

  std::shared_ptr<CoreReporter> core_;
  std::shared_ptr<base::RecordingLogWriter> log_;
  std::mutex mu_;
  std::vector<Report> reports_;
};

TEST_F(ReelmarkPanicTest, AFailureIsLoggedWithItsNameAndStackAndGoesToTheClipHook) {
  bool after = false;
  rp::CallWithPanicProtection([] { throw std::runtime_error("boom"); }, rp::kClipDispatchTask, false);
  after = true;  // the calling task goes on
  EXPECT_TRUE(after);
  auto lines = Lines();
  // One failure writes two lines in a fixed order: the recovery line at information level, then
  // the critical line with the task name and the stack.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, base::LogLevel::kInfo);
  EXPECT_EQ(lines[0].message, "CallWithPanicProtection panic recovery: boom");
  EXPECT_EQ(lines[1].level, base::LogLevel::kCritical);
  EXPECT_TRUE(lines[1].message.starts_with("Run-time panic in reelmark clip dispatch: boom\r\nStack trace:\r\n\t"))
      << lines[1].message;
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "boom");
  EXPECT_EQ(reports[0].flags, 0u);
  EXPECT_EQ(core_->reports.load(), 0);

  // Work that returns runs once and leaves no trace.
  int runs = 0;
  rp::CallWithPanicProtection([&] { ++runs; }, "quiet", true);
  EXPECT_EQ(runs, 1);
  // Still the two lines of the first failure: the quiet run added none, although it asked for a
  // re-raise.
  EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(ReelmarkPanicTest, ValuesOtherThanTextsAndErrorsAreReportedWithEmptyText) {
  // Three kinds of thrown value: a number gives an empty report text but is still printed in the
  // log as 42, a string gives its text, and an error is passed on with its own text.
  rp::CallWithPanicProtection([] { throw 42; }, "numbers", false);
  rp::CallWithPanicProtection([] { throw std::string("text"); }, "texts", false);
  rp::CallWithPanicProtection([] { throw base::Error("an error"); }, "errors", false);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].text, "");
  EXPECT_EQ(reports[1].text, "text");
  EXPECT_EQ(reports[2].error, "an error");
  auto lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  // Index 1 is the critical line of the first failure, since its recovery line comes before it.
  EXPECT_TRUE(lines[1].message.starts_with("Run-time panic in numbers: 42\r\n")) << lines[1].message;
}

TEST_F(ReelmarkPanicTest, ReraiseRaisesTheSameFailureAfterTheDelay) {
  auto start = std::chrono::steady_clock::now();
  try {
    rp::CallWithPanicProtection([] { throw std::runtime_error("again"); }, "reraised", true);
    // Reached only if the call returns normally; the failure raised again skips it and lands in
    // the handler below.
    FAIL() << "not raised again";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "again");
  }
  // Only a lower bound is checked, as a busy machine may take longer. The steady clock keeps clock
  // changes out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(ReelmarkPanicTest, NewTasksBelongToTheServiceSet) {
  // Declared outside the block because both tasks hold it by reference; the set is destroyed, and
  // so has waited for them, before the counter goes away.
  std::atomic<int> ran{0};
  {
    rp::TaskSet tasks;
    tasks.CallWithPanicProtectionInNewTask([&] { ++ran; }, std::string(rp::kUploadClipTask), false);
    tasks.CallWithPanicProtectionInNewTask(
        [&] {
          ++ran;
          throw std::runtime_error("in task");
        },
        std::string(rp::kScanForNewFilesTask), false);
    ASSERT_TRUE(tasks.WaitFor(10s));
  }
  // The failing task counts itself before it throws, so both tasks are included.
  EXPECT_EQ(ran.load(), 2);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "in task");
  EXPECT_EQ(core_->reports.load(), 0);
  bool logged = false;
  // Searches all the lines instead of a fixed index, so the test doesn't depend on where the
  // failure's lines stand in the log.
  for (const auto& l : Lines()) logged = logged || l.message.starts_with("Run-time panic in scanForNewFiles: in task");
  EXPECT_TRUE(logged);
}

panicprotection::StackLines Numbered(int n, int panicAt) {
  panicprotection::StackLines lines;
  for (int i = 0; i < n; ++i) lines.push_back(i == panicAt ? "panic(boom)" : "line " + std::to_string(i));
  return lines;
}

// Both ends are included, so Range(12, 17, -1) gives six lines. A `panicAt` of -1 matches no index
// and leaves the marker out.
panicprotection::StackLines Range(int from, int to, int panicAt) {
  panicprotection::StackLines lines;
  for (int i = from; i <= to; ++i) lines.push_back(i == panicAt ? "panic(boom)" : "line " + std::to_string(i));
  return lines;
}

TEST_F(ReelmarkPanicTest, StackWindows) {
  // 30 lines, the failure at 10: lines 12 to 25, then 27 to 29.
  panicprotection::StackLines want = Range(12, 25, -1);
  for (const auto& l : Range(27, 29, -1)) want.push_back(l);
  EXPECT_EQ(panicprotection::StackWindow(Numbered(30, 10), 14, true), want);
  // 18 lines: 12 to 17 and no tail.
  EXPECT_EQ(panicprotection::StackWindow(Numbered(18, 10), 14, true), Range(12, 17, -1));

  rp::LogStackWithParentStack(14, 3, "where", false, {"parent frame"});
  // Level 7 is outside the levels 0 to 3, so nothing is written; the single record expected below
  // proves it.
  rp::LogStackWithParentStack(14, 7, "nothing", false, {});
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, base::LogLevel::kInfo);
  EXPECT_TRUE(lines[0].message.starts_with("where\r\nStack trace:\r\n"));
  EXPECT_NE(lines[0].message.find("\tparent frame\r\n"), std::string::npos);
}

}  // namespace reelmark_panic_test
