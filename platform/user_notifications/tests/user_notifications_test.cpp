// The notify-send centre against a fake notify-send on PATH that records its arguments and
// answers as the test asks: "default" (a click), nothing (a dismissal) or not at all.
#include "platform/user_notifications/user_notifications.h"

#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/syslog/syslog.h"

namespace platform::user_notifications {
namespace user_notifications_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Recorder final : Delegate {
  bool shouldPresentNotification(const UserNotification&) override { return present; }
  void didActivateNotification(const UserNotification& n, ActivationType type) override {
    activations.emplace_back(n.identifier, type);
  }
  bool present = true;
  std::vector<std::pair<std::string, ActivationType>> activations;
};

class NotifySendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/notify-send-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path fake = dir_ / "notify-send";
    std::ofstream(fake) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > '" << (dir_ / "args").string() << "'\n"
                        << "case $(cat '" << (dir_ / "answer").string() << "') in\n"
                        << "  default) echo default ;;\n"
                        << "  hang) exec sleep 60 ;;\n"
                        << "esac\n";
    fs::permissions(fake, fs::perms::owner_all);
    const char* path = ::getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
    center_ = NewNotifySendCenter();
    center_->SetDelegate(&delegate_);
  }

  void TearDown() override {
    center_.reset();
    ::setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }

  void Answer(std::string_view how) { std::ofstream(dir_ / "answer") << how; }

  // Serves the centre as a run loop would until `done` holds (at most 10 s).
  template <class F>
  bool ServeUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{center_->Fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) center_->Dispatch();
    }
    return true;
  }

  std::vector<std::string> Args() const {
    std::ifstream in(dir_ / "args");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  fs::path dir_;
  std::string oldPath_;
  Recorder delegate_;
  std::unique_ptr<Center> center_;
};

TEST_F(NotifySendTest, DefaultIsAContentsClickAndTitleAndEscapedTextFollowTheDashes) {
  Answer("default");
  center_->deliverNotification({.title = "-t title", .informativeText = "a <b> & 'c' \"d\""});
  ASSERT_TRUE(ServeUntil([&] { return !delegate_.activations.empty(); }));
  ASSERT_EQ(delegate_.activations.size(), 1u);
  EXPECT_EQ(delegate_.activations[0].second, ActivationType::kContentsClicked);
  EXPECT_EQ(Args(), (std::vector<std::string>{"--wait", "--action=default=Open", "--", "-t title",
                                              "a &lt;b&gt; &amp; &#39;c&#39; &#34;d&#34;"}));
  // A click leaves the notification to its program, which removes it.
  ASSERT_EQ(center_->deliveredNotifications().size(), 1u);
  EXPECT_EQ(center_->deliveredNotifications()[0].identifier, delegate_.activations[0].first);
  center_->removeDeliveredNotification(delegate_.activations[0].first);
  EXPECT_TRUE(center_->deliveredNotifications().empty());
}

TEST_F(NotifySendTest, EndingWithoutDefaultIsADismissal) {
  Answer("");
  center_->deliverNotification({.title = "t", .informativeText = "x"});
  ASSERT_EQ(center_->deliveredNotifications().size(), 1u);
  ASSERT_TRUE(ServeUntil([&] { return center_->deliveredNotifications().empty(); }));
  EXPECT_TRUE(delegate_.activations.empty());
}

TEST_F(NotifySendTest, WithoutNotifySendTheNotificationIsLoggedAndDropped) {
  ::platform::syslog::ScopedRecordingSink log;
  auto center = NewNotifySendCenter("kv-no-such-notify-send");
  center->deliverNotification({.title = "lost", .informativeText = "x"});
  EXPECT_TRUE(center->deliveredNotifications().empty());
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Notification dropped (no kv-no-such-notify-send): lost"}));
}

TEST_F(NotifySendTest, RemovingAndShuttingDownEndTheChildrenStillShowing) {
  Answer("hang");
  center_->deliverNotification({.identifier = "one", .title = "t", .informativeText = "x"});
  center_->deliverNotification({.identifier = "two", .title = "t", .informativeText = "x"});
  ASSERT_TRUE(ServeUntil([&] { return fs::exists(dir_ / "args"); }));
  const auto start = std::chrono::steady_clock::now();
  center_->removeDeliveredNotification("one");
  ASSERT_EQ(center_->deliveredNotifications().size(), 1u);
  center_->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(delegate_.activations.empty());
}

}  // namespace user_notifications_test
}  // namespace platform::user_notifications
