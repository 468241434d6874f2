// The out-of-sync notification on a settable clock: the hourly limit, a running client, failed
// look-ups and two devices reporting at once.
#include "core/utils/config_sync_notifier/config_sync_notifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/utils/localization/localization.h"

namespace core::utils::config_sync_notifier {
namespace config_sync_notifier_test {

class Texts final : public localization::ILocaleUtils {
 public:
  base::Result<std::string> GetLocalizedText(const std::string& key) override {
    auto it = texts.find(key);
    if (it == texts.end()) return base::Fail("no text " + key);
    return it->second;
  }
  void RegisterLocaleChangedCallback(std::function<void()>) override {}
  std::map<std::string, std::string> texts{{kTitleKey, "Out of sync"}, {kTextKey, "#DEVICENAME# changed; #DEVICENAME# again"}};
};

class Peers final : public Notifier, public ClientManagementService, public DeviceFinder {
 public:
  base::Status DisplayNotification(const std::string& title, const std::string& text, std::int64_t mode,
                                   const std::string& game) override {
    std::lock_guard lock(mu);
    shown.push_back(title + "|" + text + "|" + std::to_string(mode) + "|" + game);
    return base::Fail("the hub refused");  // not looked at
  }
  base::Result<std::uint32_t> GetClientThreadId() override {
    if (threadFails) return base::Fail("hub down");
    return thread.load();
  }
  base::Result<domains::Device> Find(std::int64_t id) override {
    if (id != 2) return base::Fail("no such device");
    domains::Device d;
    d.Id = 2;
    d.Name = "kelvara_demo_mouse";
    d.FullName = "Kelvara Demo Mouse";
    return d;
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mu);
    return shown;
  }
  std::mutex mu;
  std::vector<std::string> shown;
  std::atomic<std::uint32_t> thread{0};
  std::atomic<bool> threadFails{false};
};

class OutOfSync : public ::testing::Test {
 protected:
  OutOfSync() {
    notifier_ = std::make_unique<Service>(
        Services{.notifier = peers_, .clients = peers_, .locale = texts_, .devices = peers_, .now = [this] { return now_; }});
  }
  void At(base::Duration since) { now_ = start_.Add(since); }

  const base::Time start_ = base::Time::Date(2026, 3, 1, 12, 0, 0, 0);
  base::Time now_ = start_;  // changed only between calls
  std::shared_ptr<Peers> peers_ = std::make_shared<Peers>();
  std::shared_ptr<Texts> texts_ = std::make_shared<Texts>();
  std::unique_ptr<Service> notifier_;
};

const std::string kShown = "Out of sync|Kelvara Demo Mouse changed; #DEVICENAME# again|6|";

TEST_F(OutOfSync, AtMostOneNotificationAnHourTheFirstAlways) {
  notifier_->NotifyUserDeviceOutOfSync(2, "settings differ");
  EXPECT_EQ(peers_->Shown(), std::vector<std::string>{kShown});
  struct Step {
    base::Duration at;
    size_t shown;
  } steps[] = {
      {59 * base::kMinute, 1},  // within the hour
      {base::kHour, 1},         // the limit itself
      {61 * base::kMinute, 2},  // an hour after the first
      {120 * base::kMinute, 2},  // 59 minutes after the second
      {123 * base::kMinute, 3},
  };
  for (const auto& s : steps) {
    At(s.at);
    notifier_->NotifyUserDeviceOutOfSync(2, "settings differ");
    EXPECT_EQ(peers_->Shown().size(), s.shown) << base::Sprintf("%v", s.at);
  }
}

TEST_F(OutOfSync, NothingIsShownWhileTheClientRunsOrWhenALookUpFails) {
  peers_->thread = 4242;
  notifier_->NotifyUserDeviceOutOfSync(2, "r");
  peers_->thread = 0;
  notifier_->NotifyUserDeviceOutOfSync(9, "r");  // no such device
  texts_->texts.erase(kTextKey);
  notifier_->NotifyUserDeviceOutOfSync(2, "r");
  texts_->texts.erase(kTitleKey);
  notifier_->NotifyUserDeviceOutOfSync(2, "r");
  EXPECT_TRUE(peers_->Shown().empty());
  // None of these used up the hour; a failed thread-id call counts as a closed client.
  texts_->texts = Texts().texts;
  peers_->threadFails = true;
  notifier_->NotifyUserDeviceOutOfSync(2, "r");
  EXPECT_EQ(peers_->Shown(), std::vector<std::string>{kShown});
}

TEST_F(OutOfSync, DevicesReportingTogetherGiveOneNotification) {
  std::vector<std::thread> hooks;
  for (int i = 0; i < 8; ++i) hooks.emplace_back([this] { notifier_->NotifyUserDeviceOutOfSync(2, "together"); });
  for (auto& t : hooks) t.join();
  EXPECT_EQ(peers_->Shown().size(), 1u);
}

}  // namespace config_sync_notifier_test
}  // namespace core::utils::config_sync_notifier
