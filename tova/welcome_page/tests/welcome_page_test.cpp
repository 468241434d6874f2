/*
 * Checks when the welcome page opens on a first run, which address it gets and which event
 * follows. The fixture passes fake metadata, config, runner and tracker to
 * LoadWelcomePageOnFirstRun, and the tests change the fakes' fields between calls. The result is a
 * pair: whether the page was opened, and an error that can be present in either case. The runner's
 * calls pile up over a whole test, while a test may clear the tracker's events.
 */
#include "tova/welcome_page/welcome_page.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/executils/tests/fake_exec.h"

namespace welcome_page_test {

namespace wp = tova::welcome_page;

struct FakeMetadata final : wp::metadataService {
  bool firstRun = true;
  bool IsFirstRun() const override { return firstRun; }
};

// The defaults describe the ordinary case, a page to open and no skip flag, so each test sets just
// what it varies.
struct FakeConfig final : wp::configService {
  bool skip = false;
  std::string campaign;
  std::string url = "https://www.kelvara.test/tova/welcome";
  bool SkipOpenWelcomePage() const override { return skip; }
  std::string Campaign() const override { return campaign; }
  std::string WelcomePageURL() const override { return url; }
};

struct RecordingTracker final : wp::Tracker {
  std::vector<wp::Event> events;
  std::optional<base::Error> fail;
  base::Status Track(const wp::Event& e) override {
    // Recorded before the failure is returned, so a test can see that an event was attempted even
    // when tracking fails.
    events.push_back(e);
    if (fail) return base::Fail(*fail);
    return {};
  }
};

class WelcomePageFirstRun : public ::testing::Test {
 protected:
  std::pair<bool, std::optional<base::Error>> Load(const std::string& id = "tovainst_X1") {
    return wp::LoadWelcomePageOnFirstRun(&metadata_, &config_, id, &exec_, &tracker_);
  }
  // The addresses opened so far, oldest first. Other kinds of runner calls are left out; for
  // LoadURL the program field holds the address.
  std::vector<std::string> Opened() const {
    std::vector<std::string> out;
    for (const auto& c : exec_.Calls())
      if (c.op == "LoadURL") out.push_back(c.program);
    return out;
  }
  FakeMetadata metadata_;
  FakeConfig config_;
  executils::FakeExec exec_;
  RecordingTracker tracker_;
};

TEST_F(WelcomePageFirstRun, TheArgumentsAreCheckedInOrderBeforeAnythingOpens) {
  struct Case {
    bool metadata, config;
    std::string id;
    bool exec, tracker;
    std::string want;
  };
  // Most rows have several bad arguments at once, so the expected text also proves which check
  // comes first.
  const std::vector<Case> cases = {
      {false, false, "", false, false, "metadata service cannot be nil"},
      {true, false, "", false, false, "config cannot be nil"},
      {true, true, "", false, false, "install ID cannot be empty"},
      {true, true, "", true, false, "install ID cannot be empty"},  // the earlier check wins
      {true, true, "tovainst_X", false, false, "exec utility cannot be nil"},
      {true, true, "tovainst_X", true, false, "analytics tracker cannot be nil"},
  };
  for (const auto& c : cases) {
    auto [opened, err] = wp::LoadWelcomePageOnFirstRun(c.metadata ? &metadata_ : nullptr, c.config ? &config_ : nullptr,
                                                       c.id, c.exec ? &exec_ : nullptr, c.tracker ? &tracker_ : nullptr);
    EXPECT_FALSE(opened);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err->Text(), c.want);
  }
  EXPECT_TRUE(exec_.Calls().empty());
  EXPECT_TRUE(tracker_.events.empty());
}

