/*
 * Checks the device service over three sources: a PulseAudio server started by the test, an
 * in-memory connection whose list the test sets, and an address with no server behind it. The
 * first case also passes the answers to the clip settings, so it covers the path from an endpoint
 * to the chosen output and input. It waits for notices from another thread, hence the atomic
 * counter and the bounded wait. The in-memory connection runs the notice inside the test's own
 * call, so a plain counter is enough there.
 */
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/audio/testing/pulse_server.h"
#include "shared/dbconfig/table_interactors/fake.h"

namespace core::models::reelmark::multimedia_devices {
namespace {

namespace audio = ::platform::audio;
namespace rc = ::core::models::reelmark::reelmark_config;
using audio::testing::NullSink;
using audio::testing::PulseServer;

audio::Options At(const std::string& server) {
  audio::Options o;
  o.server = server;
  return o;
}

// Polls every 5 ms and gives up after 10 s, so a notice that never comes fails the assertion
// instead of hanging the run.
bool WaitFor(const std::atomic<int>& n, int want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (n.load() < want) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> Ids(const std::vector<rc::rd::ReelmarkMultimediaDevice>& devices) {
  std::vector<std::string> ids;
  for (const auto& d : devices) ids.push_back(d.Id);
  return ids;
}

// The clip settings over an empty settings table, with `devices` as their device source.
class Settings {
 public:
  explicit Settings(std::shared_ptr<rc::multimediaDevicesService> devices) {
    const char* old = std::getenv("REELMARK_DATA_PATH");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (old != nullptr) saved_ = old;
    ::setenv("REELMARK_DATA_PATH", "/data", 1);
    // Clears the process-wide reactions first, so a save made in this test runs none left by
    // earlier code.
    rc::SetSaveReactions({});
    ok = rc::Initialize(nullptr, std::move(devices)).has_value();
    rc::InitializeDatabaseSettings(std::make_shared<::dbconfig::table_interactors::FakeKeyValueTableInteractor>());
  }
  ~Settings() {
    (void)rc::Initialize(nullptr, nullptr);  // the process-wide record no longer holds the source
    // A variable that was not set before is removed again, not left behind as an empty one.
    if (saved_) {
      ::setenv("REELMARK_DATA_PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("REELMARK_DATA_PATH");
    }
  }
  bool ok = false;

 private:
  std::optional<std::string> saved_;
};

// Two outputs (plain speakers, the default, and the maker's headset) and a microphone; a third
// output comes later.
TEST(ClipAudioDevices, TheServersDevicesTheHeadsetAsCommunicationOutputAndTheCountsOfThePreviousAnswer) {
  if (!PulseServer::Installed()) GTEST_SKIP() << "no pulseaudio";
  auto pa = PulseServer::Start({{"speakers", "Plain Speakers", 0, 0}, {"kvheadset", "Test Headset", 0x2f1a, 0x1201}});
  ASSERT_TRUE(pa) << pa.error().Text();
  ASSERT_TRUE((*pa)->SetDefaultSink("speakers"));
  auto mic = (*pa)->Control({"load-module", "module-null-source", "source_name=kvmic"});
  ASSERT_TRUE(mic) << mic.error().Text();
  ASSERT_TRUE((*pa)->Control({"set-default-source", "kvmic"}));
  // Declared before the service, which keeps a reference to it, so it is destroyed after the
  // service.
  auto connection = audio::NewPulseConnection(At((*pa)->Address()));
  auto devices = std::make_shared<multimediaDevicesService>(connection.get());
  std::atomic<int> changes{0};
  devices->RegisterMultimediaDevicesChangedCallback([&] { ++changes; });
  ASSERT_TRUE(devices->Start());
  Settings settings(devices);
  ASSERT_TRUE(settings.ok);

  auto first = devices->GetMultimediaDevices();
  ASSERT_TRUE(first);
  // An assertion that ends the test on failure, since the next lines index both elements.
  ASSERT_EQ(Ids(first->render), (std::vector<std::string>{"speakers", "kvheadset"}));
  const auto& speakers = first->render[0];
  const auto& headset = first->render[1];
  EXPECT_EQ(speakers.FriendlyName, "Plain Speakers");
  EXPECT_EQ(speakers.HardwareId, "");
  // The default output is also the communication default.
  EXPECT_TRUE(speakers.IsDefault && speakers.IsDefaultCommunication);
  EXPECT_FALSE(headset.IsDefault || headset.IsDefaultCommunication);
  // The form the communication-device search reads, lower-cased there.
  EXPECT_EQ(headset.HardwareId, "USB\\VID_2F1A&PID_1201&MI_00");
  ASSERT_EQ(Ids(first->capture), std::vector<std::string>{"kvmic"});
  EXPECT_TRUE(first->capture[0].IsDefault);
  // The counts describe the answer before this one, so the first answer gives 0 and 0 although it
  // holds two outputs and one input.
  EXPECT_EQ(first->firstCount, 0);
  EXPECT_EQ(first->secondCount, 0);

  // The first calculation (no saved communication output) finds the headset by its hardware id.
  (void)rc::UpdateCalculatedAudioDevices(first->render, first->capture, first->firstCount, first->secondCount);
  auto config = rc::Config();
  EXPECT_EQ(config->AudioMappedOutputDevice(), "speakers");
  EXPECT_EQ(config->AudioMappedCommOutputDevice(), "kvheadset");
  EXPECT_EQ(config->AudioMappedInputDevice(), "kvmic");

  // A sink loaded later: one notice, a volume none.
  ASSERT_TRUE((*pa)->AddSink({"third", "Third", 0, 0}));
  ASSERT_TRUE(WaitFor(changes, 1));
  ASSERT_TRUE((*pa)->SetSinkVolume("third", 20));
  // Leaves time for an unwanted notice to arrive; the counter must still be 1 afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(changes.load(), 1);
  auto second = devices->GetMultimediaDevices();
  ASSERT_TRUE(second);
  EXPECT_EQ(Ids(second->render), (std::vector<std::string>{"speakers", "kvheadset", "third"}));
  // The first answer had 2 outputs and 1 input, so those are the counts here, although this list
  // already has 3 outputs.
  EXPECT_EQ(second->firstCount, 2);
  EXPECT_EQ(second->secondCount, 1);
  auto third = devices->GetMultimediaDevices();
  ASSERT_TRUE(third);
  // No device changed since the second answer, yet the count moves from 2 to 3: asking moves it,
  // not a notice.
  EXPECT_EQ(third->firstCount, 3);
  EXPECT_EQ(third->secondCount, 1);

  ASSERT_TRUE(devices->Shutdown());
  // A new sink would raise a notice if the subscription still stood.
  ASSERT_TRUE((*pa)->AddSink({"fourth", "Fourth", 0, 0}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(changes.load(), 1);
  rc::SetSaveReactions({});
}

// A connection whose list the test sets; counts the times it is asked.
class FakeConnection final : public audio::Connection {
 public:
  std::vector<audio::Endpoint> Endpoints() override {
    std::lock_guard lock(mu);
    ++asked;
    return list;
  }
  int Subscribe(std::function<void()> onChange) override {
    std::lock_guard lock(mu);
    notice = std::move(onChange);
    // Must not be 0, which the service takes as not subscribed.
    return 1;
  }
  void Unsubscribe(int) override {
    std::lock_guard lock(mu);
    notice = nullptr;
  }
  void Change(std::vector<audio::Endpoint> now) {
    std::function<void()> n;
    {
      // Only the copy is made under the lock. The notice calls Endpoints, which locks the same
      // non-recursive mutex, so calling it in here would deadlock.
      std::lock_guard lock(mu);
      list = std::move(now);
      n = notice;
    }
    if (n) n();
  }
  std::mutex mu;
  std::vector<audio::Endpoint> list;
  std::function<void()> notice;
  int asked = 0;
};

audio::Endpoint Output(std::string id) {
  audio::Endpoint e;
  e.id = std::move(id);
  e.direction = audio::Direction::kRender;
  return e;
}

TEST(ClipAudioDevices, AnswersComeFromTheKeptListWithoutAskingTheServer) {
  // Declared before the service, whose destructor still calls Unsubscribe on it.
  FakeConnection server;
  server.list = {Output("a")};
  multimediaDevicesService devices(&server);
  // Before Start nothing is kept, and nothing is asked.
  auto early = devices.GetMultimediaDevices();
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->render.empty());
  EXPECT_EQ(server.asked, 0);

  ASSERT_TRUE(devices.Start());
  // Start itself asks more than once, before and after subscribing, so the later checks compare
  // with this number and not with a fixed one.
  const int askedAtStart = server.asked;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ids(devices.GetMultimediaDevices()->render), std::vector<std::string>{"a"});
  EXPECT_EQ(server.asked, askedAtStart);

  // A notice keeps the new list; the answers after it still ask nothing.
  int callbacks = 0;
  devices.RegisterMultimediaDevicesChangedCallback([&] { ++callbacks; });
  server.Change({Output("a"), Output("b")});
  EXPECT_EQ(callbacks, 1);
  // Taken anew because the notice asked once for the changed list.
  const int askedAfterNotice = server.asked;
  auto now = devices.GetMultimediaDevices();
  EXPECT_EQ(Ids(now->render), (std::vector<std::string>{"a", "b"}));
  // The earlier answers held only "a", so the previous size is 1 while this list has two.
  EXPECT_EQ(now->firstCount, 1);
  EXPECT_EQ(server.asked, askedAfterNotice);
}

TEST(ClipAudioDevices, WithoutAServerTwoEmptyListsAndNoError) {
  // Nothing listens at this path; Start must still succeed and leave the kept list empty.
  auto connection = audio::NewPulseConnection(At("unix:/nonexistent/kv-pulse/native"));
  multimediaDevicesService devices(connection.get());
  ASSERT_TRUE(devices.Start());
  auto got = devices.GetMultimediaDevices();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->render.empty() && got->capture.empty());
}

}  // namespace
}  // namespace core::models::reelmark::multimedia_devices
