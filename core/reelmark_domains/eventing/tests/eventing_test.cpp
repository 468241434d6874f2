#include "core/reelmark_domains/eventing/eventing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/web/server.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/fake_event_manager.h"
#include "shared/eventing/message.h"
#include "core/reelmark_domains/eventing/tests/fake_hub.h"

namespace reelmark_domains_eventing_test {

namespace clip = core::reelmark_domains::eventing;
using namespace std::chrono_literals;

using clip_eventing_testing::Eventually;
using clip_eventing_testing::FakeHub;
using clip_eventing_testing::kTokenAnswer;
using clip_eventing_testing::kTokenRequest;

::eventing::ClientOptions Quick() {
  ::eventing::ClientOptions o;
  o.maxReconnectAttempts = 50;
  o.reconnectDelay = 20ms;
  return o;
}

// Both registries start empty: no manager, nothing pending.
void ClearRegistries() {
  for (auto* registry : {&clip::ClipRegistry(), &::eventing::DefaultRegistry()}) {
    registry->SetManager(nullptr);
    eventing::FakeEventManager sink;
    registry->TakePending(sink);
  }
}

TEST(ReelmarkEventSocket, PendingRegistrationsJoinAfterConnectingAndSurviveAReconnect) {
  ClearRegistries();
  std::atomic<int> pendingTokenHandler{0}, clipEvents{0}, coreEvents{0};
  // Made while no clip socket exists: they wait in the clip registry, and the core's pending one
  // in the core's registry.
  clip::Register("EVENT_SOCKET_AUTHENTICATION_REQUESTED", [&](const nlohmann::json&) { ++pendingTokenHandler; });
  clip::Register("EVENT_X", [&](const nlohmann::json&) { ++clipEvents; });
  ::eventing::Register("EVENT_X", [&](const nlohmann::json&) { ++coreEvents; });
  EXPECT_EQ(clip::ClipRegistry().PendingEvents(),
            (std::vector<std::string>{"EVENT_SOCKET_AUTHENTICATION_REQUESTED", "EVENT_X"}));

  FakeHub hub;
  auto m = clip::BuildEventManager(hub.Url(), hub.Cert(), "hub-token", true, nullptr, Quick());
  ASSERT_TRUE(m);
  EXPECT_EQ(clip::Manager(), *m);
  EXPECT_EQ(::eventing::ProcessEventManager(), nullptr) << "the core's slot is not the clip socket's";
  ASSERT_TRUE((*m)->ConnectAndRun());
  EXPECT_TRUE(clip::ClipRegistry().PendingEvents().empty());
  EXPECT_EQ(::eventing::DefaultRegistry().PendingEvents(), std::vector<std::string>{"EVENT_X"});
  // A pending token handler does not replace the built-in answer.
  ASSERT_TRUE(hub.WaitFor([&] { return hub.received.size() == 1; }));
  EXPECT_EQ(hub.Count(kTokenAnswer), 1u);

  // The hub drops the socket (as on a restart): the client dials again, answers the new token
  // request and keeps every registration, the pending token handler running beside the answer.
  hub.DropAll();
  ASSERT_TRUE(hub.WaitFor([&] { return hub.conns.size() == 2 && hub.received.size() == 2; }));
  EXPECT_EQ(hub.Count(kTokenAnswer), 2u);
  EXPECT_TRUE(Eventually([&] { return pendingTokenHandler >= 1; }));
  hub.Send(R"({"event":"EVENT_X","data":{"n":1}})");
  EXPECT_TRUE(Eventually([&] { return clipEvents == 1; }));
  EXPECT_EQ(coreEvents, 0);
  (*m)->Shutdown();
  ClearRegistries();
}

TEST(ReelmarkEventSocket, ATokenHandlerOnTheManagerReplacesTheBuiltInAnswer) {
  ClearRegistries();
  std::atomic<int> asked{0};
  FakeHub hub;
  auto m = clip::BuildEventManager(hub.Url(), hub.Cert(), "hub-token", true, nullptr, Quick());
  ASSERT_TRUE(m);
  (*m)->Register("EVENT_SOCKET_AUTHENTICATION_REQUESTED", [&](const nlohmann::json&) { ++asked; });
  ASSERT_TRUE((*m)->ConnectAndRun());
  ASSERT_TRUE(Eventually([&] { return asked == 1; }));
  // One connection keeps the order of its frames: the broadcast is the first frame the hub gets.
  ASSERT_TRUE((*m)->BroadcastEvent("EVENT_MINE", nlohmann::json{{"k", 2}}));
  ASSERT_TRUE(hub.WaitFor([&] { return !hub.received.empty(); }));
  EXPECT_EQ(nlohmann::json::parse(hub.received[0]), nlohmann::json::parse(R"({"event":"EVENT_MINE","data":{"k":2}})"));
  EXPECT_EQ(hub.Count(kTokenAnswer), 0u);
  (*m)->Shutdown();
  ClearRegistries();
}

TEST(ReelmarkEventSocket, HandlersUnregisteringAndShutdown) {
  ClearRegistries();
  std::atomic<int> first{0}, second{0}, underA{0}, underB{0}, errors{0};
  FakeHub hub;
  auto m = clip::BuildEventManager(hub.Url(), hub.Cert(), "hub-token", true, [&] { ++errors; }, Quick());
  ASSERT_TRUE(m);
  (*m)->Register("EVENT_A", [&](const nlohmann::json&) { ++first; });
  (*m)->Register("EVENT_A", [&](const nlohmann::json&) { ++second; });
  // One identifier under two events: unregistering it under one leaves the other.
  (*m)->registerWithHandler("EVENT_A", {"same-id", [&](const nlohmann::json&) { ++underA; }});
  (*m)->registerWithHandler("EVENT_B", {"same-id", [&](const nlohmann::json&) { ++underB; }});
  (*m)->Unregister("EVENT_A", "same-id");
  (*m)->Unregister("EVENT_NONE", "same-id");
  ASSERT_TRUE((*m)->ConnectAndRun());
  ASSERT_TRUE(hub.WaitFor([&] { return hub.received.size() == 1; }));
  hub.Send(R"({"event":"EVENT_A","data":null})");
  hub.Send(R"({"event":"EVENT_B","data":null})");
  ASSERT_TRUE(Eventually([&] { return first == 1 && second == 1 && underB == 1; }));
  EXPECT_EQ(underA, 0);

  // Shutdown twice: one close frame; the read error it causes neither redials nor reports.
  (*m)->Shutdown();
  (*m)->Shutdown();
  ASSERT_TRUE(hub.WaitFor([&] { return hub.closeFrames == 1; }));
  EXPECT_TRUE((*m)->BroadcastEvent("EVENT_MINE", nullptr));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(hub.mu);
  EXPECT_EQ(hub.received.size(), 1u);
  EXPECT_EQ(hub.conns.size(), 1u);
  EXPECT_EQ(hub.closeFrames, 1);
  EXPECT_EQ(errors, 0);
  ClearRegistries();
}

TEST(ReelmarkEventSocket, AManagerThatNeverConnectedSendsNothingAndShutsDown) {
  ClearRegistries();
  std::string url;
  {
    FakeHub gone;  // a port that was just free
    url = gone.Url();
  }
  ::eventing::ClientOptions o;
  o.maxReconnectAttempts = 1;
  o.reconnectDelay = 1ms;
  auto m = clip::BuildEventManager(url, "", "hub-token", true, nullptr, o);
  ASSERT_TRUE(m);
  EXPECT_FALSE((*m)->ConnectAndRun());
  EXPECT_TRUE((*m)->BroadcastEvent("EVENT_MINE", nlohmann::json{{"k", 1}}));
  (*m)->Shutdown();
  EXPECT_FALSE(clip::BuildEventManager("no address", "", "", true, nullptr));
  ClearRegistries();
}

}  // namespace reelmark_domains_eventing_test