TEST_F(WelcomePageFirstRun, TheFirstRunOpensThePageWithTheIdentifierAndTheCampaign) {
  struct Case {
    std::string id, campaign, want;
  };
  // The prefix "tovainst_" is cut only at the start of the identifier: "tovainst_X1" gives X1,
  // while "xtovainst_Y" stays as it is. The campaign is query-encoded, so "a&b=c/d" remains one
  // value, a%26b%3Dc%2Fd, and an empty campaign adds no query at all.
  const std::vector<Case> cases = {
      {"tovainst_X1", "", "https://www.kelvara.test/tova/welcome/X1"},
      {"tovainst_X1", "Epic Store", "https://www.kelvara.test/tova/welcome/X1?utm_campaign=Epic+Store"},
      {"tovainst_X1", "a&b=c/d", "https://www.kelvara.test/tova/welcome/X1?utm_campaign=a%26b%3Dc%2Fd"},
      {"other-id", "", "https://www.kelvara.test/tova/welcome/other-id"},  // used whole
      {"xtovainst_Y", "", "https://www.kelvara.test/tova/welcome/xtovainst_Y"},
  };
  for (const auto& c : cases) {
    config_.campaign = c.campaign;
    tracker_.events.clear();
    // Earlier rounds stay in the runner's record, so the check is for one more opening than
    // before.
    const size_t before = Opened().size();
    auto [opened, err] = Load(c.id);
    EXPECT_TRUE(opened) << c.want;
    EXPECT_FALSE(err) << (err ? err->Text() : "");
    ASSERT_EQ(Opened().size(), before + 1);
    EXPECT_EQ(Opened().back(), c.want);
    ASSERT_EQ(tracker_.events.size(), 1u);
    const auto& e = tracker_.events[0];
    EXPECT_EQ(e.Event, "External Redirect");
    EXPECT_EQ(e.UserID, "");
    // With the three lookups below, the count rules out any extra property.
    EXPECT_EQ(e.Properties.size(), 3u);
    EXPECT_EQ(e.Properties.at("app"), "tova");
    EXPECT_EQ(e.Properties.at("redirect_name"), "welcome_to_tova");
    EXPECT_EQ(e.Properties.at("redirect_uri"), c.want);
  }
}

TEST_F(WelcomePageFirstRun, NothingOpensOutsideTheFirstRunOrWithTheSkipFlag) {
  metadata_.firstRun = false;
  auto [opened, err] = Load();
  EXPECT_FALSE(opened);
  EXPECT_FALSE(err);
  // The first run is restored before the skip flag is set, so each condition is shown to be enough
  // by itself.
  metadata_.firstRun = true;
  config_.skip = true;
  auto [opened2, err2] = Load();
  EXPECT_FALSE(opened2);
  EXPECT_FALSE(err2);
  EXPECT_TRUE(Opened().empty());
  EXPECT_TRUE(tracker_.events.empty());

  // A build without a web site has no page to open, and that is no failure.
  config_.skip = false;
  // The skip flag is off again, which leaves the empty address as the one reason not to open.
  config_.url = "";
  auto [opened3, err3] = Load();
  EXPECT_FALSE(opened3);
  EXPECT_FALSE(err3);
  EXPECT_TRUE(Opened().empty());
}

TEST_F(WelcomePageFirstRun, AFailedOpenSendsNoEventAndTheTrackersErrorComesWithTrue) {
  // The failure is tied to this exact address, so the later calls with other addresses are not
  // affected by it.
  exec_.SetResult("https://www.kelvara.test/tova/welcome/X1", {.exitCode = 1, .err = base::Error("exit status 1")});
  auto [opened, err] = Load();
  EXPECT_FALSE(opened);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "exit status 1");
  EXPECT_TRUE(tracker_.events.empty());

  // An address that is no web address is refused by the runner.
  config_.url = "/tova/welcome";
  auto [opened2, err2] = Load();
  EXPECT_FALSE(opened2);
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2->Text(), "Supplied string not a URL: /tova/welcome/X1");

  // No result is scripted for this address, so the opening succeeds and the tracker is reached.
  config_.url = "https://w.test";
  tracker_.fail = base::Error("analytics event queue full");
  auto [opened3, err3] = Load();
  // The page is already open when tracking fails, so the result stays true next to the error.
  EXPECT_TRUE(opened3);
  ASSERT_TRUE(err3);
  EXPECT_EQ(err3->Text(), "analytics event queue full");
  // The one event belongs to this last call; the two failed openings before it added none.
  EXPECT_EQ(tracker_.events.size(), 1u);
}

}  // namespace welcome_page_test
