#include "core/models/reelmark/reelmark_sentry/reelmark_sentry.h"

#include <gtest/gtest.h>

#include "core/reelmark_error_reports/reelmark_error_reports.h"

namespace reelmark_sentry_test {

namespace rs = core::models::reelmark::reelmark_sentry;
namespace rd = core::reelmark_domains;
namespace er = core::reelmark_error_reports;

class FixedGame final : public rs::ReelmarkGameDetector {
 public:
  core::models::reelmark::reelmark_types::ReelmarkGameInstance GetCurrentReelmarkGame() override { return current; }
  core::models::reelmark::reelmark_types::ReelmarkGameInstance current;
};

class GameRows final : public core::db_reelmark::IReelmarkGameByIdDB {
 public:
  base::Result<rd::ReelmarkGame> GetReelmarkGameById(int64_t id) override {
    if (id != row.Id) return base::Fail("sql: no rows in result set");
    return row;
  }
  rd::ReelmarkGame row;
};

// Keeps what the clip service would report.
class RecordingReports final : public er::IErrorReports {
 public:
  std::string CaptureError(const std::optional<base::Error>& err, const er::Tags& tags) override {
    messages.push_back(err ? err->Text() : "");
    this->tags.push_back(tags);
    return "id";
  }
  std::string CapturePanic(const std::string&, const std::optional<base::Error>&, const er::Tags&) override { return ""; }
  bool ReportingEnabled() override { return true; }
  std::vector<std::string> messages;
  std::vector<er::Tags> tags;
};

TEST(ReelmarkSentry, TheFullErrorKeepsTheNewestLinesThatFit) {
  const std::string start = "capture failed\nLogs:";
  const size_t room = rs::kFullErrorBytes - start.size();
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // oldest first
    std::string want;                // after the start text
  };
  const std::vector<Case> cases = {
      {"no lines", {}, ""},
      {"all fit", {"a", "b", "c"}, "\na\nb\nc"},
      {"the newest alone is too long", {"a", std::string(room, 'n')}, ""},
      {"the newest exactly fills the room", {"a", std::string(room - 1, 'n')}, "\n" + std::string(room - 1, 'n')},
      {"an older line that does not fit ends the walk",
       {"early", std::string(room - 5, 'o'), "late"},
       "\nlate"},
  };
  for (const auto& c : cases) {
    rs::reelmarkSentry sentry(nullptr, nullptr);
    for (const auto& line : c.lines) sentry.AddToLogBuffer(line);
    auto full = sentry.getFullError(base::Error("capture failed"));
    EXPECT_EQ(full.Text(), start + c.want) << c.name;
    EXPECT_LE(full.Text().size(), rs::kFullErrorBytes) << c.name;
  }
  rs::reelmarkSentry cleared(nullptr, nullptr);
  cleared.AddToLogBuffer("gone");
  cleared.InitBuffer();
  EXPECT_EQ(cleared.getFullError(base::Error("e")).Text(), "e\nLogs:");
}

TEST(ReelmarkSentry, ReportsCarryPlatformAndGameTags) {
  auto detector = std::make_shared<FixedGame>();
  auto rows = std::make_shared<GameRows>();
  rows->row.Id = 4;
  rows->row.LibraryGameUniqueId = "1_Portal";
  auto reports = std::make_shared<RecordingReports>();
  er::SetReporter(reports);
  rs::reelmarkSentry sentry(rows, detector);
  sentry.AddToLogBuffer("line 1");

  sentry.LogReelmarkError(base::Error("no game"));
  detector->current.Game.Id = 4;
  detector->current.Path = "/games/portal/portal_x64";
  sentry.LogReelmarkError(base::Error("in a game"));
  detector->current.Game.Id = 5;  // no row: the library id stays empty
  sentry.LogReelmarkError(base::Error("unknown game"));
  er::SetReporter(nullptr);

  ASSERT_EQ(reports->messages.size(), 3u);
  EXPECT_EQ(reports->messages[0], "no game\nLogs:\nline 1");
  EXPECT_EQ(reports->tags[0], (er::Tags{{"OS_ARCH", "amd64"}, {"OS_VERSION", ""}, {"REELMARK_GAME_ID", ""},
                                        {"REELMARK_GAME_EXE", ""}}));
  EXPECT_EQ(reports->tags[1].at("REELMARK_GAME_ID"), "1_Portal");
  EXPECT_EQ(reports->tags[1].at("REELMARK_GAME_EXE"), "portal_x64");
  EXPECT_EQ(reports->tags[2].at("REELMARK_GAME_ID"), "");
  EXPECT_EQ(reports->tags[2].at("REELMARK_GAME_EXE"), "portal_x64");
}

TEST(ReelmarkSentry, PlatformInformationIsNotSupportedHere) {
  rs::reelmarkSentry sentry(nullptr, nullptr);
  rs::OSInfoStruct info;
  info.CPU_NAME = "left over";
  auto st = sentry.GetOSTags(info);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "not supported");
  EXPECT_EQ(info, rs::OSInfoStruct{});
}

}  // namespace reelmark_sentry_test
